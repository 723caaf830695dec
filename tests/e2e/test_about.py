"""The about screen, resizing and Ctrl-Z on the real binary."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

RETURN = "Press any key to return to browser"


def banner_rows(screen, top):
    return [line.rstrip() for line in screen.split("\n")[top : top + 7]]


class About(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "a.db")
        tmuxlib.make_db(self.db, "bucket fruit\npair fruit apple red\n")
        self.header = f"vornview: {self.db}"

    def assert_banner(self, screen, top, width):
        rows = banner_rows(screen, top)
        for r in rows:
            self.assertTrue(r.strip(), f"empty banner row in\n{screen}")
            self.assertEqual(set(r) - set(" _|"), set(), r)
        # Wide banner (99 columns) from column 0 at width 100; narrow (70) centred below.
        longest = max(len(r) for r in rows)
        if width >= 100:
            self.assertGreater(longest, 90)
        else:
            self.assertLessEqual(longest, (width - 70) // 2 + 70)
            self.assertGreater(longest, 60)

    def test_question_mark_shows_the_about_screen_and_any_key_returns(self):
        # Wide enough for every mode's keys without scrolling: three columns.
        with tmuxlib.Tmux(150, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for("fruit")
            tm.send_keys("?")
            # A frame may be caught half written: wait for its last rows too.
            screen = tm.wait_for(lambda s: RETURN in s and "suspend (fg resumes)" in s)
            lines = screen.split("\n")
            self.assertRegex(lines[0], r"vornview [0-9]+\.[0-9]+\.[0-9]+")
            self.assertIn("Tree", lines[2])
            self.assertIn("Value view", lines[2])
            self.assertIn("cursor down", lines[3])
            self.assertIn("leave this file", screen)
            self.assertNotIn(self.header, screen)

            # "q" on the about screen only goes back to the browser.
            tm.send_keys("q")
            # The browser's frame may be caught while it overwrites the about screen.
            tm.wait_for(lambda s: self.header in s and RETURN not in s)
            self.assertTrue(tm.in_full_screen())
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)

    def test_a_resize_redraws_at_the_new_size(self):
        with tmuxlib.Tmux(150, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for("fruit")
            tm.send_keys("?")
            tm.wait_for(RETURN)
            # Tall enough: the banner comes back above the list.
            tm.resize(100, 45)
            screen = tm.wait_for(lambda s: RETURN in s and s.split("\n")[1].strip().startswith("|"))
            self.assert_banner(screen, 0, 100)
            # Too small for the list: it scrolls, and says so.
            tm.resize(60, 20)
            screen = tm.wait_for("j/k scroll - any other key returns to browser")
            tm.send_keys("j")
            tm.wait_for(lambda s: "cursor down" in s.split("\n")[2])
            tm.send_keys("Escape")
            tm.wait_for(self.header)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)

    def test_ctrl_z_suspends_and_fg_redraws(self):
        with tmuxlib.Tmux(100, 30) as tm:
            # Without a trailing command: the shell must see the job stop.
            tm.run(quote(VORNVIEW, self.db))
            tm.wait_for("fruit")
            tm.send_keys("C-z")
            tm.wait_for("Stopped")
            self.assertFalse(tm.in_full_screen())
            tm.run("clear; fg")
            screen = tm.wait_for(lambda s: self.header in s and "fruit" in s)
            self.assertTrue(tm.in_full_screen())
            self.assertNotIn("Stopped", screen)
            tm.send_keys("q")
            tm.wait_for(lambda s: not tm.in_full_screen())
            tm.run('echo "__STATUS__=$?"')
            tm.wait_for("__STATUS__=0")


if __name__ == "__main__":
    unittest.main()
