"""Bytes that are not UTF-8 and escape sequences of any terminal, typed and pasted into
the real binary: no key after them is lost, a field keeps exactly the bytes typed, and
an editing key is never stored as text, whatever TERM says."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"

# Byte sequences that are not UTF-8, each followed by a letter that must still count.
INVALID = [
    b"\x80",
    b"\xff",
    b"\xc3a",  # a lead byte, then a letter
    b"\xe2\x82",  # cut short
    b"\xc0\xaf",  # overlong
    b"\xed\xa0\x80",  # a surrogate
    b"\xf4\x90\x80\x80",  # past U+10FFFF
    b"\xfe\xc3",
]


def esc(b):
    """Bytes as the dump writes them."""
    out = []
    for x in b:
        c = chr(x)
        if c == "\\":
            out.append("\\\\")
        elif c == "/":
            out.append("\\/")
        elif c == " ":
            out.append("\\s")
        elif x < 0x21 or x >= 0x7F:
            out.append(f"\\x{x:02x}")
        else:
            out.append(c)
    return "".join(out)


def send_bytes(tm, data):
    tm._tmux("send-keys", "-t", tm.target, "-H", *[f"{x:02x}" for x in data])


class RawInput(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.db")

    def paste(self, tm, data):
        f = os.path.join(self.dir, "paste.bin")
        with open(f, "wb") as out:
            out.write(data)
        tm._tmux("load-buffer", "-b", "vorn", f)
        tm._tmux("paste-buffer", "-p", "-d", "-b", "vorn", "-t", tm.target)

    def test_invalid_bytes_typed_at_the_tree_leave_every_key_working(self):
        tmuxlib.make_db(self.db, "bucket b\npair b k v\n")
        for data in INVALID:
            with self.subTest(data=data), tmuxlib.Tmux(100, 20) as tm:
                tm.run_status(quote(VORNVIEW, self.db))
                tm.wait_for(HINT)
                send_bytes(tm, data)
                tm.wait_for("Ignored a typed byte that is not UTF-8")
                # The cursor still moves, and q still leaves.
                tm.send_keys("Enter", "j")
                tm.wait_for("Key: k")
                tm.send_keys("q")
                self.assertEqual(tm.wait_exit(), 0)
        self.assertEqual(tmuxlib.dump_db(self.db).splitlines(), ["bucket b", "pair b k v"])

    def test_invalid_bytes_typed_and_pasted_into_a_field_are_stored_as_those_bytes(self):
        keys = [f"k{i}" for i in range(len(INVALID))]
        tmuxlib.make_db(self.db, "bucket b\n" + "".join(f"pair b {k} -\n" for k in keys))
        for how in ("typed", "pasted"):
            with tmuxlib.Tmux(100, 30) as tm:
                tm.run_status(quote(VORNVIEW, self.db))
                tm.wait_for(HINT)
                tm.send_keys("Enter")
                for key, data in zip(keys, INVALID):
                    tm.send_keys("j")
                    tm.wait_for("Key: " + key)
                    tm.send_keys("e")
                    tm.wait_for(f"Input new value for '{key}'")
                    tm.send_keys("C-u")
                    if how == "typed":
                        send_bytes(tm, b"<" + data + b">")
                    else:
                        self.paste(tm, b"<" + data + b">")
                    # In the field (the tree shows earlier values too), before Enter: keys
                    # on the heels of a paste count as pasted.
                    tm.wait_for(lambda s: any("| |<" in r and ">" in r for r in s.split("\n")))
                    tm.send_keys("Enter")
                    tm.wait_gone("Input new value")
                tm.send_keys("q")
                self.assertEqual(tm.wait_exit(), 0)
            self.assertEqual(
                tmuxlib.dump_db(self.db).splitlines(),
                ["bucket b"] + [f"pair b {k} " + esc(b"<" + d + b">") for k, d in zip(keys, INVALID)],
                how)

    def test_a_pasted_end_marker_and_the_keys_after_it_stay_in_the_paste(self):
        # A value that, pasted, would end the paste early and then delete the pair under
        # the cursor: Enter, D, y.
        value = b"before\x1b[201~\rDy after"
        tmuxlib.make_db(self.db, "bucket b\npair b evil " + esc(value) + "\npair b target -\n")
        with tmuxlib.Tmux(140, 30) as tm:
            tm._tmux("set-option", "-g", "set-clipboard", "on")
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for(HINT)
            tm.send_keys("Enter", "j")
            tm.wait_for("Key: evil")
            tm.send_keys("y")
            tm.wait_for("the value holds control characters: copy anyway? y/n")
            tm.send_keys("y")
            tm.wait_for(f"Copied {len(value)} bytes")
            shown = subprocess.run(["tmux", "-L", tm.socket, "-f", tm._conf, "show-buffer"],
                                   capture_output=True, check=True).stdout
            self.assertEqual(shown, value)
            tm.send_keys("j")
            tm.wait_for("Key: target")
            tm.send_keys("e")
            tm.wait_for("Input new value for 'target'")
            tm._tmux("paste-buffer", "-p", "-t", tm.target)
            tm.wait_for(lambda s: any("| |before" in r and "after" in r for r in s.split("\n")))
            # Nothing but the paste happened: the dialog is still open on the same pair.
            self.assertIn("Input new value for 'target'", tm.capture())
            tm.send_keys("Enter")
            tm.wait_gone("Input new value")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertEqual(tmuxlib.dump_db(self.db).splitlines(), [
            "bucket b", "pair b evil " + esc(value),
            # A pasted line break is kept as a line feed, as every pasted line break is.
            "pair b target " + esc(value.replace(b"\r", b"\n"))])

    def test_editing_keys_under_every_term_never_become_text(self):
        # Home, End, Delete, Insert, PageUp/PageDown and the arrows as tmux sends them,
        # then the xterm, VT220 and rxvt forms sent raw, whatever the TERM of the program.
        raw_forms = {
            "home": [b"\x1b[H", b"\x1bOH", b"\x1b[1~", b"\x1b[7~"],
            "end": [b"\x1b[F", b"\x1bOF", b"\x1b[4~", b"\x1b[8~"],
            "noise": [b"\x1b[2~", b"\x1b[5~", b"\x1b[6~", b"\x1b[A", b"\x1bOB", b"\x1b[15~", b"\x1b[1;5A",
                      b"\x1b[3$", b"\x1b[99~"],
        }
        for term in ("xterm", "xterm-256color", "screen", "tmux-256color", "vt100", "linux"):
            with self.subTest(term=term):
                tmuxlib.make_db(self.db, "bucket b\npair b k -\n")
                with tmuxlib.Tmux(100, 30) as tm:
                    tm.run_status(f"TERM={term} " + quote(VORNVIEW, self.db))
                    tm.wait_for(HINT)
                    tm.send_keys("Enter", "j")
                    tm.wait_for("Key: k")
                    tm.send_keys("e")
                    tm.wait_for("Input new value for 'k'")
                    tm.type("bcd")
                    tm.send_keys("Home")
                    tm.type("a")
                    tm.send_keys("End")
                    tm.type("e")  # abcde
                    tm.send_keys("Left", "Left", "DC")  # abce
                    tm.send_keys("IC", "PageUp", "PageDown", "Up", "Down", "Right")
                    tm.type("f")  # abcef
                    for seq in raw_forms["home"]:
                        send_bytes(tm, seq)
                        tm.type("<")
                        send_bytes(tm, raw_forms["end"][raw_forms["home"].index(seq)])
                        tm.type(">")
                    for seq in raw_forms["noise"]:
                        send_bytes(tm, seq)
                    send_bytes(tm, b"\x1b[D\x1b[3~")  # Left, Delete: the last ">" goes
                    tm.wait_for("<<<<abcef>>>")
                    tm.send_keys("Enter")
                    tm.wait_gone("Input new value")
                    tm.send_keys("q")
                    self.assertEqual(tm.wait_exit(), 0)
                self.assertEqual(tmuxlib.dump_db(self.db).splitlines(),
                                 ["bucket b", "pair b k " + esc(b"<<<<abcef>>>")], term)


if __name__ == "__main__":
    unittest.main()
