"""The browser screen on the real binary: drawing, moving, and every dialog walked
through on a fresh file that is read back afterwards."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"
TREE = """bucket a
pair a k1 v1
pair a k2 v2
bucket a/n
pair a/n x 1
bucket z
pair z z1 w
"""


def dump_lines(path):
    """The file's buckets and pairs in key order, one line each."""
    return tmuxlib.dump_db(path).splitlines()


class Browser(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.db")

    def open(self, tm, *files):
        tm.run_status(quote(VORNVIEW, *(files or [self.db])))
        return tm.wait_for(HINT)

    def export(self, tm, key, prompt, path, what="Value"):
        """Presses the export key, types the file name and waits for the report."""
        tm.send_keys(key)
        tm.wait_for(prompt)
        tm.type(path)
        tm.send_keys("Enter")
        tm.wait_for(what + " exported to file: " + path)

    def quit(self, tm):
        tm.send_keys("q")
        self.assertEqual(tm.wait_exit(), 0)

    def test_header_tree_and_details(self):
        tmuxlib.make_db(self.db, TREE)
        with tmuxlib.Tmux(100, 30) as tm:
            screen = self.open(tm)
            lines = screen.split("\n")
            self.assertIn(f"vornview: {self.db}", lines[0])
            self.assertTrue(lines[1].startswith("=" * 50 + "|"), lines[1])
            self.assertEqual(lines[2].rstrip()[:50].rstrip(), "  + a")
            self.assertIn("Path: a", lines[2])
            self.assertIn("Buckets: 1", lines[3])
            self.assertIn("Pairs: 2", lines[4])
            self.assertTrue(lines[29].startswith(HINT), lines[29])

            tm.send_keys("Enter")  # expand a: n first, then the pairs
            want = ["  - a", "    + n", "    k1: v1", "    k2: v2", "  + z"]
            screen = tm.wait_for(lambda s: "    k2: v2" in s and "  + z" in s)
            rows = [line[:50].rstrip() for line in screen.split("\n")[2:7]]
            self.assertEqual(rows, want)
            tm.send_keys("j", "j")
            screen = tm.wait_for(lambda s: "Key: k1" in s and "Value: v1" in s)
            self.assertIn("Path: a → k1", screen)
            self.quit(tm)
            self.assertFalse(tm.in_full_screen())

    def test_create_root_bucket_then_a_pair(self):
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))  # no file yet: an empty database
            tm.wait_for("Create Root Bucket")
            tm.type("root")
            tm.send_keys("Enter")
            tm.wait_for("+ root")
            tm.send_keys("p")
            tm.wait_for("New Pair: root → ")
            tm.type("key")
            tm.send_keys("Enter")
            tm.wait_for("Input new value for 'key'")
            tm.type("value")
            tm.send_keys("Enter")
            tm.wait_for("key: value")
            self.quit(tm)
        self.assertEqual(dump_lines(self.db), ["bucket root", "pair root key value"])

    def test_esc_in_create_root_bucket_leaves_the_file(self):
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for("Create Root Bucket")
            tm.send_keys("Escape")
            self.assertEqual(tm.wait_exit(), 0)
        # The name may have been mistyped: nothing was written, so nothing is left.
        self.assertFalse(os.path.exists(self.db))

    def test_rename_expanded_bucket(self):
        tmuxlib.make_db(self.db, TREE)
        with tmuxlib.Tmux(100, 30) as tm:
            self.open(tm)
            tm.send_keys("Enter", "j", "Enter", "k")  # a and a/n open, cursor on a
            tm.wait_for("      x: 1")
            tm.send_keys("r")
            tm.wait_for("Rename Bucket 'a' to:")
            tm.type("b")
            tm.send_keys("Enter")
            screen = tm.wait_for("Bucket Renamed!")
            self.assertIn("  - ab", screen)
            self.assertIn("    - n", screen)
            self.assertIn("Path: ab", screen)
            self.quit(tm)
        self.assertEqual(
            dump_lines(self.db),
            ["bucket ab", "pair ab k1 v1", "pair ab k2 v2", "bucket ab/n", "pair ab/n x 1",
             "bucket z", "pair z z1 w"])

    def test_edit_value_rename_key_and_delete(self):
        tmuxlib.make_db(self.db, TREE)
        with tmuxlib.Tmux(100, 30) as tm:
            self.open(tm)
            tm.send_keys("Enter", "j", "j")  # on k1
            tm.wait_for("Key: k1")
            tm.send_keys("e")
            tm.wait_for("Input new value for 'k1'")
            tm.send_keys("C-u")
            tm.type("fresh")
            tm.send_keys("Enter")
            tm.wait_for("k1: fresh")
            tm.send_keys("r")
            tm.wait_for("Rename Key 'k1' to:")
            tm.type("0")
            tm.send_keys("Enter")
            tm.wait_for("k10: fresh")

            tm.send_keys("j")  # k2: "n" keeps it, "y" deletes it
            tm.wait_for("Key: k2")
            tm.send_keys("D")
            tm.wait_for("Delete Pair 'k2'?")
            tm.send_keys("n")
            tm.wait_gone("Delete Pair 'k2'?")
            tm.send_keys("D")
            tm.wait_for("Delete Pair 'k2'?")
            tm.send_keys("y")
            tm.wait_gone("k2: v2")
            screen = tm.wait_for("Path: z")  # the next row: the next top-level bucket

            tm.send_keys("D")
            tm.wait_for("Delete Bucket 'z' with 1 pair?")  # counted for the details pane
            tm.send_keys("y")
            tm.wait_gone("+ z")
            tm.wait_for("Deleted Bucket 'z' with 1 pair")
            self.quit(tm)
        self.assertEqual(
            dump_lines(self.db),
            ["bucket a", "pair a k10 fresh", "bucket a/n", "pair a/n x 1"])

    def test_exports(self):
        tmuxlib.make_db(self.db, TREE)
        value_file = os.path.join(self.dir, "value.txt")
        json_file = os.path.join(self.dir, "bucket.json")
        with tmuxlib.Tmux(100, 30) as tm:
            self.open(tm)
            self.export(tm, "X", "Export JSON of 'a' to:", json_file, "Bucket")
            tm.send_keys("x")
            tm.wait_for("Couldn't do string export on a(did you mean 'X'?)")
            tm.send_keys("Enter", "j", "j")
            self.export(tm, "x", "Export value of 'k1' to:", value_file)
            self.quit(tm)
        self.assertEqual(tmuxlib.read_file(json_file), '{"k1":"v1","k2":"v2","n":{"x":"1"}}')
        self.assertEqual(tmuxlib.read_file(value_file), "v1\n")
        self.assertEqual(os.stat(value_file).st_mode & 0o777 & ~0o660, 0)

    def test_json_export_escapes_quotes_backslashes_and_control_bytes(self):
        # A value that is itself a JSON document, a line break and a control byte: the
        # exported file must parse back to the same strings.
        tmuxlib.make_db(
            self.db,
            'bucket j\n'
            'pair j say"hi" {"q":"a\\\\b"}\\x0aend\\x01\n'
            'pair j tab a\\x09b\n')
        json_file = os.path.join(self.dir, "j.json")
        with tmuxlib.Tmux(100, 30) as tm:
            self.open(tm)
            self.export(tm, "X", "Export JSON of 'j' to:", json_file, "Bucket")
            self.quit(tm)
        text = tmuxlib.read_file(json_file)
        self.assertEqual(
            text, '{"say\\"hi\\"":"{\\"q\\":\\"a\\\\b\\"}\\nend\\u0001","tab":"a\\tb"}')
        self.assertEqual(json.loads(text), {'say"hi"': '{"q":"a\\b"}\nend\x01', "tab": "a\tb"})

    def test_q_in_first_file_opens_the_second(self):
        second = os.path.join(self.dir, "second.db")
        tmuxlib.make_db(self.db, "bucket first\n")
        tmuxlib.make_db(second, "bucket other\n")
        with tmuxlib.Tmux(100, 30) as tm:
            screen = self.open(tm, self.db, second)
            self.assertIn(f"vornview: {self.db}", screen)
            self.assertIn("+ first", screen)
            tm.send_keys("q")
            # The title is drawn before the rows: wait for the whole new screen.
            screen = tm.wait_for(lambda s: f"vornview: {second}" in s and "+ other" in s)
            self.assertNotIn("+ first", screen)
            self.assertTrue(tm.in_full_screen())
            self.quit(tm)
            self.assertFalse(tm.in_full_screen())


if __name__ == "__main__":
    unittest.main()
