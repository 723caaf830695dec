"""vornview on damaged files, in a real terminal: a file it cannot open is refused with
"Cannot open PATH: ..." and status 111; a file with damaged tree pages is browsed with the
damage named in the footer; nothing crashes or hangs."""

import os
import random
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

DAMAGED = "File is damaged, tree may be incomplete: "
HINT = "Press '?' for help"
TREE = """bucket big
fill big 600
bucket big/sub
fill big/sub 200
bucket small
pair small a 1
"""


def u(img, off, width):
    return int.from_bytes(img[off:off + width], "little")


def put(img, off, width, value):
    img[off:off + width] = value.to_bytes(width, "little")


class Layout:
    """Where the pages of a sound file are, read with this reader alone."""

    def __init__(self, img):
        self.page = u(img, 24, 4)
        metas = []
        for m in (0, 1):
            base = m * self.page
            metas.append((u(img, base + 64, 8), m))
        self.meta = max(metas)[1]
        base = self.meta * self.page
        self.root = u(img, base + 32, 8)
        self.pgid = u(img, base + 56, 8)
        self.pages = {}  # id -> (flags, bucket path)
        self._walk(img, self.root, "", 0)

    def _walk(self, img, pgid, bucket, depth):
        if depth > 32 or pgid in self.pages:
            return
        base = pgid * self.page
        flags, count = u(img, base + 8, 2), u(img, base + 10, 2)
        self.pages[pgid] = (flags, bucket)
        for i in range(count):
            el = base + 16 + 16 * i
            if flags & 0x01:
                self._walk(img, u(img, el + 8, 8), bucket, depth + 1)
            elif u(img, el, 4) & 0x01:
                pos, ksize = u(img, el + 4, 4), u(img, el + 8, 4)
                name = bytes(img[el + pos:el + pos + ksize]).decode("latin-1")
                sub = u(img, el + pos + ksize, 8)
                if sub:
                    self._walk(img, sub, bucket + "/" + name, 0)

    def first(self, bucket, flag):
        for pgid, (flags, b) in sorted(self.pages.items()):
            if b == bucket and flags & flag:
                return pgid
        raise AssertionError(f"no page with flag {flag} in {bucket!r}")


class DamagedFiles(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        good = os.path.join(self.dir, "good.db")
        tmuxlib.make_db(good, TREE)
        with open(good, "rb") as f:
            self.img = bytearray(f.read())
        self.lay = Layout(self.img)
        self.bad = os.path.join(self.dir, "bad.db")

    def write(self, img):
        with open(self.bad, "wb") as f:
            f.write(img)

    def refused(self, img, message):
        self.write(img)
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.bad))
            self.assertEqual(tm.wait_exit(), 111)
            self.assertIn(f"Cannot open {self.bad}: {message}", tm.capture().replace("\n", ""))
            self.assertFalse(tm.in_full_screen())

    def browsed_with_damage(self, img, reach=()):
        # reach: the keys that bring the damaged part on screen; it is told when met.
        self.write(img)
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.bad))
            if reach:
                tm.wait_for("Path: big")
                tm.send_keys(*reach)
            screen = tm.wait_for(DAMAGED)
            footer = screen.split("\n")[29]
            self.assertTrue(footer.startswith(DAMAGED), footer)
            self.assertIn("page ", footer)
            # Moving and opening what could be read works; q leaves as usual.
            tm.send_keys("Enter")
            tm.wait_for("Path: big")
            tm.send_keys("G", "g", "j", "k", "Down", "Up")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        # Reading a damaged file never writes it.
        with open(self.bad, "rb") as f:
            self.assertEqual(f.read(), bytes(img))

    def test_short_file_is_refused(self):
        self.refused(self.img[:100], "file size too small")

    def test_both_meta_pages_broken_is_refused(self):
        img = bytearray(self.img)
        for m in (0, 1):
            img[m * self.lay.page + 16] ^= 0x01  # the magic number
        self.refused(img, "invalid database")

    def test_branch_child_past_the_end_is_shown(self):
        img = bytearray(self.img)
        branch = self.lay.first("/big", 0x01)
        put(img, branch * self.lay.page + 16 + 16 + 8, 8, self.lay.pgid + 9)
        self.browsed_with_damage(img)

    def test_leaf_with_broken_flags_is_shown(self):
        img = bytearray(self.img)
        leaf = self.lay.first("/big/sub", 0x02)
        put(img, leaf * self.lay.page + 8, 2, 0x40)
        # Opening big shows sub; the cursor on it counts its members and meets the leaf.
        self.browsed_with_damage(img, reach=("Enter", "j"))

    def test_newest_state_outside_the_file_is_shown_not_written(self):
        img = bytearray(self.img)
        base = self.lay.meta * self.lay.page + 16
        newest = u(img, base + 48, 8)
        older = u(img, (1 - self.lay.meta) * self.lay.page + 16 + 48, 8)
        put(img, base + 16, 8, self.lay.pgid + 50)  # the root, past the end
        h = 0xcbf29ce484222325
        for c in img[base:base + 56]:
            h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
        put(img, base + 56, 8, h)
        self.write(img)
        want = (f"File is damaged: the newest state (transaction {newest}) lies outside the "
                f"file; showing transaction {older}; it is not written to")
        with tmuxlib.Tmux(160, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.bad))
            screen = tm.wait_for("lies outside the file")
            self.assertEqual(screen.split("\n")[29].strip(), want)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        with open(self.bad, "rb") as f:
            self.assertEqual(f.read(), bytes(img))

    def test_random_bytes_in_tree_pages_never_crash(self):
        # Each round changes a few bytes in the headers and element arrays of tree pages.
        rng = random.Random(1222)
        pages = sorted(self.lay.pages)
        with tmuxlib.Tmux(100, 30) as tm:
            for _ in range(12):
                img = bytearray(self.img)
                for _ in range(rng.randint(1, 6)):
                    pgid = rng.choice(pages)
                    img[pgid * self.lay.page + rng.randrange(8, 96)] = rng.randrange(256)
                self.write(img)
                tm.run_status(quote(VORNVIEW, self.bad))
                ended = re.compile(r"__EXIT\d+__=\d")
                # Damage met while reading, or found by the check before the first edit.
                screen = tm.wait_for(
                    lambda s: HINT in s or "File is damaged" in s or ended.search(s))
                if not ended.search(screen):
                    tm.send_keys("Enter", "G", "g", "q")
                    # A root page damaged into an empty one opens as an empty database,
                    # whose dialog takes those keys; Esc leaves it.
                    screen = tm.wait_for(
                        lambda s: ended.search(s) or "Create Root Bucket" in s)
                    if not ended.search(screen):
                        tm.send_keys("Escape")
                status = tm.wait_exit()
                self.assertIn(status, (0, 111), tm.capture())
                tm.run("clear")


if __name__ == "__main__":
    unittest.main()
