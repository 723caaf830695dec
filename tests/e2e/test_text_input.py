"""Typed and pasted text in the dialogs, on the real binary: non-ASCII characters go
into the file whole, the cursor moves by character, and a paste keeps its line breaks."""

import os
import sys
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"


def esc(s):
    """s as the dump writes it: UTF-8 bytes, all but plain ASCII graphics as \\xNN."""
    out = []
    for b in s.encode():
        c = chr(b)
        if c == "\\":
            out.append("\\\\")
        elif c == "/":
            out.append("\\/")
        elif c == " ":
            out.append("\\s")
        elif b < 0x21 or b >= 0x7F:
            out.append(f"\\x{b:02x}")
        else:
            out.append(c)
    return "".join(out)


def columns(s):
    """Columns a terminal gives s: two for wide characters, none for combining marks."""
    n = 0
    for ch in s:
        if unicodedata.combining(ch):
            continue
        n += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return n


class TextInput(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.db")

    def paste(self, tm, text):
        # As a terminal pastes: bracketed, line feeds sent as carriage returns.
        tm._tmux("set-buffer", "-b", "vorn", text)
        tm._tmux("paste-buffer", "-p", "-d", "-b", "vorn", "-t", tm.target)

    def test_typed_non_ascii_names_keys_and_values(self):
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for("Create Root Bucket")
            tm.type("café")
            tm.send_keys("Enter")
            tm.wait_for("+ café")
            tm.send_keys("p")
            tm.wait_for("New Pair: café → ")
            tm.type("naïve-ключ")
            tm.send_keys("Enter")
            tm.wait_for("Input new value for 'naïve-ключ'")
            tm.type("Zoë 山田 🎉")
            tm.send_keys("Enter")
            tm.wait_for("Pair updated!")
            # São, Left, Left, X: the X goes before the whole ã.
            tm.send_keys("e")
            tm.wait_for("Input new value for 'naïve-ключ'")
            tm.send_keys("C-u")
            tm.type("São")
            tm.send_keys("Left", "Left")
            tm.type("X")
            tm.send_keys("Enter")
            tm.wait_for("naïve-ключ: SXão")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertEqual(
            tmuxlib.dump_db(self.db).splitlines(),
            ["bucket " + esc("café"), "pair " + esc("café") + " " + esc("naïve-ключ") + " " + esc("SXão")])

    def test_wide_and_marked_names_keep_the_columns_aligned(self):
        yamada = "山田"
        tmuxlib.make_db(self.db, "bucket b\npair b " + esc(yamada + "🎉") + " " + esc("Zoë " + yamada * 40)
                        + "\npair b " + esc("cafe\u0301") + " x\n")
        for width in (81, 100, 140):
            with tmuxlib.Tmux(width, 20) as tm:
                tm.run_status(quote(VORNVIEW, self.db))
                tm.wait_for(HINT)
                tm.send_keys("Enter", "j")
                screen = tm.wait_for("Key: cafe\u0301")
                rows = screen.split("\n")
                for y in range(1, 8):
                    row = rows[y]
                    self.assertIn("|", row, (width, y))
                    # The divider sits in the same column on every row.
                    self.assertEqual(columns(row[: row.index("|")]), width // 2, (width, y, row))
                self.assertIn("    cafe\u0301: x", rows[3])
                self.assertIn("    " + yamada + "🎉: Zoë " + yamada, rows[4])
                self.assertTrue(rows[4].split("|")[0].endswith("..."), rows[4])
                tm.send_keys("q")
                self.assertEqual(tm.wait_exit(), 0)

    def test_word_moves_home_end_and_delete_keys(self):
        tmuxlib.make_db(self.db, "bucket b\npair b k -\n")
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for(HINT)
            tm.send_keys("Enter", "j")
            tm.wait_for("Key: k")
            tm.send_keys("e")
            tm.wait_for("Input new value for 'k'")
            tm.type("alpha béta gamma")
            tm.send_keys("C-Left", "C-Left")
            tm.type("[")
            tm.send_keys("C-Right")
            tm.type("]")
            tm.send_keys("Home", "DC")
            tm.send_keys("End", "BSpace")
            tm.send_keys("M-b")
            tm.type("<")
            tm.send_keys("C-e", "C-w")
            tm.type("end")
            tm.send_keys("Enter")
            tm.wait_for("Pair updated!")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertEqual(tmuxlib.dump_db(self.db).splitlines(),
                         ["bucket b", "pair b k " + esc("lpha [béta] <end")])

    def test_pasted_multiline_json_is_stored_as_pasted(self):
        tmuxlib.make_db(self.db, "bucket b\npair b k -\n")
        value = '{\n  "name": "Zoë 山田",\n  "tags": ["🎉", "a\\\\b"]\n}'
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for(HINT)
            tm.send_keys("Enter", "j")
            tm.wait_for("Key: k")
            tm.send_keys("e")
            tm.wait_for("Input new value for 'k'")
            self.paste(tm, value)
            # Keys that tmux sends on the heels of a paste reach the program in the same
            # read and count as pasted; a user's Enter comes once the paste shows.
            tm.wait_for('"a\\\\b"]')
            tm.send_keys("Enter")
            tm.wait_for("Pair updated!")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertEqual(tmuxlib.dump_db(self.db).splitlines(), ["bucket b", "pair b k " + esc(value)])


if __name__ == "__main__":
    unittest.main()
