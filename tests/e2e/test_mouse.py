"""The mouse on the real binary in tmux: a click on a bucket's +/- opens or closes it, at
every depth; a click beside the sign or on the name only selects the row."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"
TREE = """bucket a
bucket a/n
bucket a/n/deep
pair a/n/deep y 2
pair a/n x 1
pair a k v
"""


class Mouse(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.db")
        tmuxlib.make_db(self.db, TREE)

    @staticmethod
    def click(tm, col, row):
        # An SGR mouse report of a press and its release, as a terminal sends them
        # (1-based columns and rows).
        tm.type(f"\x1b[<0;{col + 1};{row + 1}M\x1b[<0;{col + 1};{row + 1}m")

    def row(self, tm, y, want):
        tm.wait_for(want)
        self.assertEqual(tm.lines()[y][:50].rstrip(), want)

    def test_a_click_on_the_sign_toggles_at_every_depth(self):
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for(HINT)
            tm.send_keys("j")  # the cursor off the first row: a click must move it back
            # Depth 1: the sign is in column 2, depth 2 in column 4, depth 3 in column 6.
            for sign, y, name, path in ((2, 2, "a", "a"), (4, 3, "n", "a → n"),
                                        (6, 4, "deep", "a → n → deep")):
                indent = " " * sign
                self.click(tm, sign - 1, y)  # the blank left of the sign: selects only
                tm.wait_for("Path: " + path)
                self.row(tm, y, indent + "+ " + name)
                self.click(tm, sign + 3, y)  # the name: selects only
                self.row(tm, y, indent + "+ " + name)
                self.click(tm, sign, y)
                self.row(tm, y, indent + "- " + name)
            tm.wait_for("y: 2")
            self.click(tm, 6, 4)
            self.row(tm, 4, "      + deep")
            tm.wait_gone("y: 2")
            self.click(tm, 2, 2)
            self.row(tm, 2, "  + a")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
