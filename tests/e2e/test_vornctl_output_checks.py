"""vornctl's output and messages: a write error is a failure, whatever wrote; a long
message keeps its cause and says how much was left out; put and mkbucket into a missing
bucket point at -p."""

import os
import shutil
import subprocess
import tempfile
import unittest

VORNCTL = os.environ.get("VORNCTL", "vornctl")
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=1"))


def ctl(*args, stdin=b"", stdout=subprocess.PIPE):
    return subprocess.run([VORNCTL, *map(str, args)], input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=120, env=ENV)


class Output(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vornctl-out-")
        self.db = os.path.join(self.dir, "t.vorn")
        r = ctl("load", self.db, stdin=b'{"fruit":{"apple":"red","kiwi":"green"},"top":"x"}')
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_a_full_disk_fails_every_output(self):
        other = os.path.join(self.dir, "o.vorn")
        shutil.copy(self.db, other)
        cases = [
            (["--help"], 1), (["--version"], 1), (["help"], 1), (["help", "get"], 1),
            (["get", "--help"], 1), (["completion", "bash"], 1), (["ls", self.db], 1),
            (["dump", self.db], 1), (["get", self.db, "fruit", "apple"], 1),
            (["info", self.db], 1), (["info", "--buckets", self.db], 1),
            (["info", self.db, "fruit"], 1), (["check", self.db], 1),
            (["delete", "--prefix", "k", self.db, "fruit"], 1),
            # diff's trouble is 2: 1 would say the files differ.
            (["diff", self.db, other], 2),
        ]
        for args, status in cases:
            with open("/dev/full", "wb") as full:
                r = ctl(*args, stdout=full)
            self.assertEqual(r.returncode, status, (args, r.stderr))
            self.assertIn(b"writing standard output: No space left on device", r.stderr, args)
        # The same commands into a pipe succeed.
        self.assertEqual(ctl("--help").returncode, 0)
        self.assertEqual(ctl("check", self.db).stdout, b"ok\n")

    def test_put_and_mkbucket_into_a_missing_bucket_hint_at_p(self):
        for args in (["put", self.db, "nosuch", "k", "v"], ["mkbucket", self.db, "nosuch", "b"]):
            r = ctl(*args)
            self.assertEqual(r.returncode, 3, args)
            self.assertIn(b"bucket not found: nosuch (-p creates missing buckets)", r.stderr)
        # A bucket that is a pair is no case for -p.
        r = ctl("put", self.db, "top", "k", "v")
        self.assertEqual(r.returncode, 1)
        self.assertNotIn(b"-p creates", r.stderr)
        self.assertEqual(ctl("put", "-p", self.db, "nosuch", "k", "v").returncode, 0)

    def test_an_empty_name_is_refused_and_named(self):
        for args, said in [(["put", self.db, "", "v"], b': "": key required'),
                           (["put", self.db, "fruit", "", "v"], b': fruit/"": key required'),
                           (["mkbucket", self.db, ""], b': "": bucket name required'),
                           (["rename", self.db, "top", ""], b"the new name is empty")]:
            r = ctl(*args)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn(said, r.stderr, args)

    def test_a_long_message_keeps_its_cause_and_counts_the_rest(self):
        r = ctl("mkbucket", "-p", self.db, *(["n"] * 10001))
        self.assertEqual(r.returncode, 1)
        line = r.stderr.decode()
        self.assertEqual(line.count("\n"), 1)
        self.assertLess(len(line.encode()), 1200)
        self.assertTrue(line.startswith(f"vornctl: {self.db}: n/n/n/"), line[:100])
        self.assertTrue(line.endswith(": buckets nest at most 10000 levels\n"), line[-100:])
        # 10,001 names and their slashes are 20,001 bytes, less the ones shown.
        self.assertRegex(line, r"n/n?/?\u2026\(19,\d{3} more bytes\)/?n?/n")


if __name__ == "__main__":
    unittest.main()
