"""vornctl on the command line: each command, exit statuses, messages, locks."""

import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import unittest

VORNCTL = os.environ.get("VORNCTL", "vornctl")
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=1"))


def ctl(*args, stdin=b"", timeout=60):
    return subprocess.run([VORNCTL, *map(str, args)], input=stdin, capture_output=True,
                          timeout=timeout, env=ENV)


class CtlCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vornctl-")
        self.db = os.path.join(self.dir, "t.vorn")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def ok(self, *args, stdin=b""):
        r = ctl(*args, stdin=stdin)
        self.assertEqual(r.returncode, 0, f"{args}: {r.stderr.decode(errors='replace')}")
        self.assertEqual(r.stderr, b"", args)
        return r.stdout

    def fails(self, *args, stdin=b"", status=1):
        r = ctl(*args, stdin=stdin)
        self.assertEqual(r.returncode, status, f"{args}: {r.stdout!r} {r.stderr!r}")
        err = r.stderr.decode(errors="replace")
        if status in (1, 3):
            # One line naming the file and the cause.
            self.assertEqual(err.count("\n"), 1, err)
        return err


class Commands(CtlCase):
    def test_put_get_ls_delete(self):
        self.ok("mkbucket", self.db, "fruit")
        self.ok("put", self.db, "fruit", "apple", "red")
        self.ok("put", "-p", self.db, "fruit", "dried", "fig", "brown")
        self.ok("put", self.db, "fruit", "empty", "")
        self.assertEqual(self.ok("get", self.db, "fruit", "apple"), b"red")
        self.assertEqual(self.ok("get", self.db, "fruit", "empty"), b"")
        self.assertEqual(self.ok("ls", self.db), b"fruit/\n")
        self.assertEqual(self.ok("ls", self.db, "fruit"), b"apple\ndried/\nempty\n")
        self.assertEqual(self.ok("dump", self.db),
                         b'{"fruit":{"apple":"red","dried":{"fig":"brown"},"empty":""}}\n')
        self.assertEqual(self.ok("dump", self.db, "fruit", "dried"), b'{"fig":"brown"}\n')
        self.assertEqual(self.ok("dump", self.db, "fruit", "apple"), b'{"apple":"red"}\n')
        self.ok("delete", self.db, "fruit", "dried")
        self.ok("delete", self.db, "fruit", "apple")
        self.assertEqual(self.ok("ls", self.db, "fruit"), b"empty\n")
        self.ok("delete", self.db, "fruit")
        self.assertEqual(self.ok("ls", self.db), b"")

    def test_names_with_any_bytes(self):
        # A leading dash (after FILE every argument is a name), a slash, a quote, a line
        # feed; and through --hex bytes no shell can pass.
        self.ok("mkbucket", self.db, "-a/b\"\n")
        self.ok("put", self.db, "-a/b\"\n", "k", "v")
        self.assertEqual(self.ok("ls", self.db), b'-a/b\\"\\n/\n')
        self.ok("put", "--hex", self.db, "2d612f62220a", "00ff", "000102")
        self.assertEqual(self.ok("get", "--hex", self.db, "2d612f62220a", "00ff"), b"000102\n")
        self.assertEqual(self.ok("ls", "-hex", self.db, "2d612f62220a"), b"00ff\n6b\n")
        # Not UTF-8 (or starting with NUL): U+0000, then the bytes in hexadecimal.
        self.assertEqual(self.ok("dump", self.db),
                         b'{"-a/b\\"\\n":{"\\u000000ff":"\\u0000000102","k":"v"}}\n')

    def test_put_value_from_stdin(self):
        self.ok("mkbucket", self.db, "b")
        blob = bytes(range(256)) * 4
        self.ok("put", self.db, "b", "blob", "-", stdin=blob)
        self.assertEqual(self.ok("get", self.db, "b", "blob"), blob)
        self.ok("put", "--hex", self.db, "62", "6b", "-", stdin=b"c0ffee\n")
        self.assertEqual(self.ok("get", self.db, "b", "k"), b"\xc0\xff\xee")
        err = self.fails("put", "--hex", self.db, "62", "6b", "-", stdin=b"c0ffe")
        self.assertIn("standard input is not hexadecimal", err)
        self.assertEqual(self.ok("get", self.db, "b", "k"), b"\xc0\xff\xee")

    def test_mkbucket_parents(self):
        err = self.fails("mkbucket", self.db, "a", "b", "c", status=3)
        self.assertIn("bucket not found: a", err)
        self.assertFalse(os.path.exists(self.db), "a failed first command leaves no file")
        self.ok("mkbucket", "-p", self.db, "a", "b", "c")
        self.ok("mkbucket", "-p", self.db, "a", "b", "c")  # there already: fine with -p
        err = self.fails("mkbucket", self.db, "a", "b")
        self.assertIn("bucket already exists: a/b", err)
        self.assertEqual(self.ok("ls", self.db, "a", "b"), b"c/\n")

    def test_demo_and_info(self):
        self.ok("demo", self.db)
        self.assertEqual(self.ok("check", self.db), b"ok\n")
        err = self.fails("demo", self.db)
        self.assertIn("already exists", err)
        info = {line[:18].strip(): line[18:].strip()
                for line in self.ok("info", self.db).decode().splitlines()}
        self.assertEqual(info["pairs"], str(3000 + 7 + 7))
        self.assertEqual(info["buckets"].split()[0], "8")
        self.assertEqual(info["page size"], str(os.sysconf("SC_PAGESIZE")))
        self.assertEqual(info["unreachable pages"], "0")
        self.assertGreaterEqual(int(info["tree depth"]), 2)  # the many-keys bucket branches
        self.assertEqual(info["nesting depth"], "4")
        tree = json.loads(self.ok("dump", self.db).decode("utf-8"))
        self.assertEqual(sorted(tree), ["animals", "empty bucket", "many keys", "values"])
        self.assertEqual(len(tree["many keys"]), 3000)
        self.assertEqual(tree["animals"]["mammals"]["cats"]["big cats"]["lion"], "Panthera leo")
        self.assertEqual(tree["values"]["empty value"], "")
        self.assertIn("\n", tree["values"]["multi-line"])
        json.loads(tree["values"]["json document"])
        # Not UTF-8: written as U+0000 and the bytes in hexadecimal.
        binary = tree["values"]["binary"]
        self.assertEqual((binary[0], bytes.fromhex(binary[1:])), ("\0", bytes(range(256))))
        self.assertTrue(any(len(k) > 200 for k in tree["values"]))


class Failures(CtlCase):
    def setUp(self):
        super().setUp()
        self.ok("put", "-p", self.db, "a", "k", "v")

    def test_usage_errors(self):
        # Each names the argument and its position, then gives the one command's usage
        # (the whole list only when no command is known).
        for args, said, usage in [
            ((), "no command given", "COMMAND"),
            (("ls",), 'argument 1 ("ls"): FILE missing', "ls FILE [NAME...]"),
            (("frob", self.db), 'argument 1 ("frob"): unknown command', "COMMAND"),
            (("put", self.db, "a"), "put: too few arguments after FILE (argument 2",
             "put FILE [NAME...] KEY VALUE"),
            (("-timeout", "soon", "ls", self.db), 'argument 2 ("soon"): invalid value',
             "ls FILE"),
            (("-bogus", "ls", self.db), 'argument 1 ("-bogus"): flag provided but not defined',
             "ls FILE"),
            (("check", self.db, "extra"), 'argument 3 ("extra"): one argument too many',
             "check FILE"),
            (("get", "--hex", self.db, "zz", "00"), 'argument 4 ("zz"): not hexadecimal (--hex)',
             "get FILE"),
            (("--key-hex", "get", self.db, "a", "k"), 'argument 5 ("k"): not hexadecimal (--key-hex)',
             "get FILE"),
            (("--value-hex", "put", self.db, "a", "k", "xyz"),
             'argument 6 ("xyz"): not hexadecimal (--value-hex)', "put FILE"),
            (("delete", "--key-hex", "--prefix", "q", self.db, "a"),
             'argument 4 ("q"): not hexadecimal (--key-hex)', "delete FILE"),
            (("help", "frob"), 'argument 2 ("frob"): unknown command', "help [COMMAND]"),
        ]:
            r = ctl(*args)
            self.assertEqual(r.returncode, 2, args)
            err = r.stderr.decode()
            self.assertTrue(err.startswith("vornctl: " + said), (args, err))
            self.assertIn("Usage: vornctl [OPTIONS] " + usage, err, args)
            if usage != "COMMAND":
                self.assertNotIn("Commands:", err, args)
            self.assertEqual(r.stdout, b"", args)
        r = ctl("-h")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"Usage: vornctl", r.stdout)

    def test_missing_file_is_not_created(self):
        missing = os.path.join(self.dir, "missing.vorn")
        for cmd in [("get", missing, "a", "k"), ("dump", missing), ("ls", missing),
                    ("check", missing), ("info", missing), ("compact", missing,
                                                           missing + ".c")]:
            err = self.fails(*cmd)
            self.assertIn(missing, err)
            self.assertIn("No such file", err)
        self.assertEqual(os.listdir(self.dir), ["t.vorn"])

    def test_bad_paths(self):
        cases = [
            (("get", self.db, "a", "k", "x"), "a/k is a pair, not a bucket", 1),
            (("ls", self.db, "a", "k"), "a/k is a pair, not a bucket", 1),
            (("put", self.db, "a", "k", "x", "v"), "a/k is a pair, not a bucket", 1),
            (("get", self.db, "a", "nope"), "key not found: a/nope", 3),
            (("get", self.db, "nope"), "key not found: nope", 3),
            (("get", self.db, "zz", "k"), "bucket not found: zz", 3),
            (("ls", self.db, "zz"), "bucket not found: zz", 3),
            (("info", self.db, "a", "zz"), "bucket not found: a/zz", 3),
            (("dump", self.db, "a", "nope"), "not found: a/nope", 3),
            (("dump", self.db, "zz"), "not found: zz", 3),
            (("delete", self.db, "a", "nope"), "not found: a/nope", 3),
            (("delete", self.db, "zz"), "not found: zz", 3),
            (("put", self.db, "a", "", "v"), "a/\"\": key required", 1),
        ]
        self.ok("mkbucket", self.db, "a", "sub")
        cases += [
            (("get", self.db, "a", "sub"), "a/sub is a bucket, not a pair", 1),
            (("get", self.db, "a"), "a is a bucket, not a pair", 1),
            (("put", self.db, "a", "sub", "v"), "a/sub is a bucket, not a pair", 1),
            (("put", self.db, "a", "v"), "a is a bucket, not a pair", 1),
            (("mkbucket", self.db, "a", "k"), "a/k is a pair, not a bucket", 1),
        ]
        before = self.ok("dump", self.db)
        for args, want, status in cases:
            err = self.fails(*args, status=status)
            self.assertTrue(err.startswith(f"vornctl: {self.db}: "), err)
            self.assertIn(want, err, args)
        self.assertEqual(self.ok("dump", self.db), before)

    def test_locked_file(self):
        locked = f"vornctl: File {self.db} is locked. Make sure it's not used by another app and try again\n"
        with open(self.db, "rb") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            for args in [("put", self.db, "a", "k", "w"), ("get", self.db, "a", "k")]:
                r = ctl("-timeout", "200ms", *args)
                self.assertEqual(r.returncode, 1, args)
                self.assertEqual(r.stderr.decode(), locked)
            fcntl.flock(f, fcntl.LOCK_UN)
            # Readers share the lock; a writer waits for them.
            fcntl.flock(f, fcntl.LOCK_SH)
            self.assertEqual(self.ok("-timeout", "200ms", "get", self.db, "a", "k"), b"v")
            r = ctl("-timeout=100ms", "delete", self.db, "a")
            self.assertEqual((r.returncode, r.stderr.decode()), (1, locked))
        self.assertEqual(self.ok("get", self.db, "a", "k"), b"v")

    def test_not_a_database(self):
        junk = os.path.join(self.dir, "junk")
        with open(junk, "wb") as f:
            f.write(b"hello, not a database" * 1000)
        for cmd in ["dump", "check", "info", "ls"]:
            err = self.fails(cmd, junk, status=4 if cmd == "check" else 1)
            self.assertTrue(err.startswith(f"vornctl: {junk}: "), err)
        empty = os.path.join(self.dir, "empty")
        open(empty, "wb").close()
        self.assertIn("empty file", self.fails("dump", empty))

    def test_failed_load_changes_nothing(self):
        before = self.ok("dump", self.db)
        for doc, want in [
            (b'{"b":{"x":"1"},"a":{"k":{}}}', "a/k is a pair, not a bucket"),
            (b'{"b":{"x":"1"},\n"c":{"y":2}}', "line 2, column 10"),
            (b'{"b":{"x":"1"},"a":"v"}', "a is a bucket, not a pair"),
            (b'{"b":{"x":"\\u0000f"}}', "must be hexadecimal after it"),
            (b'{"b":{"x":"1"}', "unexpected end of input"),
        ]:
            err = self.fails("load", self.db, stdin=doc)
            self.assertIn(want, err, doc)
        self.assertEqual(self.ok("dump", self.db), before)
        self.ok("load", self.db, stdin=b'{"a":{"k":"new"},"b":{"x":"1"}}')
        self.assertEqual(self.ok("dump", self.db), b'{"a":{"k":"new"},"b":{"x":"1"}}\n')
        self.ok("load", self.db, "b", "deeper", stdin=b'{"y":"2"}')
        self.assertEqual(self.ok("dump", self.db, "b"), b'{"deeper":{"y":"2"},"x":"1"}\n')


if __name__ == "__main__":
    unittest.main()
