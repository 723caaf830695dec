"""Undo and redo end to end: u takes a delete back and Ctrl-Y / U do it again, each
said in the footer; with a small -undo-memory, a delete too large for it says so in its
confirmation before anything happens, and u then has nothing to undo."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"


class Undo(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "u.vorn")
        tmuxlib.make_db(self.db, "bucket big\nfill big 3000\nbucket small\npair small k v\n")
        self.first = tmuxlib.dump_db(self.db)

    def test_u_undoes_a_delete_and_ctrl_y_redoes_it(self):
        with tmuxlib.Tmux(100, 30, cwd=self.dir) as tm:
            tm.run_status(quote(VORNVIEW, "u.vorn"))
            tm.wait_for(HINT)
            tm.send_keys("D")
            tm.wait_for("u undoes it (until the program ends)")
            tm.send_keys("y")
            tm.wait_gone("+ big")
            tm.send_keys("u")
            tm.wait_for("Undone: delete of 'big'")
            tm.wait_for("+ big")
            tm.send_keys("C-y")
            tm.wait_for("Redone: delete of 'big'")
            tm.send_keys("U")
            tm.wait_for("Nothing to redo")
            tm.send_keys("u")
            tm.wait_for("Undone: delete of 'big'")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertEqual(tmuxlib.dump_db(self.db), self.first)

    def test_a_delete_larger_than_the_undo_memory_says_so_first(self):
        with tmuxlib.Tmux(100, 30, cwd=self.dir) as tm:
            tm.run_status(quote(VORNVIEW, "-undo-memory", "4K", "u.vorn"))
            tm.wait_for(HINT)
            tm.send_keys("D")
            tm.wait_for("This cannot be undone: larger than the undo")
            # Declined: nothing happened.
            tm.send_keys("n")
            screen = tm.wait_gone("larger than the undo")
            self.assertIn("+ big", screen)
            tm.send_keys("D")
            tm.wait_for("This cannot be undone: larger than the undo")
            tm.send_keys("y")
            tm.wait_gone("+ big")
            tm.send_keys("u")
            tm.wait_for("Nothing to undo")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertEqual(tmuxlib.dump_db(self.db), "bucket small\npair small k v\n")


if __name__ == "__main__":
    unittest.main()
