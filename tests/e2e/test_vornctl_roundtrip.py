"""dump, load, dump again: the same file, in the plain and in the hex form; the plain
form read by Python's json and by jq gives the stored bytes back."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

VORNCTL = os.environ.get("VORNCTL", "vornctl")
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=1"))


def ctl(*args, stdin=b""):
    r = subprocess.run([VORNCTL, *args], input=stdin, capture_output=True, timeout=600,
                       env=ENV)
    if r.returncode != 0:
        raise AssertionError(f"vornctl {args[:2]} exit {r.returncode}: {r.stderr[:500]!r}")
    return r.stdout


def hexdoc(tree):
    """The hex form of a tree given as nested dicts of bytes, keys in the engine's order."""

    def obj(t):
        return "{" + ",".join('"' + k.hex() + '":' + (obj(v) if isinstance(v, dict) else
                                                      '"' + v.hex() + '"')
                              for k, v in sorted(t.items())) + "}"

    return obj(tree).encode()


def from_text(s):
    """A name or value of the plain form as bytes: U+0000 and hexadecimal, or text."""
    return bytes.fromhex(s[1:]) if s.startswith("\0") else s.encode("utf-8")


def as_bytes(obj):
    return {from_text(k): as_bytes(v) if isinstance(v, dict) else from_text(v)
            for k, v in obj.items()}


def deep(levels):
    t = {b"leaf": b"bottom", b"empty": b""}
    for i in range(levels):
        t = {b"level %d" % i: t, b"v": b"%d" % i}
    return t


# Root pairs beside buckets, binary names and values, empty values, deep nesting, text
# with DEL and C1 controls (raw and as UTF-8), NUL-leading text, Latin-1.
EVERY_BYTE = bytes(range(256))
TREE = {
    b"root pair": b"at the top",
    b"\x00root": b"\xff\xfe",
    b"root empty": b"",
    b"binary": {
        EVERY_BYTE: EVERY_BYTE,
        b'quote"back\\slash': b"\x00\n\r\t\b\f\x1f\x7f\x80\xff",
        b"empty": b"",
        b"big": bytes((i * 7 + 3) % 256 for i in range(1 << 20)),
        b"nested": {b"deeper": {b"deepest": {b"leaf": b"x", b"void": b""}},
                    b"empty bucket": {}},
    },
    b"controls": {
        b"del\x7f": b"a\x7fb",
        b"c1 utf-8 \xc2\x85\xc2\x9b": b"csi \xc2\x9b[2J",
        b"c1 raw \x9b": b"\x9b[2J",
        b"esc \x1b[31m": b"\x1b]0;title\x07",
        b"nul later a\x00": b"\x00",
        b"latin-1 caf\xe9": b"na\xefve",
        b"overlong \xc0\xaf": b"surrogate \xed\xa0\x80",
    },
    b"deep": deep(60),
    b"many": {b"key-%06d" % i: b"value %d" % i for i in range(20000)},
    b"utf-8 \xc3\xa9": {b"\xe2\x86\x92": b"caf\xc3\xa9 \xf0\x9f\x8e\x89 \xe5\xb1\xb1"},
}


class RoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vornctl-rt-")
        cls.src = os.path.join(cls.dir, "src.vorn")
        ctl("--hex", "load", cls.src, stdin=hexdoc(TREE))
        cls.plain = ctl("dump", cls.src)
        cls.hexed = ctl("--hex", "dump", cls.src)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_hex_dump_is_the_tree(self):
        self.assertEqual(self.hexed, hexdoc(TREE) + b"\n")

    def test_plain_dump_is_utf8_json_that_python_reads_back(self):
        text = self.plain.decode("utf-8")  # fails on any byte that is not UTF-8
        self.assertTrue(text.endswith("}\n"))
        for c in map(chr, [*range(0x20), 0x7f, *range(0x80, 0xa0)]):
            self.assertNotIn(c, text[:-1], f"U+{ord(c):04X} written raw")
        self.assertEqual(as_bytes(json.loads(text)), TREE)

    def test_both_forms_load_back_byte_for_byte(self):
        for form, doc, flags in [("plain", self.plain, ()), ("hex", self.hexed, ("--hex",))]:
            dst = self.path(form + ".vorn")
            ctl(*flags, "load", dst, stdin=doc)
            self.assertEqual(ctl("--hex", "dump", dst), self.hexed, form)
            self.assertEqual(ctl("dump", dst), self.plain, form)
            self.assertEqual(ctl("check", dst), b"ok\n", form)

    def test_jq_reads_and_rewrites_the_plain_form(self):
        if not shutil.which("jq"):
            self.skipTest("jq is not installed")

        def jq(*args, stdin):
            r = subprocess.run(["jq", *args], input=stdin, capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            return r.stdout

        self.assertEqual(jq(".binary | length", stdin=self.plain), b"5\n")
        self.assertEqual(jq(".many | length", stdin=self.plain), b"20000\n")
        self.assertEqual(jq("-r", '.["root pair"]', stdin=self.plain), b"at the top\n")
        self.assertEqual(jq("-j", '.["utf-8 é"]["→"]', stdin=self.plain),
                         TREE[b"utf-8 \xc3\xa9"][b"\xe2\x86\x92"])
        # What jq writes back (its own escapes and ordering, ASCII-only or not) loads
        # into the same file.
        for flags in [("-c", "."), ("-a", "."), ("-S", ".")]:
            dst = self.path("jq%s.vorn" % flags[0])
            ctl("load", dst, stdin=jq(*flags, stdin=self.plain))
            self.assertEqual(ctl("--hex", "dump", dst), self.hexed, flags)

    def test_subtree_and_compact_keep_everything(self):
        sub = ctl("dump", self.src, "binary", "nested")
        ctl("load", self.path("sub.vorn"), "binary", "nested", stdin=sub)
        self.assertEqual(ctl("dump", self.path("sub.vorn"), "binary", "nested"), sub)
        # compact copies the root pairs with the buckets.
        dst = self.path("compact.vorn")
        ctl("compact", self.src, dst)
        self.assertEqual(ctl("--hex", "dump", dst), self.hexed)

    def test_ls_lists_root_pairs_with_the_buckets_escaped(self):
        listing = ctl("ls", self.src)
        self.assertEqual(listing.decode("utf-8").splitlines(),
                         ["\\u0000root", "binary/", "controls/", "deep/", "many/",
                          "root empty", "root pair", "utf-8 é/"])
        shown = ctl("ls", self.src, "controls").decode("utf-8")
        for c in map(chr, [*range(0x20), 0x7f, *range(0x80, 0xa0)]):
            if c != "\n":
                self.assertNotIn(c, shown, f"U+{ord(c):04X} written raw")
        self.assertIn("c1 raw \\x9b\n", shown)
        self.assertIn("c1 utf-8 \\u0085\\u009b\n", shown)
        self.assertIn("del\\u007f\n", shown)
        self.assertIn("latin-1 caf\\xe9\n", shown)


if __name__ == "__main__":
    unittest.main()
