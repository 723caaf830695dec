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


class LiveView(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "app.db")
        self.owner = Owner(self.db)
        self.addCleanup(self.owner.close)
        for k in ("k1", "k2", "k3"):
            self.assertTrue(self.owner.ask(f"put users {k} v-{k}").startswith("ok"))

    def open_live(self, tm):
        # Without colours the marks are stars in the first column.
        tm.run_status(quote(VORNVIEW, "--live", self.db))
        tm.wait_for(HINT)
        tm.wait_for(lambda s: re.search(r"\(live · tx \d+ · \d+ s ago\)", s))
        tm.send_keys("Enter")
        tm.wait_for("v-k3")

    def test_follows_the_owners_commits_and_marks_them_while_the_owner_never_waits(self):
        with tmuxlib.Tmux(100, 30, env={"NO_COLOR": "1"}) as tm:
            self.open_live(tm)
            answers = [self.owner.ask(f"put users k{i} value-{i}") for i in range(4, 40)]
            answers.append(self.owner.ask("put users a-new fresh"))
            self.assertTrue(all(a.startswith("ok") for a in answers), answers)
            last_tx = answers[-1].split()[1]
            # Shown without a key, and marked; a row that did not change is not.
            screen = tm.wait_for(lambda s: re.search(r"^\*\s+a-new: fresh", s, re.M))
            self.assertRegex(screen, r"(?m)^ \s+k1: v-k1")
            tm.wait_for(f"(live · tx {last_tx} · ")
            tm.wait_for("Pairs: 40")
            # Unmarked again after a while.
            tm.wait_for(lambda s: re.search(r"^ \s+a-new: fresh", s, re.M), timeout=10)
            # Writing keys are refused, each with the same words.
            tm.send_keys("j")
            tm.wait_for("Key: a-new")
            for key in ("e", "D", "r", "p", "b", "E"):
                tm.send_keys(key)
                tm.wait_for("Live view: read-only")
                tm.send_keys("k", "j")  # the message goes with the next key
                tm.wait_gone("Live view: read-only")
            # f stops following: no redraw between keys (each key still reads the file as
            # it is then); f again looks at once.
            tm.send_keys("f")
            tm.wait_for("(live · tx")
            tm.wait_for("paused)")
            self.assertTrue(self.owner.ask("put users a0 paused-value").startswith("ok"))
            tm.send_keys("f")
            tm.wait_for("paused-value")
            tm.wait_gone("paused)")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
            del screen

    def test_a_file_renamed_over_is_reopened_and_a_truncated_one_keeps_its_screen(self):
        with tmuxlib.Tmux(100, 30) as tm:
            self.open_live(tm)
            other = os.path.join(self.dir, "other.db")
            tmuxlib.make_db(other, "bucket users\npair users fresh new-file\n")
            os.rename(other, self.db)
            tm.wait_for("The file was replaced by another; reopened it")
            tm.wait_for("new-file")
            # The owner still commits to the file it holds, which has no name now.
            self.assertTrue(self.owner.ask("put users k4 v4").startswith("ok"))
            tm.wait_for(lambda s: "v-k3" not in s)
            # Cut short under the browser: it says so and keeps its screen.
            os.truncate(self.db, 5000)
            tm.wait_for("cannot be read")
            screen = tm.wait_for("new-file")
            self.assertIn("fresh", screen)
            tm.send_keys("j", "k")
            tm.wait_for("new-file")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)

    def test_the_lock_wait_offers_a_look_without_the_lock(self):
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, "-timeout", "0", self.db))
            tm.wait_for("locked by another program")
            tm.wait_for("L: look at it live, without the lock")
            tm.send_keys("L")
            tm.wait_for(lambda s: re.search(r"\(live · tx \d+ · ", s))
            tm.send_keys("Enter")
            tm.wait_for("v-k2")
            self.assertTrue(self.owner.ask("put users k7 seven").startswith("ok"))
            tm.wait_for("seven")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)

    def test_the_read_only_browser_follows_and_never_blocks_a_writer(self):
        self.owner.close()
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, "-r", self.db))
            tm.wait_for(HINT)
            tm.send_keys("Enter")
            tm.wait_for("v-k3")
            for i in range(30):
                r = ctl("-timeout", "100ms", "put", self.db, "users", f"n{i:02d}", f"put-{i}")
                self.assertEqual(r.returncode, 0, r.stderr.decode())
            tm.wait_for("Pairs: 33")
            r = ctl("-timeout", "100ms", "put", self.db, "users", "a-last", "shown")
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            tm.wait_for("a-last: shown")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.owner = Owner(self.db)


if __name__ == "__main__":
    unittest.main()
