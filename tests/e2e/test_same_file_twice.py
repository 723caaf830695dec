"""One file named twice on vornview's command line, by the same path, another path, a
symbolic link or a hard link, with no lock time-out: the second browser opens on the
handle already open and says so; it never waits on the program's own lock."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"


class SameFileTwice(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "f.vorn")

    def make_files(self):
        for name in ("f.vorn", "sym.vorn", "hard.vorn"):
            if os.path.lexists(os.path.join(self.dir, name)):
                os.unlink(os.path.join(self.dir, name))
        tmuxlib.make_db(self.db, "bucket shared\npair shared k v\n")
        os.symlink("f.vorn", os.path.join(self.dir, "sym.vorn"))
        os.link(self.db, os.path.join(self.dir, "hard.vorn"))

    def test_second_name_browses_the_open_file(self):
        for second in ("f.vorn", "./f.vorn", "sym.vorn", "hard.vorn"):
            self.make_files()
            with self.subTest(second=second), tmuxlib.Tmux(100, 30, cwd=self.dir) as tm:
                tm.run_status(quote(VORNVIEW, "-timeout", "0", "f.vorn", second))
                tm.wait_for(HINT)
                tm.send_keys("q")
                # The second browser, on the same handle: the tree and the note.
                screen = tm.wait_for(f"File {second} is already open")
                self.assertIn("shared", screen)
                self.assertIn(f"vornview: {second}", screen)
                # An edit through the second browser reaches the file.
                tm.send_keys("D")
                tm.wait_for("u undoes it (until the program ends)")
                tm.send_keys("y")
                # Empty now: the browser offers a first bucket, declined.
                tm.wait_for("Create Root Bucket")
                tm.send_keys("Escape")
                tm.wait_gone("Create Root Bucket")
                tm.send_keys("q")
                self.assertEqual(tm.wait_exit(), 0)
                self.assertNotIn("locked", tm.capture())
                self.assertEqual(tmuxlib.dump_db(self.db), "")


if __name__ == "__main__":
    unittest.main()
