"""check on damaged meta pages, reading and writing commands on a file whose newest
state lies outside it, and bucket nesting at and past the engine's limit.

The meta record sits at page offset 16: magic u32, version u32, page size u32, flags u32,
root u64, sequence u64, free list u64, high-water mark u64, txid u64, checksum u64 (the
64-bit FNV-1a of the 56 bytes before it).
"""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

VORNCTL = os.environ.get("VORNCTL", "vornctl")
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:exitcode=90",
           UBSAN_OPTIONS="halt_on_error=1:exitcode=91")
ROOT, FREELIST, HWM, TXID, SUM = 16, 32, 40, 48, 56


def ctl(*args, stdin=b""):
    return subprocess.run([VORNCTL, *map(str, args)], input=stdin, capture_output=True,
                          timeout=300, env=ENV)


def fnv1a64(b):
    h = 0xcbf29ce484222325
    for c in b:
        h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


class Meta:
    """The two meta records of a file, for patching."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = bytearray(f.read())
        self.P = struct.unpack_from("<I", self.data, 24)[0]
        txids = [self.get(i, TXID) for i in (0, 1)]
        self.cur = 0 if txids[0] > txids[1] else 1
        self.old = 1 - self.cur

    def off(self, page, field):
        return page * self.P + 16 + field

    def get(self, page, field):
        return struct.unpack_from("<Q", self.data, self.off(page, field))[0]

    def set(self, page, field, value, sign=True):
        struct.pack_into("<Q", self.data, self.off(page, field), value)
        if sign:
            r = self.off(page, 0)
            struct.pack_into("<Q", self.data, r + SUM, fnv1a64(self.data[r:r + 56]))

    def save(self):
        with open(self.path, "wb") as f:
            f.write(self.data)


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vornctl-damage-")
        self.make("f.vorn")

    def make(self, name):
        self.p = os.path.join(self.dir, name)
        # Two commits, so both meta pages hold a state; the newer one has "later".
        self.ok("load", self.p, stdin=b'{"a":{"k":"v"}}')
        self.ok("put", self.p, "a", "later", "x")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def ok(self, *args, stdin=b""):
        r = ctl(*args, stdin=stdin)
        self.assertEqual(r.returncode, 0, f"{args[:2]}: {r.stderr!r}")
        return r.stdout


class MetaPages(Case):
    def check(self, m, status=4):
        m.save()
        r = ctl("check", self.p)
        self.assertEqual(r.returncode, status, r)
        return r.stdout.decode(), r.stderr.decode()

    def test_each_meta_damage_is_reported(self):
        base = Meta(self.p)
        cur, old = base.cur, base.old
        t = base.get(cur, TXID)
        cases = [
            ("older record torn", old, SUM, 1, False,
             f"warning: meta page {old}: checksum error; the file opens at transaction {t} "
             f"(meta page {cur})\n", "1 warning found"),
            ("newest record torn", cur, SUM, 1, False,
             f"meta page {cur} (transaction {t}): checksum error; the file opens at "
             f"transaction {t - 1} (meta page {old}), an older state\n", "1 problem found"),
            # An older transaction, but of the other page's parity.
            ("older record on the wrong page", old, TXID, t - 2, True,
             f"warning: meta page {old}: holds transaction {t - 2}, which belongs on meta "
             f"page {cur}\n", "1 warning found"),
        ]
        for name, page, field, value, sign, want, summary in cases:
            with self.subTest(name):
                m = Meta(self.p)
                m.data = bytearray(base.data)
                m.set(page, field, value, sign)
                out, err = self.check(m)
                self.assertEqual(out, want)
                self.assertEqual(err, f"vornctl: {self.p}: {summary}\n")
                m.data = bytearray(base.data)
                m.save()

    def test_unusable_files_say_why(self):
        base = Meta(self.p)
        for name, field, value, line in [
                ("both records damaged", 0, 0, "invalid database"),
                ("free list past the end in both", FREELIST, 10**6,
                 "free-list page 1000000 outside the high-water mark")]:
            with self.subTest(name):
                m = Meta(self.p)
                m.data = bytearray(base.data)
                for page in (0, 1):
                    if field == 0:
                        struct.pack_into("<I", m.data, m.off(page, 0), 0)
                    else:
                        m.set(page, field, value)
                out, err = self.check(m)
                for page in (0, 1):
                    self.assertIn(f"meta page {page}: {line}", out)
                self.assertTrue(out.endswith("no usable meta page\n"), out)
                self.assertEqual(err, f"vornctl: {self.p}: 3 problems found\n")
                # The engine refuses it; check still said what it found.
                self.assertEqual(ctl("dump", self.p).returncode, 1)
                m.data = bytearray(base.data)
                m.save()

    def test_quiet_sets_only_the_status(self):
        r = ctl("check", "--quiet", self.p)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        m = Meta(self.p)
        m.set(m.old, SUM, 1, sign=False)
        m.save()
        r = ctl("-q", "check", self.p)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (4, b"", b""))


class NewestStateOutside(Case):
    def damaged(self, how):
        m = Meta(self.p)
        t = m.get(m.cur, TXID)
        if how == "root":
            m.set(m.cur, ROOT, 10**6)
        else:
            # Cut back to the older state's pages.
            hwm = m.get(m.old, HWM)
            self.assertGreater(m.get(m.cur, HWM), hwm)
            m.data = m.data[:hwm * m.P]
        m.save()
        return (f"vornctl: {self.p}: File is damaged: the newest state (transaction {t}) "
                f"lies outside the file; showing transaction {t - 1}; it is not written to\n")

    def test_reading_warns_writing_refuses(self):
        for how in ["root", "truncated"]:
            with self.subTest(how):
                self.make(how + ".vorn")
                # The newer state's pages sit past the older's high-water mark.
                self.ok("put", self.p, "a", "big", "y" * 9000)
                warning = self.damaged(how)
                with open(self.p, "rb") as f:
                    before = f.read()
                r = ctl("dump", self.p)
                self.assertEqual((r.returncode, r.stderr.decode()), (4, warning))
                self.assertEqual(r.stdout, b'{"a":{"k":"v","later":"x"}}\n')
                r = ctl("ls", self.p, "a")
                self.assertEqual((r.returncode, r.stderr.decode()), (4, warning))
                r = ctl("check", self.p)
                self.assertEqual(r.returncode, 4)
                self.assertIn("an older state", r.stdout.decode())
                copy = os.path.join(self.dir, how + "-copy.vorn")
                r = ctl("compact", self.p, copy)
                self.assertEqual((r.returncode, r.stderr.decode()), (4, warning))
                self.assertEqual(self.ok("dump", copy), b'{"a":{"k":"v","later":"x"}}\n')
                for write in [("put", self.p, "a", "k", "new"), ("delete", self.p, "a", "k"),
                              ("mkbucket", self.p, "b")]:
                    r = ctl(*write)
                    self.assertEqual(r.returncode, 1, write)
                    self.assertIn("it is not written to", r.stderr.decode())
                with open(self.p, "rb") as f:
                    self.assertEqual(f.read(), before)


class Nesting(Case):
    def test_deep_mkbucket_checks_clean(self):
        names = ["n"] * 1001
        self.ok("mkbucket", "-p", self.p, *names)
        self.assertEqual(self.ok("check", self.p), b"ok\n")
        info = self.ok("info", self.p).decode()
        self.assertRegex(info, r"nesting depth\s+1001\n")

    def test_file_nested_to_the_limit_reads_whole(self):
        # Laid out by hand: one leaf page per level, each holding bucket "n".
        P, levels = 4096, 10000
        pages = 4 + levels
        data = bytearray(pages * P)
        for page, txid in ((0, 2), (1, 1)):
            o = page * P
            struct.pack_into("<QHHI", data, o, page, 0x04, 0, 0)
            struct.pack_into("<IIIIQQQQQ", data, o + 16, 0xED0CDAED, 2, P, 0, 3, 0, 2, pages,
                             txid)
            struct.pack_into("<Q", data, o + 16 + SUM, fnv1a64(data[o + 16:o + 72]))
        struct.pack_into("<QHHI", data, 2 * P, 2, 0x10, 0, 0)

        def leaf(pid, flags, key, value):
            o = pid * P
            struct.pack_into("<QHHII", data, o, pid, 0x02, 1, 0, flags)
            struct.pack_into("<III", data, o + 20, 16, len(key), len(value))
            data[o + 32:o + 32 + len(key) + len(value)] = key + value

        for pid in range(3, pages - 1):
            leaf(pid, 1, b"n", struct.pack("<QQ", pid + 1, 0))
        leaf(pages - 1, 0, b"k", b"v")
        with open(self.p, "wb") as f:
            f.write(data)
        self.assertEqual(self.ok("check", self.p), b"ok\n")
        self.assertRegex(self.ok("info", self.p).decode(), r"nesting depth\s+10000\n")
        want = "{" + '"n":{' * levels + '"k":"v"' + "}" * (levels + 1) + "\n"
        self.assertEqual(self.ok("dump", self.p).decode(), want)
        self.assertEqual(self.ok("get", self.p, *(["n"] * levels), "k"), b"v")
        # Sized to the bottom, every level a line, the deepest first.
        du = self.ok("du", "--depth", levels, self.p).decode().splitlines()
        self.assertEqual(len(du), levels + 5)
        self.assertEqual(du[0], f"{P}\t" + "/".join(["n"] * levels))
        self.assertEqual(du[levels - 1], f"{levels * P}\tn")
        self.assertEqual(du[-1], f"{pages * P}\t{self.p}")

    def test_past_the_limit_refused_at_creation(self):
        with open(self.p, "rb") as f:
            before = f.read()
        r = ctl("mkbucket", "-p", self.p, *(["n"] * 10001))
        self.assertEqual(r.returncode, 1)
        self.assertIn("buckets nest at most 10000 levels", r.stderr.decode())
        with open(self.p, "rb") as f:
            self.assertEqual(f.read(), before)


if __name__ == "__main__":
    unittest.main()
