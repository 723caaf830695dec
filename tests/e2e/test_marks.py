"""Marks end to end: Space and * pick items (the header counts them), D deletes every
marked item after one confirmation with the counts, X exports them as one JSON object;
the file afterwards is read back by the dump tool."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

TREE = "bucket a\npair a x 1\npair a y 2\nbucket a/n\npair a/n z 3\nbucket b\npair b k 4\n"


class Marks(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "m.vorn")
        tmuxlib.make_db(self.db, TREE)

    def test_space_marks_and_d_deletes_them_in_one_go(self):
        with tmuxlib.Tmux(100, 30, cwd=self.dir) as tm:
            tm.run_status(quote(VORNVIEW, "m.vorn"))
            tm.wait_for("Press '?' for help")
            # a, open: the cursor on a; down to n, mark n and then x (Space moves down).
            tm.send_keys("l", "j", "Space")
            tm.wait_for("1 marked")
            tm.send_keys("Space")
            tm.wait_for("2 marked")
            tm.send_keys("D")
            screen = tm.wait_for("Delete 1 bucket and 2 pairs?")
            self.assertIn("2 marked items", screen)
            tm.send_keys("y")
            tm.wait_for("Deleted the marked items")
            self.assertNotIn("marked ", tm.capture().splitlines()[0])
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertEqual(tmuxlib.dump_db(self.db), "bucket a\npair a y 2\nbucket b\npair b k 4\n")

    def test_star_marks_a_level_and_x_exports_them(self):
        out = os.path.join(self.dir, "marked.json")
        before = tmuxlib.dump_db(self.db)
        with tmuxlib.Tmux(100, 30, cwd=self.dir) as tm:
            tm.run_status(quote(VORNVIEW, "m.vorn"))
            tm.wait_for("Press '?' for help")
            tm.send_keys("*")
            tm.wait_for("2 marked")
            tm.send_keys("*")
            tm.wait_gone("2 marked")
            tm.send_keys("*", "X")
            tm.wait_for("Export JSON of 2 marked items to:")
            tm.type(out)
            tm.send_keys("Enter")
            tm.wait_for("Marked items exported to file")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        with open(out) as f:
            self.assertEqual(
                json.load(f), {"a": {"n": {"z": "3"}, "x": "1", "y": "2"}, "b": {"k": "4"}}
            )
        self.assertEqual(tmuxlib.dump_db(self.db), before)


if __name__ == "__main__":
    unittest.main()
