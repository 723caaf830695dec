"""Buckets nested 3,000 levels deep, made, changed, copied and deleted by vornctl and
deleted in the browser: no level count a file holds may cost the stack."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNCTL, VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"
LEVELS = ["n"] * 3000


def ctl(*args):
    return subprocess.run([VORNCTL, *map(str, args)], capture_output=True, timeout=120)


class DeepNesting(unittest.TestCase):
    def setUp(self):
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "deep.vorn")

    def ok(self, *args):
        r = ctl(*args)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace")[-500:])
        return r.stdout

    def test_vornctl_and_the_browser(self):
        self.ok("mkbucket", "-p", self.db, *LEVELS)
        self.ok("put", self.db, *LEVELS, "k", "v")
        self.assertEqual(self.ok("get", self.db, *LEVELS, "k"), b"v")

        copy = os.path.join(self.dir, "copy.vorn")
        self.ok("compact", self.db, copy)
        self.assertEqual(self.ok("get", copy, *LEVELS, "k"), b"v")
        self.ok("delete", copy, "n")
        self.assertEqual(self.ok("ls", copy), b"")

        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for(HINT)
            tm.send_keys("D")
            tm.wait_for("u undoes it (until the program ends)")
            tm.send_keys("y")
            tm.wait_for("Create Root Bucket")
            tm.send_keys("Escape")
            tm.wait_gone("Create Root Bucket")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertEqual(self.ok("ls", self.db), b"")


if __name__ == "__main__":
    unittest.main()
