"""Pairs stored beside the top-level buckets, on the real binary: shown in key order among
the buckets, reached by the go-to prompt, and edited, renamed, deleted and made with the
same keys as any pair; the file is read back afterwards."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"


class TopLevelPairs(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.db")

    def open(self, tm):
        tm.run_status(quote(VORNVIEW, self.db))
        return tm.wait_for(HINT)

    def quit(self, tm):
        tm.send_keys("q")
        self.assertEqual(tm.wait_exit(), 0)

    def test_files_with_and_without_top_level_pairs(self):
        cases = [
            ("bucket a\nbucket z\n", ["+ a", "+ z"]),
            ("top k1 one\ntop k2 two\n", ["k1: one", "k2: two"]),
            ("bucket a\ntop b 1\nbucket m\ntop version 2\n", ["+ a", "b: 1", "+ m", "version: 2"]),
        ]
        for description, rows in cases:
            with self.subTest(description=description):
                if os.path.exists(self.db):
                    os.unlink(self.db)
                tmuxlib.make_db(self.db, description)
                with tmuxlib.Tmux(80, 24) as tm:
                    screen = self.open(tm)
                    self.assertNotIn("not shown", screen)
                    lines = tm.lines()
                    self.assertEqual([line.strip() for line in lines[2 : 2 + len(rows)]], rows)
                    self.assertEqual(lines[2 + len(rows)].strip(), "")
                    self.quit(tm)

    def test_every_key_on_a_top_level_pair(self):
        tmuxlib.make_db(self.db, "bucket a\npair a k v\ntop b 1\nbucket m\ntop version 2\n")
        out = os.path.join(self.dir, "version.txt")
        with tmuxlib.Tmux(100, 30) as tm:
            self.open(tm)
            tm.send_keys(":")
            tm.type("version")
            tm.send_keys("Enter")
            tm.wait_for("Key: version")
            tm.send_keys("x")
            tm.wait_for("Export value of 'version' to:")
            tm.type(out)
            tm.send_keys("Enter")
            tm.wait_for("Value exported to file")
            tm.send_keys("e")
            tm.wait_for("Input new value for 'version'")
            tm.send_keys("C-u")
            tm.type("3")
            tm.send_keys("Enter")
            tm.wait_for("Value: 3")
            tm.send_keys("r")
            tm.wait_for("Rename Key 'version' to:")
            tm.send_keys("C-u")
            tm.type("release")
            tm.send_keys("Enter")
            tm.wait_for("Key: release")
            tm.send_keys("g", "j")  # the pair b
            tm.wait_for("Key: b")
            tm.send_keys("D")
            tm.wait_for("Delete Pair 'b'?")
            tm.send_keys("y")
            tm.wait_for("Deleted Pair 'b'")
            tm.send_keys("P")  # at the top level, beside a
            tm.type("c")
            tm.send_keys("Enter")
            tm.wait_for("Input new value for 'c'")
            tm.type("new")
            tm.send_keys("Enter")
            tm.wait_for("Value: new")
            self.quit(tm)
        with open(out) as f:
            self.assertEqual(f.read(), "2\n")
        self.assertEqual(
            tmuxlib.dump_db(self.db).splitlines(),
            ["bucket a", "pair a k v", "top c new", "bucket m", "top release 3"],
        )


if __name__ == "__main__":
    unittest.main()
