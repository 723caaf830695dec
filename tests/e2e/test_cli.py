"""Command line, exit statuses and the terminal given back, on the real binary."""

import fcntl
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

USAGE = (
    "Usage: vornview [OPTIONS] <filename(s)>\n"
    "Options:\n"
    "  -L\tThe same as -live\n"
    "  -decode PATTERN=FORM\n"
    "    \tShow values at paths matching PATTERN as FORM (json, msgpack, cbor, protobuf,\n"
    "    \tgzip, zlib, zstd, lz4, snappy, time, int, uuid, text, hex); may be repeated\n"
    "  -live\n"
    "    \tLook at files another program holds: no lock, read-only, following commits\n"
    "  -r\tOpen every file read-only (the same as -readonly)\n"
    "  -readonly\n"
    "    \tOpen every file read-only: a shared lock, nothing written\n"
    "  -timeout duration\n"
    "    \tDB file open timeout (default 1s)\n"
    "  -undo-memory size\n"
    "    \tMemory the undo history of each file may keep (default 256M): bytes, or a\n"
    "    \tnumber with K, M or G\n"
    "  -version\n"
    "    \tPrint the program's name and version, then exit\n"
)
ALT_SCREEN_ON = b"\x1b[?1049h"


def lock_is_free(path):
    with open(path, "rb") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        fcntl.flock(f, fcntl.LOCK_UN)
        return True


def locked_message(path):
    return f"File {path} is locked. Make sure it's not used by another app and try again"


class CommandLine(unittest.TestCase):
    """Faults of the command line never reach the terminal."""

    def run_plain(self, *args):
        return subprocess.run([VORNVIEW, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=20)

    def test_version_prints_the_name_and_version_and_exits_0(self):
        for args in (["-version"], ["--version"], ["-version", "x.db"]):
            with self.subTest(args=args):
                r = self.run_plain(*args)
                self.assertEqual(r.returncode, 0)
                self.assertRegex(r.stdout.decode(), r"^vornview [0-9]+\.[0-9]+\.[0-9]+\n$")
                self.assertEqual(r.stderr, b"")

    def test_no_file_prints_the_usage_and_exits_2(self):
        for args in ([], ["-timeout", "5s"], ["--"], ["-h"], ["-help", "x.db"]):
            with self.subTest(args=args):
                r = self.run_plain(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr.decode(), USAGE)
                self.assertEqual(r.stdout, b"")

    def test_bad_option_or_duration_complains_then_prints_the_usage(self):
        with tmuxlib.temp_dir() as d:
            db = os.path.join(d, "a.db")
            cases = [
                (["-bogus", db], "option provided but not defined: -bogus\n"),
                (["-timeout", "5", db], 'invalid value "5" for option -timeout: parse error\n'),
                (["-timeout=1x", db], 'invalid value "1x" for option -timeout: parse error\n'),
                (["-timeout"], "option needs an argument: -timeout\n"),
            ]
            for args, complaint in cases:
                with self.subTest(args=args):
                    r = self.run_plain(*args)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stderr.decode(), complaint + USAGE)
            self.assertFalse(os.path.exists(db), "a refused command line must not create the file")

    def test_inside_a_terminal_nothing_is_drawn(self):
        with tmuxlib.temp_dir() as d, tmuxlib.Tmux() as tm:
            log = os.path.join(d, "pane.log")
            err = os.path.join(d, "err.txt")
            tm.record_output(log)
            tm.run_status(f"{quote(VORNVIEW)} 2>{quote(err)}")
            self.assertEqual(tm.wait_exit(), 2)
            self.assertEqual(tmuxlib.read_file(err), USAGE)
            with open(log, "rb") as f:
                self.assertNotIn(ALT_SCREEN_ON, f.read())


class Files(unittest.TestCase):
    def setUp(self):
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)

    def path(self, name):
        return os.path.join(self.dir, name)

    def junk(self, name="junk.db"):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(b"x" * 8192)
        return p

    def assert_shell_back(self, tm):
        self.assertFalse(tm.in_full_screen(), "terminal not restored")
        self.assertTrue(tm.capture().rstrip().endswith("$"), "no shell prompt")

    def start_holder(self, db):
        """A running vornview on db, holding its lock, in a tmux of its own."""
        holder = tmuxlib.Tmux()
        holder.__enter__()
        self.addCleanup(holder.__exit__, None, None, None)
        holder.run_status(quote(VORNVIEW, db))
        holder.wait_for(f"vornview: {db}")
        return holder

    def test_single_file_that_is_not_a_database_exits_111(self):
        junk = self.junk()
        with tmuxlib.Tmux() as tm:
            # Standard output stays the terminal: that is where the program draws.
            tm.run_status(quote(VORNVIEW, junk))
            self.assertEqual(tm.wait_exit(), 111)
            # The line may wrap at the pane's edge.
            said = tm.capture().replace("\n", "")
            self.assertIn(f"Cannot open {junk}: invalid database", said)
            self.assert_shell_back(tm)

    def test_first_of_two_files_not_a_database_shows_the_invalid_state_then_the_next(self):
        junk = self.junk()
        good = self.path("good.db")
        with tmuxlib.Tmux() as tm:
            tm.run_status(quote(VORNVIEW, junk, good))
            screen = tm.wait_for("Invalid DB. Press 'q' to quit, '?' for help")
            self.assertIn(f"vornview: {junk}", screen)
            tm.send_keys("q")
            tm.wait_for(f"vornview: {good}")
            self.assertTrue(tm.in_full_screen())
            tm.send_keys("Escape")  # leaves the first-bucket dialog of an empty file
            self.assertEqual(tm.wait_exit(), 0)
            self.assert_shell_back(tm)

    def test_normal_end_closes_the_file_and_exits_0(self):
        db = self.path("a.db")
        with tmuxlib.Tmux() as tm:
            tm.run_status(quote(VORNVIEW, db))
            tm.wait_for(f"vornview: {db}")
            self.assertEqual(os.stat(db).st_mode & 0o777, 0o600)
            self.assertFalse(lock_is_free(db))
            tm.send_keys("Escape")
            self.assertEqual(tm.wait_exit(), 0)
            self.assert_shell_back(tm)
            # Made by this run and left without a write: removed again.
            self.assertFalse(os.path.exists(db))

    def test_locked_file_gives_up_after_the_timeout(self):
        db = self.path("a.db")
        self.start_holder(db)
        with tmuxlib.Tmux() as tm:
            started = time.monotonic()
            tm.run_status(quote(VORNVIEW, "-timeout", "1s", db))
            self.assertEqual(tm.wait_exit(timeout=15), 1)
            waited = time.monotonic() - started
            self.assertGreaterEqual(waited, 1.0)
            self.assertLess(waited, 8.0)
            self.assertIn(locked_message(db), tm.capture().split("\n"))
            self.assert_shell_back(tm)

    def test_same_path_twice_browses_it_again(self):
        # The program's own lock is no other app's: no wait, no lock message.
        db = self.path("a.db")
        with tmuxlib.Tmux() as tm:
            tm.run_status(quote(VORNVIEW, "-timeout=200ms", db, db))
            tm.wait_for(f"vornview: {db}")
            tm.send_keys("Escape")
            tm.wait_for(f"File {db} is already open")
            tm.send_keys("Escape")
            self.assertEqual(tm.wait_exit(), 0)
            self.assertNotIn(locked_message(db), tm.capture())
            self.assert_shell_back(tm)

    def test_timeout_zero_waits_until_the_lock_is_free(self):
        db = self.path("a.db")
        holder = self.start_holder(db)
        with tmuxlib.Tmux() as tm:
            tm.run_status(quote(VORNVIEW, "-timeout", "0", db))
            # Still waiting well past the default time-out: no browser, no exit.
            with self.assertRaises(tmuxlib.TimeoutError):
                tm.wait_for(lambda s: "vornview: " in s or re.search(r"__EXIT\d+__=\d", s), timeout=2.5)
            holder.send_keys("Escape")
            self.assertEqual(holder.wait_exit(), 0)
            tm.wait_for(f"vornview: {db}", timeout=10)
            tm.send_keys("Escape")
            self.assertEqual(tm.wait_exit(), 0)
            self.assert_shell_back(tm)


if __name__ == "__main__":
    unittest.main()
