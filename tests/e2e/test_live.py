"""Reading a file that another program holds and commits to, without its lock: vornctl
--live and vornview --live beside an owner process (e2e_mkdb --own), which must never wait
or fail."""

import json
import os
import re
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORN_MKDB, VORNVIEW, quote  # noqa: E402

VORNCTL = os.environ.get("VORNCTL", "vornctl")
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:exitcode=90",
           UBSAN_OPTIONS="halt_on_error=1:exitcode=91")
HINT = "Press '?' for help"


class Owner:
    """A process that holds the file's lock for its life and commits what it is told."""

    def __init__(self, path):
        self.p = subprocess.Popen([VORN_MKDB, "--own", path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, env=ENV)
        assert self.p.stdout.readline().strip() == "held"

    def ask(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return self.p.stdout.readline().strip()

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=60)


def ctl(*args, stdout=subprocess.PIPE):
    return subprocess.run([VORNCTL, *map(str, args)], stdout=stdout, stderr=subprocess.PIPE,
                          timeout=120, env=ENV)


def state_ok(doc):
    """A dump of bucket b after some commit K: gen names K and keys g1..gK are all there."""
    b = doc.get("b", {})
    gen = b.get("gen")
    if gen is None:
        return len(b) == 0
    k = int(gen[1:])
    keys = sorted(x for x in b if x != "gen")
    return keys == ["g%06d" % i for i in range(1, k + 1)] and all(
        b[x] == "v" * 200 + x for x in keys)


class LiveCtl(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "app.db")

    def test_dump_beside_a_committing_owner_is_one_state_or_nothing(self):
        owner = Owner(self.db)
        self.addCleanup(owner.close)
        self.assertTrue(owner.ask("put b gen g000000").startswith("ok"))
        answer = {}
        storm = threading.Thread(target=lambda: answer.setdefault("a", owner.ask("storm b 600")))
        storm.start()
        out = os.path.join(self.dir, "dump.json")
        seen = {"ok": 0, "changed": 0}
        while storm.is_alive() or seen["ok"] == 0:
            for retries in ("0", "3"):
                with open(out, "wb") as f:
                    r = ctl("--live", "--retries", retries, "dump", self.db, stdout=f)
                err = r.stderr.decode()
                if r.returncode == 0:
                    with open(out) as f:
                        doc = json.load(f)
                    self.assertTrue(state_ok(doc), "a dump that is no committed state")
                    seen["ok"] += 1
                else:
                    self.assertEqual(r.returncode, 1, err)
                    self.assertRegex(err, r"the file changed while it was read \(\d+ commits?\); "
                                          r"nothing was written")
                    self.assertEqual(os.path.getsize(out), 0, "a partial dump was written")
                    seen["changed"] += 1
                # The verified reads of get and ls never give up on a file moving this fast.
                g = ctl("--live", "get", self.db, "b", "gen")
                self.assertEqual(g.returncode, 0, g.stderr.decode())
                self.assertRegex(g.stdout.decode(), r"^g\d{6}$")
        storm.join()
        print("live dumps: %(ok)d whole, %(changed)d refused" % seen)
        self.assertEqual(answer["a"], "stormed 600", "the owner failed a commit")
        self.assertGreater(seen["ok"], 0)
        for cmd in (("check",), ("info",), ("ls", "b"), ("dump",)):
            r = ctl("--live", *cmd[:1], self.db, *cmd[1:])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn(b"transaction id     602", ctl("--live", "info", self.db).stdout)

    def test_live_refuses_writing_commands(self):
        tmuxlib.make_db(self.db, "bucket b\n")
        r = ctl("--live", "put", self.db, "b", "k", "v")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"--live reads only", r.stderr)


if __name__ == "__main__":
    unittest.main()
