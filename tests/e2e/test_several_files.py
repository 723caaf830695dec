"""Several files on vornview's command line: the header says which one of how many is
shown, ] and [ go to the next and the previous one, and every file stays open and
locked meanwhile, with its tree as it was left; q still leaves the current file."""

import fcntl
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402


def lock_is_free(path):
    with open(path, "rb") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        fcntl.flock(f, fcntl.LOCK_UN)
        return True


class SeveralFiles(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.a = os.path.join(self.dir, "a.vorn")
        self.b = os.path.join(self.dir, "b.txt")
        self.c = os.path.join(self.dir, "c.vorn")
        tmuxlib.make_db(self.a, "bucket alpha\npair alpha inner-key v\nbucket beta\n")
        with open(self.b, "w") as f:
            f.write("this is not a database\n" * 200)
        tmuxlib.make_db(self.c, "bucket gamma\n")

    def test_brackets_walk_the_files_and_keep_them_open(self):
        with tmuxlib.Tmux(100, 30, cwd=self.dir) as tm:
            tm.run_status(quote(VORNVIEW, "a.vorn", "b.txt", "c.vorn"))
            tm.wait_for("vornview: a.vorn (1 of 3)")
            # Opened in the first file: it must still be open when we come back.
            tm.send_keys("l")
            tm.wait_for("inner-key")
            tm.send_keys("[")
            tm.wait_for("This is the first file")

            tm.send_keys("]")
            screen = tm.wait_for("vornview: b.txt (2 of 3)")
            self.assertIn("Invalid DB", screen)
            tm.send_keys("]")
            screen = tm.wait_for("vornview: c.vorn (3 of 3)")
            self.assertIn("gamma", screen)
            tm.send_keys("]")
            tm.wait_for("This is the last file")
            # Both databases are held by the program while it shows the third.
            self.assertFalse(lock_is_free(self.a))
            self.assertFalse(lock_is_free(self.c))

            tm.send_keys("[")
            tm.wait_for("vornview: b.txt (2 of 3)")
            tm.send_keys("[")
            screen = tm.wait_for("vornview: a.vorn (1 of 3)")
            self.assertIn("inner-key", screen)
            self.assertIn("beta", screen)

            # q leaves the current file for the next, and the last one ends the program.
            tm.send_keys("q")
            tm.wait_for("vornview: b.txt (2 of 3)")
            tm.send_keys("q")
            tm.wait_for("vornview: c.vorn (3 of 3)")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertTrue(lock_is_free(self.a))
        self.assertEqual(
            tmuxlib.dump_db(self.a), "bucket alpha\npair alpha inner-key v\nbucket beta\n"
        )

    def test_one_file_has_no_place_in_the_header(self):
        with tmuxlib.Tmux(100, 30, cwd=self.dir) as tm:
            tm.run_status(quote(VORNVIEW, "c.vorn"))
            screen = tm.wait_for("vornview: c.vorn")
            self.assertNotIn("of 1", screen)
            tm.send_keys("]")
            tm.wait_for("Only one file was named")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
