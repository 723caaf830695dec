"""The browser on files larger than its first mapping and far larger than a screen: it
reads only what it shows, and edits that grow the file keep working."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"
ARROW = " \u2192 "


def mapping_size(file_size):
    """The engine's first mapping of a file of that size: a power of two from 32 KiB."""
    size = 1 << 15
    while size < file_size:
        size <<= 1
    return size


class LargeFiles(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)

    def test_two_million_pairs_first_screen_and_last_pair(self):
        db = os.path.join(self.dir, "big.db")
        tmuxlib.make_db(db, "bucket big\nfill big 2000000\nbucket big/inner\nbucket a\n"
                            "pair a x 1\n")
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, db))
            tm.wait_for("+ big", timeout=60)
            tm.send_keys("j")
            # The cursor's bucket is counted between keys, then shown exactly.
            tm.wait_for("Pairs: 2000000", timeout=120)
            tm.send_keys("Enter")
            tm.wait_for("+ inner", timeout=60)
            tm.send_keys("G")
            tm.wait_for(
                lambda s: "Path: big" + ARROW + "key2000000" in s
                and "key1999999: value1999999" in s,
                timeout=60)
            tm.send_keys("g")
            tm.wait_for(lambda s: re.search(r"\| Path: a *$", s, re.M), timeout=60)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(timeout=60), 0)

    def test_edits_that_grow_the_file_past_its_mapping(self):
        db = os.path.join(self.dir, "grow.db")
        tmuxlib.make_db(db, "bucket a\nfill a 5000\nbucket z\npair z z1 w\n")
        before = os.path.getsize(db)
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, db))
            tm.wait_for(HINT)
            # A rename copies the whole bucket in one commit: the file must grow.
            tm.send_keys("r")
            tm.wait_for("Rename Bucket 'a' to:")
            tm.send_keys("C-u")
            tm.type("moved")
            tm.send_keys("Enter")
            # The footer's "Bucket Renamed!" lasts two seconds: under load the lasting
            # state is the one to wait for.
            tm.wait_for("+ moved", timeout=60)
            # And an edit after it, on the grown file.
            tm.send_keys("Enter", "j")
            tm.wait_for("Path: moved" + ARROW + "key000001")
            tm.send_keys("e")
            tm.wait_for("Input new value for 'key000001'")
            tm.send_keys("C-u")
            tm.type("changed")
            tm.send_keys("Enter")
            tm.wait_for("key000001: changed", timeout=60)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertGreater(os.path.getsize(db), mapping_size(before))
        lines = tmuxlib.dump_db(db).splitlines()
        self.assertIn("pair moved key000001 changed", lines)
        self.assertIn("pair moved key005000 value005000", lines)
        self.assertEqual(sum(1 for ln in lines if ln.startswith("pair moved ")), 5000)
        self.assertFalse(any(ln.startswith("bucket a") for ln in lines))


if __name__ == "__main__":
    unittest.main()
