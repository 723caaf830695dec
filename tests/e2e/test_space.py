"""Where the bytes go: the space screen on the real binary while it sizes a large file
(redrawn at a new size, stopped by Esc, going on when opened again), and vornctl du
against vornctl info on the same file."""

import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNCTL, VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=1"))


def ctl(*args):
    r = subprocess.run([VORNCTL, *map(str, args)], capture_output=True, timeout=120, env=ENV)
    if r.returncode != 0:
        raise AssertionError(f"vornctl {args}: {r.returncode} {r.stderr!r}")
    return r.stdout.decode()


class SpaceScreen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        cls._dir = tmuxlib.temp_dir()
        cls.dir = cls._dir.__enter__()
        cls.db = os.path.join(cls.dir, "big.db")
        tmuxlib.make_db(cls.db, "bucket a\npair a x 1\nbucket big\nfill big 2000000\n"
                        "bucket big/inner\npair big/inner k v\n")

    @classmethod
    def tearDownClass(cls):
        cls._dir.__exit__(None, None, None)

    def test_sizing_redraws_at_a_new_size_esc_stops_it_and_it_goes_on_later(self):
        # A few pages between keys: the walk of this file lasts long enough to be seen.
        with tmuxlib.Tmux(100, 30, env={"VORNVIEW_SIZING_STEP_PAGES": "2"}) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for(HINT)
            tm.send_keys("S")
            progress = re.compile(r"^sizing\u2026 (\d+) % of pages \(Esc stops\)", re.M)
            first = int(progress.search(tm.wait_for(lambda s: progress.search(s))).group(1))
            tm.wait_for("--- /a ")
            # Redrawn at the new size while it sizes: the footer on the new last row.
            tm.resize(120, 40)
            screen = tm.wait_for(lambda s: len(s.split("\n")) >= 40
                                 and progress.search(s.split("\n")[39]))
            self.assertIn("--- /a ", screen)
            tm.send_keys("h")
            tm.wait_for("file size ")
            tm.wait_for(lambda s: re.search(r"\+ +[\d.]+% \[.*\] big/", s))
            tm.send_keys("Escape")
            stopped = re.compile(r"Sizing stopped at (\d+) % of pages")
            screen = tm.wait_for(lambda s: stopped.search(s))
            at = int(stopped.search(screen).group(1))
            self.assertGreaterEqual(at, first)
            self.assertLess(at, 100)
            # Stopped, it stays stopped: the figure does not move.
            tm.send_keys("j")
            self.assertIn(f"Sizing stopped at {at} % of pages", tm.wait_for("Sizing stopped"))
            # Back in the tree, and opened again: the walk goes on from where it stood.
            tm.send_keys("q")
            tm.wait_for(HINT)
            tm.send_keys("S")
            screen = tm.wait_for(lambda s: progress.search(s))
            self.assertGreaterEqual(int(progress.search(screen).group(1)), at)
            tm.send_keys("q")
            tm.wait_for(HINT)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(timeout=30), 0)

    def test_a_walk_to_its_end_shows_what_du_shows(self):
        # Before the browser takes the file's lock.
        du = ctl("du", "-h", self.db, "big").splitlines()
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for(HINT)
            tm.send_keys("j", "S")
            screen = tm.wait_for("order: size", timeout=60)
            self.assertIn("--- /big ", screen)
            # "73 MiB<TAB>big" shown as "  73 MiB ... 2000000 pairs"
            pairs = [ln for ln in du if "(2000000 pairs)" in ln]
            self.assertEqual(len(pairs), 1, du)
            size = pairs[0].split("\t")[0]
            self.assertRegex(screen, r"\n *" + re.escape(size) + r"  +\d+\.\d% \[.*\] 2000000 pairs")
            tm.send_keys("q")
            tm.wait_for(HINT)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(timeout=30), 0)


class AsciiBars(unittest.TestCase):
    def test_a_locale_that_is_not_utf8_gets_bars_of_hashes(self):
        with tmuxlib.temp_dir() as d:
            db = os.path.join(d, "small.db")
            tmuxlib.make_db(db, "bucket a\nfill a 300\nbucket b\npair b k v\n")
            with tmuxlib.Tmux(100, 30, env={"LANG": "C", "LC_ALL": "C"}) as tm:
                tm.run_status(quote(VORNVIEW, db))
                tm.wait_for(HINT)
                tm.send_keys("S")
                screen = tm.wait_for("order: size")
                self.assertRegex(screen, r"100\.0% \[##########\] 300 pairs")
                for block in "\u2588\u2589\u258a\u258b\u258c\u258d\u258e\u258f":
                    self.assertNotIn(block, screen)
                tm.send_keys("q")
                tm.wait_for(HINT)
                tm.send_keys("q")
                self.assertEqual(tm.wait_exit(), 0)


class Du(unittest.TestCase):
    def setUp(self):
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.vorn")
        tmuxlib.make_db(self.db, "bucket gone\nfill gone 20000\n"
                        "bucket kept\nfill kept 3000\nbucket kept/inner\nfill kept/inner 500\n"
                        "bucket kept/small\npair kept/small s 1\nbucket empty\n")
        ctl("delete", self.db, "gone")  # leaves free pages behind
        ctl("put", self.db, "top1", "v")
        ctl("put", self.db, "top2", "w")

    def info(self):
        fig = {}
        for line in ctl("info", self.db).splitlines():
            m = re.match(r"(\S.*?\S)\s{2,}(\d+)", line)
            if m:
                fig[m.group(1)] = int(m.group(2))
        return fig

    def test_the_totals_agree_with_info(self):
        d = json.loads(ctl("du", "--json", self.db))
        fig = self.info()
        P = fig["page size"]
        self.assertEqual(d["pageSize"], P)
        self.assertEqual(d["fileSize"], fig["file size"])
        self.assertEqual(d["fileSize"], os.path.getsize(self.db))
        tree_pages = fig["branch pages"] + fig["leaf pages"] + fig["overflow pages"]
        self.assertEqual(d["tree"], tree_pages * P)
        self.assertEqual(d["free"] + d["pending"], fig["free pages"] * P)
        self.assertGreater(d["free"], 0)
        self.assertEqual(d["freelist"], fig["free list pages"] * P)
        self.assertEqual(d["meta"], 2 * P)
        self.assertEqual(d["unreachable"], fig["unreachable pages"] * P)
        self.assertEqual(d["fileSize"] - d["tail"], fig["high-water mark"] * P)
        top = d["buckets"][0]
        self.assertEqual(top["path"], [])
        self.assertEqual(top["bytes"], d["tree"])
        self.assertEqual(top["allPairs"], fig["pairs"])
        self.assertEqual(top["buckets"], fig["buckets"])
        self.assertEqual(top["pairs"], 2)  # the top level's own pairs
        # A paged bucket's bytes are the page bytes info counts under it.
        kept = next(b for b in d["buckets"] if b["path"] == ["kept"])
        m = re.search(r"page bytes\s+(\d+)", ctl("info", self.db, "kept"))
        self.assertEqual(kept["bytes"], int(m.group(1)))

    def test_text_lines_add_up_and_sort_and_depth_choose_them(self):
        lines = [ln.split("\t") for ln in ctl("du", self.db).splitlines()]
        *rows, (total, name) = lines
        self.assertEqual(name, self.db)
        self.assertEqual(sum(int(n) for n, _ in rows), int(total))
        self.assertEqual([w for _, w in rows][:3], ["empty", "kept", "(2 pairs)"])
        by_size = [w for _, w in (ln.split("\t") for ln in ctl("du", "--sort", "size", self.db).splitlines())]
        self.assertEqual(by_size[:2], ["kept", "empty"])
        deep = [w for _, w in (ln.split("\t") for ln in ctl("du", "--depth", "2", self.db).splitlines())]
        # The deepest first, as du lists folders.
        self.assertLess(deep.index("kept/inner"), deep.index("kept"))
        self.assertIn("kept/small", deep)
        # A bucket named: its rows, then its total, which the JSON gives too.
        kept = [ln.split("\t") for ln in ctl("du", self.db, "kept").splitlines()]
        self.assertEqual(kept[-1][1], "kept")
        self.assertEqual(sum(int(n) for n, _ in kept[:-1]), int(kept[-1][0]))
        js = json.loads(ctl("du", "--json", "--depth", "0", self.db, "kept"))
        self.assertEqual([b["path"] for b in js["buckets"]], [["kept"]])
        self.assertEqual(js["buckets"][0]["bytes"], int(kept[-1][0]))
        human = ctl("du", "-h", self.db).splitlines()[-1]
        self.assertRegex(human, r"^[\d.]+ (B|KiB|MiB)\t")
        # --help is still the help; a missing bucket has its own status.
        self.assertIn("--depth N", ctl("du", "--help"))
        r = subprocess.run([VORNCTL, "du", self.db, "nope"], capture_output=True, env=ENV)
        self.assertEqual(r.returncode, 3, r.stderr)


if __name__ == "__main__":
    unittest.main()
