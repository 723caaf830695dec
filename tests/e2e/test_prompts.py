"""The / and : prompts on the real binary: what is typed shows on the footer row at every
step (a paste and a text longer than the row included), Tab completes a name, and the
arrows walk the history."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"
W, H = 60, 15
TREE = "bucket b\npair b alpha-one 1\npair b alpha-two 2\npair b beta 3\nbucket c\n"


class Prompts(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.db")
        tmuxlib.make_db(self.db, TREE)

    def footer(self, tm, want):
        """Waits until the last row reads want (trailing blanks cut)."""
        return tm.wait_for(lambda s: (s.split("\n") + [""] * H)[H - 1].rstrip() == want.rstrip())

    def start(self, tm):
        tm.run_status(quote(VORNVIEW, self.db))
        tm.wait_for(HINT)

    def test_typed_and_pasted_text_shows_at_every_step(self):
        with tmuxlib.Tmux(W, H) as tm:
            self.start(tm)
            for prompt in "/:":
                tm.send_keys(prompt)
                self.footer(tm, prompt)
                typed = ""
                for c in "b/al pha":
                    tm.type(c)
                    typed += c
                    self.footer(tm, prompt + typed)
                tm._tmux("set-buffer", "-b", "vorn", "+pasted")
                tm._tmux("paste-buffer", "-p", "-d", "-b", "vorn", "-t", tm.target)
                typed += "+pasted"
                self.footer(tm, prompt + typed)
                # Longer than the row: the end and the cursor stay in view.
                long = "=0123456789" * 8
                tm.type(long)
                typed += long
                self.footer(tm, prompt + typed[-(W - 2):])
                tm.send_keys("Home")
                self.footer(tm, (prompt + typed)[:W])
                tm.send_keys("Escape")
                tm.wait_for(HINT)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)

    def test_tab_completes_and_the_arrows_walk_the_history(self):
        with tmuxlib.Tmux(W, H) as tm:
            self.start(tm)
            tm.send_keys(":")
            tm.type("b/al")
            self.footer(tm, ":b/al")
            tm.send_keys("Tab")
            self.footer(tm, ":b/alpha-")
            tm.send_keys("Tab")
            tm.wait_for("alpha-one  alpha-two")
            tm.type("o")
            tm.send_keys("Tab")
            self.footer(tm, ":b/alpha-one")
            tm.send_keys("Enter")
            tm.wait_for("  alpha-one: 1")
            # The cursor is on it: the next j goes to alpha-two.
            tm.send_keys("j")
            tm.send_keys(":")
            self.footer(tm, ":")
            tm.type("c")
            tm.send_keys("Tab")
            tm.wait_for("The only name: c")
            tm.send_keys("Escape")
            tm.wait_for(HINT)
            # The history: the last go-to comes back with the up arrow, and goes again.
            tm.send_keys(":")
            self.footer(tm, ":")
            tm.send_keys("Up")
            self.footer(tm, ":b/alpha-one")
            tm.send_keys("Down")
            self.footer(tm, ":")
            tm.send_keys("Up", "Enter")
            tm.wait_gone(":b/alpha-one")
            tm.send_keys("x")  # export the value under the cursor: proves where it is
            tm.wait_for("Export value of 'alp\u2026one' to:")  # the middle elided to fit
            tm.send_keys("Escape")
            tm.wait_gone("Export value")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
