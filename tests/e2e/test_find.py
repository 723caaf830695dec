"""Search, jumps and the value view on the real binary, on a file large enough that a
search is still running when Esc stops it."""

import os
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"


def program_pid(db):
    """The pid of the vornview process browsing db (not the shell that started it)."""
    exe = os.path.realpath(VORNVIEW)
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{d}/exe") != exe:
                continue
            with open(f"/proc/{d}/cmdline", "rb") as f:
                if db.encode() in f.read().split(b"\0"):
                    return int(d)
        except OSError:
            continue
    return None


class Throttle:
    """Holds a process stopped most of the time, so that a search of any length in any
    build lasts long enough to be seen and cancelled: wall time passes, the program's
    work barely does."""

    def __init__(self, pid, run=0.002, stop=0.1):
        self.pid, self.run, self.stop = pid, run, stop
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def _loop(self):
        try:
            while not self.done.is_set():
                os.kill(self.pid, signal.SIGSTOP)
                time.sleep(self.stop)
                os.kill(self.pid, signal.SIGCONT)
                time.sleep(self.run)
        except ProcessLookupError:
            pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()
        try:
            os.kill(self.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass


class Find(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        cls._dir = tmuxlib.temp_dir()
        cls.dir = cls._dir.__enter__()
        cls.db = os.path.join(cls.dir, "big.db")
        tmuxlib.make_db(cls.db, "bucket big\nfill big 2000000\n"
                        "pair docs user {\"name\":\"Zo\\xc3\\xab\",\"tags\":[\"a\",\"b\"]}\n")

    @classmethod
    def tearDownClass(cls):
        cls._dir.__exit__(None, None, None)

    def test_a_long_search_shows_progress_and_esc_stops_it(self):
        with tmuxlib.Tmux(100, 30) as tm:
            # Under a shell of its own, so that the pane's shell does not see the stops.
            tm.run_status("sh -c " + quote(quote(VORNVIEW, self.db) + "; exit $?"))
            tm.wait_for(HINT)
            pid = program_pid(self.db)
            self.assertIsNotNone(pid)
            tm.send_keys("/")
            tm.type("no such key anywhere")
            tm.wait_for("/no such key anywhere")
            with Throttle(pid):
                tm.send_keys("Enter")
                tm.wait_for("items looked at (Esc cancels)", timeout=60)
                tm.send_keys("Escape")
                tm.wait_for("Search cancelled", timeout=30)
            # The program still answers: Esc only stopped the search.
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)

    def test_jump_and_search_find_items_in_collapsed_buckets_and_the_value_is_viewed(self):
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for(HINT)
            tm.send_keys(":")
            tm.type("big/key1000000x")
            tm.send_keys("Enter")
            tm.wait_for("went to the next")
            tm.wait_for("Key: key1000001")
            tm.send_keys(":")
            tm.type("docs/user")
            tm.send_keys("Enter")
            tm.wait_for("Key: user")
            tm.send_keys("v")
            # Fails by time-out unless the pretty-printed lines are all drawn.
            tm.wait_for(
                lambda s: "JSON" in s and '  "name": "Zo\u00eb",' in s and '    "b"' in s)
            tm.send_keys("t")
            tm.wait_for("text \u00b7")
            tm.send_keys("t")
            tm.wait_for("00000000  7b 22 6e 61")
            tm.send_keys("q")
            tm.wait_for("Key: user")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
