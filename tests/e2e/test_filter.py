"""The filter end to end: \\ opens its prompt, the tree then shows only the matches with
the buckets above them and the header counts them; keys work on the filtered rows; an
empty text clears the filter and the cursor stays on its item."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

TREE = (
    "bucket apps\nbucket apps/tmux\npair apps/tmux version 3.3\nbucket apps/vim\n"
    "pair apps/vim desc uses-tmux\npair apps/vim version 9\nbucket libs\npair libs ncurses 6\n"
)


class Filter(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "f.vorn")
        tmuxlib.make_db(self.db, TREE)

    def test_filter_narrows_the_tree_and_clearing_keeps_the_cursor(self):
        with tmuxlib.Tmux(120, 30, cwd=self.dir) as tm:
            tm.run_status(quote(VORNVIEW, "f.vorn"))
            tm.wait_for("Press '?' for help")
            tm.send_keys("\\")
            tm.type("v:tmux")
            screen = tm.wait_for("\\v:tmux")
            tm.send_keys("Enter")
            screen = tm.wait_for("filter: v:tmux \u00b7 2 matches")
            tree = "\n".join(line[:60] for line in screen.splitlines()[2:])
            self.assertIn("- apps", tree)
            self.assertIn("tmux", tree)
            self.assertIn("desc: uses-tmux", tree)
            self.assertNotIn("libs", tree)
            self.assertNotIn("version: 9", tree)
            # Keys work on the filtered rows: G is the last match, and its path shows.
            tm.send_keys("G")
            tm.wait_for("apps \u2192 vim \u2192 desc")
            # An empty text clears the filter; the cursor stays on desc.
            tm.send_keys("\\", "Enter")
            screen = tm.wait_for("Filter cleared")
            self.assertNotIn("filter:", screen.splitlines()[0])
            self.assertIn("apps \u2192 vim \u2192 desc", screen)
            self.assertIn("version: 9", screen)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)

    def test_no_match_and_esc_on_the_prompt(self):
        with tmuxlib.Tmux(120, 30, cwd=self.dir) as tm:
            tm.run_status(quote(VORNVIEW, "f.vorn"))
            tm.wait_for("Press '?' for help")
            tm.send_keys("\\")
            tm.type("zzz")
            tm.send_keys("Enter")
            tm.wait_for("filter: zzz \u00b7 0 matches")
            tm.send_keys("\\", "Escape")
            screen = tm.wait_for("Filter cleared")
            self.assertIn("apps", screen)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)


    def test_star_under_a_filter_marks_only_the_matches_shown(self):
        with tmuxlib.Tmux(120, 30, cwd=self.dir) as tm:
            tm.run_status(quote(VORNVIEW, "f.vorn"))
            tm.wait_for("Press '?' for help")
            tm.send_keys("\\")
            tm.type("version")
            tm.send_keys("Enter")
            tm.wait_for("filter: version \u00b7 2 matches")
            tm.send_keys("G", "*")
            tm.wait_for("Marked 1 matches here")
            tm.wait_for("1 marked")
            tm.send_keys("D")
            tm.wait_for("Delete 0 buckets and 1 pair?")
            tm.send_keys("y")
            tm.wait_for("Deleted the marked items")
            tm.wait_for("filter: version \u00b7 1 match")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        dump = tmuxlib.dump_db(self.db)
        self.assertIn("pair apps/vim desc uses-tmux", dump)
        self.assertNotIn("pair apps/vim version", dump)
        self.assertIn("pair apps/tmux version 3.3", dump)


if __name__ == "__main__":
    unittest.main()
