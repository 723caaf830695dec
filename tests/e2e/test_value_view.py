"""The value view on the real binary in tmux: wide characters and tabs in their columns,
the search prompt showing what is typed, line numbers, and Ctrl-C back to the tree."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"


def escaped(data):
    """data as make_db takes a value: every byte that is not a letter or digit as \\xNN."""
    return "".join(chr(b) if chr(b).isalnum() and b < 0x80 else f"\\x{b:02x}" for b in data)


VALUE = "日本語 text\tTAB\n" + "".join(f"line {i}\n" for i in range(2, 40)) + "a fox at the end\n"


class ValueView(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.db")
        tmuxlib.make_db(self.db, f"bucket docs\npair docs cjk {escaped(VALUE.encode())}\n")

    def test_wide_text_search_line_numbers_and_ctrl_c(self):
        with tmuxlib.Tmux(80, 24) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for(HINT)
            tm.send_keys("Enter", "j", "v")
            screen = tm.wait_for("t: form")
            # Three wide characters take six columns; the tab goes on to column 16.
            self.assertEqual(screen.split("\n")[1], "日本語 text     TAB")
            tm.send_keys("/")
            tm.type("fox")
            tm.wait_for(lambda s: s.split("\n")[23].startswith("/fox"))
            tm.send_keys("Enter")
            tm.wait_for(lambda s: "a fox at the end" in s and "t: form" in s)
            tm.send_keys("g", "#")
            tm.wait_for(lambda s: s.split("\n")[1] == " 1 日本語 text     TAB")
            tm.send_keys("C-c")
            tm.wait_for(HINT)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
