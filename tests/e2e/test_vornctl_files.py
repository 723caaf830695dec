"""check on sound and damaged files, and compact.

Damaged files are made by patching bytes at offsets worked out from the file format:
page n at n * P; page header id u64, flags u16, count u16, overflow u32; leaf
elements flags, pos, ksize, vsize (u32 each) and branch elements pos, ksize (u32) and
pgid (u64), 16 bytes each from page offset 16; the meta record at page offset 16.
"""

import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

VORNCTL = os.environ.get("VORNCTL", "vornctl")
# Distinct statuses for sanitizer reports, so they never pass for our own exit 1.
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:exitcode=90",
           UBSAN_OPTIONS="halt_on_error=1:exitcode=91")

BRANCH, LEAF, FREELIST = 0x01, 0x02, 0x10
BUCKET_LEAF = 0x01


def ctl(*args, stdin=b""):
    return subprocess.run([VORNCTL, *map(str, args)], input=stdin, capture_output=True,
                          timeout=120, env=ENV)


class VornFile:
    """The pages of a file as written, for reading offsets and patching bytes."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = bytearray(f.read())
        self.P = struct.unpack_from("<I", self.data, 24)[0]
        metas = [self._meta(16), self._meta(self.P + 16)]
        self.meta = max(metas, key=lambda m: m["txid"])

    def _meta(self, off):
        f = struct.unpack_from("<IIIIQQQQQQ", self.data, off)
        return {"root": f[4], "freelist": f[6], "pgid": f[7], "txid": f[8]}

    def header(self, pid):
        _, flags, count, overflow = struct.unpack_from("<QHHI", self.data, pid * self.P)
        return flags, count, overflow

    def leaf(self, pid):
        """(element offset, flags, key offset, ksize, vsize) of each element."""
        base = pid * self.P
        out = []
        for i in range(self.header(pid)[1]):
            e = base + 16 + 16 * i
            flags, pos, ks, vs = struct.unpack_from("<IIII", self.data, e)
            out.append((e, flags, e + pos, ks, vs))
        return out

    def branch(self, pid):
        """(element offset, key offset, ksize, child) of each element."""
        base = pid * self.P
        out = []
        for i in range(self.header(pid)[1]):
            e = base + 16 + 16 * i
            pos, ks, child = struct.unpack_from("<IIQ", self.data, e)
            out.append((e, e + pos, ks, child))
        return out

    def bucket_root(self, name):
        """Root page of a top-level bucket stored in pages of its own."""
        flags, _, _ = self.header(self.meta["root"])
        self_check = flags & LEAF
        assert self_check, "top level expected in one leaf"
        for _, eflags, koff, ks, _ in self.leaf(self.meta["root"]):
            if eflags & BUCKET_LEAF and bytes(self.data[koff:koff + ks]) == name:
                root = struct.unpack_from("<Q", self.data, koff + ks)[0]
                assert root != 0, "bucket is inline"
                return root
        raise KeyError(name)

    def save(self):
        with open(self.path, "wb") as f:
            f.write(self.data)


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vornctl-files-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def ok(self, *args, stdin=b""):
        r = ctl(*args, stdin=stdin)
        self.assertEqual(r.returncode, 0, f"{args[:2]}: {r.stderr!r}")
        return r.stdout

    def load(self, name, doc):
        p = self.path(name)
        self.ok("load", p, stdin=doc.encode())
        return p

    def assert_check_fails(self, path, pattern):
        r = ctl("check", path)
        out = r.stdout.decode(errors="replace")
        self.assertEqual(r.returncode, 4, f"{out}\n{r.stderr!r}")
        self.assertRegex(out, pattern)
        self.assertRegex(r.stderr.decode(), rf"^vornctl: {re.escape(path)}: \d+ problems? found\n$")


def pairs(n, width=0, prefix="key"):
    return ",".join(f'"{prefix}-{i:05d}":"{"v" * width}{i}"' for i in range(n))


class Check(Case):
    def test_sound_files_pass(self):
        p = self.load("a.vorn", '{"a":{' + pairs(3000, 40) + ',"n":{"m":{}}},"b":{}}')
        self.assertEqual(self.ok("check", p), b"ok\n")
        # After deletes and rewrites, with pages on the free list.
        self.ok("delete", p, "a", "n")
        for i in range(0, 3000, 7):
            self.ok("delete", p, "a", f"key-{i:05d}")
        self.ok("put", p, "b", "k", "x" * 20000)  # a value over several pages
        self.assertEqual(self.ok("check", p), b"ok\n")
        self.ok("demo", self.path("demo.vorn"))
        self.assertEqual(self.ok("check", self.path("demo.vorn")), b"ok\n")

    def test_free_page_in_use(self):
        p = self.load("f.vorn", '{"a":{"k":"v"}}')
        self.ok("put", p, "a", "k2", "v2")
        self.ok("put", p, "a", "k3", "v3")
        f = VornFile(p)
        flags, count, _ = f.header(f.meta["freelist"])
        self.assertTrue(flags & FREELIST and 0 < count < 0xFFFF, (flags, count))
        root = f.meta["root"]
        struct.pack_into("<Q", f.data, f.meta["freelist"] * f.P + 16, root)
        f.save()
        self.assert_check_fails(p, rf"page {root}\b.*on the free list but in use")

    def test_page_referenced_twice(self):
        p = self.load("t.vorn", '{"big":{' + pairs(2000, 30) + "}}")
        f = VornFile(p)
        root = f.bucket_root(b"big")
        flags, count, _ = f.header(root)
        self.assertTrue(flags & BRANCH and count >= 2, (flags, count))
        elems = f.branch(root)
        first_child = elems[0][3]
        struct.pack_into("<Q", f.data, elems[1][0] + 8, first_child)
        f.save()
        self.assert_check_fails(p, rf"page {first_child}\b.*referenced twice")
        self.assertRegex(ctl("check", p).stdout.decode(), rf"pages? (\d+-)?{elems[1][3]}(-\d+)?: unreachable")

    def test_leaf_with_unsorted_keys(self):
        p = self.load("u.vorn", '{"s":{' + pairs(8, 300) + "}}")
        f = VornFile(p)
        leaf = f.bucket_root(b"s")
        self.assertTrue(f.header(leaf)[0] & LEAF)
        (_, _, k0, ks0, _), (_, _, k1, ks1, _) = f.leaf(leaf)[:2]
        self.assertEqual(ks0, ks1)
        f.data[k0:k0 + ks0], f.data[k1:k1 + ks1] = f.data[k1:k1 + ks1], f.data[k0:k0 + ks0]
        f.save()
        self.assert_check_fails(p, rf"page {leaf} \(bucket s\): keys out of order at element 1")

    def test_random_damage_never_crashes(self):
        src = self.path("demo.vorn")
        self.ok("demo", src)
        size = os.path.getsize(src)
        P = VornFile(src).P
        rng = random.Random(1)
        for n in range(15):
            with open(src, "rb") as f:
                data = bytearray(f.read())
            # Spare the meta pages: a bad meta record is refused at open already.
            for _ in range(rng.randint(1, 40)):
                data[rng.randrange(2 * P, size)] = rng.randrange(256)
            p = self.path(f"damaged{n}.vorn")
            with open(p, "wb") as f:
                f.write(data)
            for cmd in [("check", p), ("info", p), ("dump", p), ("ls", p, "many keys")]:
                r = ctl(*cmd)
                self.assertIn(r.returncode, (0, 1, 4), f"{cmd}: {r.stderr[-2000:]!r}")


class Compact(Case):
    def test_compact_drops_free_pages(self):
        p = self.load("c.vorn", '{"gone":{' + pairs(20000, 100) + '},"kept":{' +
                      pairs(500, 10) + ',"n":{"x":""}}}')
        self.ok("delete", p, "gone")
        info = self.ok("info", p).decode()
        free = int(re.search(r"free pages\s+(\d+)", info).group(1))
        self.assertGreater(free, 100)
        dst = self.path("small.vorn")
        self.ok("compact", p, dst)
        self.assertLess(os.path.getsize(dst) * 4, os.path.getsize(p))
        self.assertEqual(self.ok("dump", dst), self.ok("dump", p))
        self.assertEqual(self.ok("check", dst), b"ok\n")
        small = self.ok("info", dst).decode()
        self.assertLess(int(re.search(r"free pages\s+(\d+)", small).group(1)), 4)
        # The copy takes writes like any file.
        self.ok("put", dst, "kept", "new", "v")
        self.assertEqual(self.ok("get", dst, "kept", "new"), b"v")

    def test_compact_never_overwrites(self):
        p = self.load("c.vorn", '{"a":{"k":"v"}}')
        dst = self.path("exists")
        with open(dst, "wb") as f:
            f.write(b"precious")
        r = ctl("compact", p, dst)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"already exists", r.stderr)
        with open(dst, "rb") as f:
            self.assertEqual(f.read(), b"precious")


if __name__ == "__main__":
    unittest.main()
