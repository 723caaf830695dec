"""dump, load, dump again: the same text, in the plain and in the hex form."""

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
        raise AssertionError(f"vornctl {args[:2]} exit {r.returncode}: {r.stderr!r}")
    return r.stdout


def hexdoc(tree):
    """The hex form of a tree given as nested dicts of bytes, keys in the engine's order."""

    def obj(t):
        return "{" + ",".join('"' + k.hex() + '":' + (obj(v) if isinstance(v, dict) else
                                                      '"' + v.hex() + '"')
                              for k, v in sorted(t.items())) + "}"

    return obj(tree).encode()


class RoundTrip(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vornctl-rt-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_dump_load_dump(self):
        every_byte = bytes(range(256))
        tree = {
            b"binary": {
                every_byte: every_byte,
                b'quote"back\\slash': b"\x00\n\r\t\b\f\x1f\x7f\x80\xff",
                b"empty": b"",
                b"big": bytes((i * 7 + 3) % 256 for i in range(1 << 20)),
                b"nested": {b"deeper": {b"deepest": {b"leaf": b"x", b"void": b""}},
                            b"empty bucket": {}},
            },
            b"many": {b"key-%06d" % i: b"value %d" % i for i in range(100000)},
            b"utf-8 \xc3\xa9": {b"\xe2\x86\x92": b"caf\xc3\xa9"},
        }
        src = self.path("src.vorn")
        ctl("--hex", "load", src, stdin=hexdoc(tree))

        plain = ctl("dump", src)
        hexed = ctl("--hex", "dump", src)
        self.assertEqual(hexed, hexdoc(tree) + b"\n", "the hex dump is the tree, keys in order")
        self.assertIn(b'"\\u0000\\u0001\\u0002', plain)

        ctl("load", self.path("plain.vorn"), stdin=plain)
        self.assertEqual(ctl("dump", self.path("plain.vorn")), plain)
        ctl("--hex", "load", self.path("hex.vorn"), stdin=hexed)
        self.assertEqual(ctl("--hex", "dump", self.path("hex.vorn")), hexed)
        # Both forms describe the same tree.
        self.assertEqual(ctl("dump", self.path("hex.vorn")), plain)
        self.assertEqual(ctl("check", self.path("plain.vorn")), b"ok\n")

        # A subtree dumped at its path loads back under the same path.
        sub = ctl("dump", src, "binary", "nested")
        ctl("load", self.path("sub.vorn"), "binary", "nested", stdin=sub)
        self.assertEqual(ctl("dump", self.path("sub.vorn"), "binary", "nested"), sub)


if __name__ == "__main__":
    unittest.main()
