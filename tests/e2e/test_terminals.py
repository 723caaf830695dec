"""Terminals without colours, or without cursor addressing, on the real binary."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

TREE = "pair fruit apple red\npair fruit pear green\n"
# Any SGR that sets a foreground or background colour.
COLOUR_SGR = re.compile(rb"\x1b\[[0-9;]*?(?:(?<![0-9])(?:3[0-9]|4[0-9]|9[0-7]|10[0-7])(?:;|m))")


class Terminals(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        tmp = tmuxlib.temp_dir()
        self.dir = tmp.__enter__()
        self.addCleanup(tmp.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.vorn")
        tmuxlib.make_db(self.db, TREE)

    def cursor_row_reversed(self, tm):
        # capture-pane -e keeps the attributes of each row as escape sequences.
        rows = tm._tmux("capture-pane", "-p", "-e", "-t", tm.target).stdout.split("\n")
        row = next(r for r in rows if "fruit" in r)
        return re.search(r"\x1b\[[0-9;]*\b7m[^\x1b]*fruit", row) is not None

    def browse(self, env_prefix):
        out = os.path.join(self.dir, "out.bin")
        with tmuxlib.Tmux(width=100, height=20) as tm:
            tm.record_output(out)
            tm.run_status(f"{env_prefix} {quote(VORNVIEW, self.db)}")
            tm.wait_for("fruit")
            reversed_row = self.cursor_row_reversed(tm)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
            tm.stop_recording()
        with open(out, "rb") as f:
            return reversed_row, f.read()

    def test_no_color_sends_no_colour_and_shows_the_cursor_row_reversed(self):
        for value in ("1", "0", "yes"):
            with self.subTest(NO_COLOR=value):
                reversed_row, sent = self.browse(f"NO_COLOR={value}")
                self.assertTrue(reversed_row)
                self.assertIsNone(COLOUR_SGR.search(sent), COLOUR_SGR.search(sent))

    def test_a_terminal_without_colours_gets_reverse_video(self):
        reversed_row, sent = self.browse("TERM=vt100")
        self.assertTrue(reversed_row)
        self.assertIsNone(COLOUR_SGR.search(sent))

    def test_the_colour_terminal_still_gets_colours(self):
        reversed_row, sent = self.browse("")
        self.assertFalse(reversed_row)  # green, not reversed: the checks above can tell
        self.assertIsNotNone(COLOUR_SGR.search(sent))

    def test_a_terminal_that_cannot_move_the_cursor_is_refused(self):
        with tmuxlib.Tmux(width=100, height=20) as tm:
            tm.run_status(f"TERM=dumb {quote(VORNVIEW, self.db)}")
            self.assertEqual(tm.wait_exit(), 2)
            self.assertIn('terminal not supported: "dumb" cannot move the cursor', tm.capture())


if __name__ == "__main__":
    unittest.main()
