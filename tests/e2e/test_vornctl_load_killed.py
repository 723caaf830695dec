"""vornctl load into a new file, killed at random moments: the name holds nothing or the
whole input, never a prefix; what a killed load leaves under its hidden name is removed,
and said so, by the next command that writes or checks the name."""

import glob
import json
import os
import random
import signal
import subprocess
import tempfile
import time
import unittest

VORNCTL = os.environ.get("VORNCTL", "vornctl")
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:exitcode=90",
           UBSAN_OPTIONS="halt_on_error=1:exitcode=91")
PAIRS = 200000


def ctl(*args, stdin=b""):
    return subprocess.run([VORNCTL, *map(str, args)], input=stdin, capture_output=True,
                          timeout=300, env=ENV)


class LoadKilled(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        cls.dir = cls._tmp.name
        doc = {"big": {f"k{i:08d}": f"value {i:08d} " + "x" * 40 for i in range(PAIRS)}}
        cls.input = os.path.join(cls.dir, "in.json")
        with open(cls.input, "w") as f:
            json.dump(doc, f)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def hidden(self, name):
        return glob.glob(os.path.join(self.dir, "." + name + ".*"))

    def assert_nothing_or_whole(self, path):
        if not os.path.exists(path):
            return False
        r = ctl("check", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = ctl("ls", path, "big")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), PAIRS)
        return True

    def test_killed_loads_leave_nothing_or_everything(self):
        rng = random.Random(29)
        whole = nothing = 0
        # How long a whole load takes here, to aim the kills inside it.
        path = os.path.join(self.dir, "timed.vorn")
        start = time.monotonic()
        with open(self.input, "rb") as f:
            self.assertEqual(subprocess.run([VORNCTL, "load", path], stdin=f, env=ENV,
                                            timeout=300).returncode, 0)
        took = time.monotonic() - start
        self.assertTrue(self.assert_nothing_or_whole(path))
        for i, sig in enumerate([signal.SIGKILL, signal.SIGTERM, signal.SIGINT] * 4):
            name = f"new{i}.vorn"
            path = os.path.join(self.dir, name)
            with open(self.input, "rb") as f:
                p = subprocess.Popen([VORNCTL, "load", path], stdin=f, env=ENV,
                                     stderr=subprocess.DEVNULL)
                time.sleep(rng.uniform(0.0, took * 1.1))
                p.send_signal(sig)
                p.wait(timeout=60)
            if self.assert_nothing_or_whole(path):
                whole += 1
            else:
                nothing += 1
            left = self.hidden(name)
            if sig != signal.SIGKILL or p.returncode == 0:
                # Caught, or done before the signal: nothing stays behind.
                self.assertEqual(left, [], sig)
            elif left:
                # The next command of that name removes what the killed one left, and says so.
                r = ctl("check", path)
                self.assertIn("a partial file left by a process that no longer runs",
                              r.stderr.decode())
                self.assertEqual(self.hidden(name), [])
        self.assertGreater(whole + nothing, 0)
        print(f"{whole} whole, {nothing} absent")

    def test_a_load_that_fails_leaves_no_file(self):
        path = os.path.join(self.dir, "bad.vorn")
        r = ctl("load", path, stdin=b'{"a":{"k":"v"}, "b": nonsense')
        self.assertNotEqual(r.returncode, 0)
        self.assertFalse(os.path.exists(path))
        self.assertEqual(self.hidden("bad.vorn"), [])


if __name__ == "__main__":
    unittest.main()
