"""vornctl's commands for scripts: rename, delete by prefix and range, info of buckets,
help, exit statuses, and the locks readers and writers take."""

import fcntl
import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

VORNCTL = os.environ.get("VORNCTL", "vornctl")
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=1"))


def ctl(*args, stdin=b"", timeout=60):
    args = [a if isinstance(a, bytes) else str(a) for a in args]
    return subprocess.run([VORNCTL, *args], input=stdin, capture_output=True,
                          timeout=timeout, env=ENV)


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vornctl-cmd-")
        self.db = os.path.join(self.dir, "t.vorn")
        doc = (b'{"top":"pair","b":{"a1":"1","a2":"2","b1":"3","b2":{"x":"4"},"c":"5",'
               b'"\\u000000ff":"6"},"other":{"k":"v"}}')
        self.ok("load", self.db, stdin=doc)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def ok(self, *args, stdin=b""):
        r = ctl(*args, stdin=stdin)
        self.assertEqual(r.returncode, 0, f"{args}: {r.stderr!r}")
        return r.stdout

    def fails(self, status, *args):
        r = ctl(*args)
        self.assertEqual(r.returncode, status, f"{args}: {r.stdout!r} {r.stderr!r}")
        return r.stderr.decode()

    def dump(self):
        return self.ok("--hex", "dump", self.db)


class Rename(Case):
    def test_renames_pairs_and_buckets_with_their_subtree(self):
        cases = [
            (("b", "a1", "z1"), "b", b'{"\\u000000ff":"6","a2":"2","b1":"3","b2":{"x":"4"},'
                                     b'"c":"5","z1":"1"}'),
            (("b", "b2", "bb"), "b", b'{"\\u000000ff":"6","a1":"1","a2":"2","b1":"3",'
                                     b'"bb":{"x":"4"},"c":"5"}'),
            (("top", "root pair"), None, None),
            (("other", "another"), None, None),
            (("--key-hex", "b", "00ff", "6e6f77"), "b",
             b'{"a1":"1","a2":"2","b1":"3","b2":{"x":"4"},"c":"5","now":"6"}'),
        ]
        for args, bucket, want in cases:
            self.setUp()
            flags = [a for a in args if a.startswith("--")]
            names = [a for a in args if not a.startswith("--")]
            self.ok(*flags, "rename", self.db, *names)
            if bucket:
                self.assertEqual(self.ok("dump", self.db, bucket), want + b"\n", args)
            self.assertEqual(self.ok("check", self.db), b"ok\n")
        # The renamed top-level items keep what they held.
        self.assertEqual(self.ok("ls", self.db), b"b/\nother/\ntop\n")
        self.ok("rename", self.db, "top", "root pair")
        self.ok("rename", self.db, "other", "another")
        self.assertEqual(self.ok("ls", self.db), b"another/\nb/\nroot pair\n")
        self.assertEqual(self.ok("get", self.db, "root pair"), b"pair")
        self.assertEqual(self.ok("get", self.db, "another", "k"), b"v")

    def test_refuses_a_taken_name_and_a_missing_item(self):
        before = self.dump()
        for status, args, said in [
            (1, ("b", "a1", "a2"), "name taken: b/a2"),
            (1, ("b", "a1", "b2"), "name taken: b/b2"),
            (1, ("b", "b2", "a1"), "name taken: b/a1"),
            (1, ("b", "a1", "a1"), "name taken: b/a1"),
            (1, ("top", "b"), "name taken: b"),
            (1, ("b", "a1", ""), "the new name is empty"),
            (3, ("b", "nope", "x"), "not found: b/nope"),
            (3, ("zz", "a1", "x"), "bucket not found: zz"),
        ]:
            err = self.fails(status, "rename", self.db, *args)
            self.assertEqual(err, f"vornctl: {self.db}: {said}\n", args)
        self.assertEqual(self.dump(), before)

    def test_deep_buckets_rename_without_recursion(self):
        path = ["n"] * 300
        self.ok("mkbucket", "-p", self.db, *path)
        self.ok("put", self.db, *path, "k", "deep")
        self.ok("rename", self.db, "n", "m")
        self.assertEqual(self.ok("get", self.db, "m", *path[1:], "k"), b"deep")
        self.assertEqual(self.ok("check", self.db), b"ok\n")


class DeleteItems(Case):
    def test_prefix_and_range_tables(self):
        rest = lambda *keep: sorted(keep)  # noqa: E731
        everything = ["a1", "a2", "b1", "b2/", "c", "\\u0000\\xff"]
        cases = [
            (("--prefix", "a"), 2, rest("b1", "b2/", "c", "\\u0000\\xff")),
            (("--prefix", "b"), 2, rest("a1", "a2", "c", "\\u0000\\xff")),  # b2 with its subtree
            (("--prefix", "zz"), 0, everything),
            (("--prefix", "a1x"), 0, everything),
            (("--prefix", ""), 6, []),
            (("--key-hex", "--prefix", "00"), 1, rest("a1", "a2", "b1", "b2/", "c")),
            (("--range", "a2", "c"), 3, rest("a1", "c", "\\u0000\\xff")),  # half-open
            (("--range", "a1", "a1"), 0, everything),  # empty
            (("--range", "c", "a"), 0, everything),    # from past to: empty
            (("--range", "", "b"), 3, rest("b1", "b2/", "c")),  # NUL-leading key sorts first
            (("--key-hex", "--range", "61", "ff"), 5, ["\\u0000\\xff"]),
        ]
        for args, count, left in cases:
            self.setUp()
            want = f"{count} item{'' if count == 1 else 's'} deleted\n".encode()
            self.assertEqual(self.ok("delete", *args, self.db, "b"), want, args)
            listing = self.ok("ls", self.db, "b").decode().splitlines()
            self.assertEqual(sorted(listing), sorted(left), args)
            self.assertEqual(self.ok("get", self.db, "other", "k"), b"v", args)
            self.assertEqual(self.ok("check", self.db), b"ok\n", args)

    def test_a_missing_bucket_changes_nothing(self):
        before = self.dump()
        err = self.fails(3, "delete", "--prefix", "a", self.db, "zz")
        self.assertIn("bucket not found: zz", err)
        err = self.fails(3, "delete", "--range", "a", "b", self.db, "b", "nope")
        self.assertIn("bucket not found: b/nope", err)
        err = self.fails(1, "delete", "--prefix", "a", self.db, "top")
        self.assertIn("top is a pair, not a bucket", err)
        self.assertEqual(self.dump(), before)

    def test_one_transaction_for_many_items(self):
        doc = b"{" + b",".join(b'"k%05d":"v"' % i for i in range(5000)) + b"}"
        self.ok("load", self.db, "many", stdin=doc)
        self.assertEqual(self.ok("delete", "--range", "k01000", "k04000", self.db, "many"),
                         b"3000 items deleted\n")
        listing = self.ok("ls", self.db, "many").splitlines()
        self.assertEqual(len(listing), 2000)
        self.assertEqual((listing[999], listing[1000]), (b"k00999", b"k04000"))


class Info(Case):
    def test_one_bucket_and_the_table_of_buckets(self):
        rows = {line[:18].strip(): line[18:].strip()
                for line in self.ok("info", self.db, "b").decode().splitlines()}
        self.assertEqual(rows["bucket"], "b")
        self.assertEqual(rows["pairs"], "6 (5 in the bucket itself)")
        self.assertEqual(rows["buckets"], "1 nested (1 in the bucket itself)")
        self.assertEqual(rows["nesting depth"], "1")
        self.assertEqual(rows["key bytes"], str(2 + 2 + 2 + 2 + 1 + 2 + 1))
        self.assertEqual(rows["value bytes"], "6")
        table = self.ok("info", "--buckets", self.db).decode().splitlines()
        self.assertEqual(table[0].split(), ["pairs", "buckets", "key", "bytes", "value", "bytes",
                                            "bucket"])
        self.assertEqual([r.split() for r in table[1:]],
                         [["5", "1", "11", "5", "b"], ["1", "0", "1", "1", "b/b2"],
                          ["1", "0", "1", "1", "other"]])
        self.assertIn("bucket not found: b/x", self.fails(3, "info", self.db, "b", "x"))


class Help(unittest.TestCase):
    COMMANDS = ["dump", "load", "get", "put", "delete", "rename", "mkbucket", "ls", "check",
                "info", "compact", "demo", "help"]

    def test_every_command_has_its_help(self):
        general = ctl("--help")
        self.assertEqual(general.returncode, 0)
        for name in self.COMMANDS:
            self.assertIn(b"\n  " + name.encode() + b" ", general.stdout, name)
            for args in [(name, "--help"), ("help", name), ("-h", name)]:
                r = ctl(*args)
                self.assertEqual(r.returncode, 0, args)
                self.assertTrue(r.stdout.startswith(b"Usage: vornctl [OPTIONS] " +
                                                    name.encode()), (args, r.stdout))
                self.assertNotIn(b"Commands:", r.stdout, args)
        # The version is the project's, the one vornview prints too.
        top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with open(os.path.join(top, "CMakeLists.txt")) as f:
            version = re.search(r"project\(vornview VERSION (\S+)", f.read()).group(1)
        r = ctl("--version")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode(), f"vornctl {version}\n")


class Locks(Case):
    LOCKED = "vornctl: File {} is locked. Make sure it's not used by another app and try again\n"

    def test_readers_share_the_file_and_a_writer_is_refused(self):
        # A dump into a pipe nobody reads holds its shared lock while it waits to write.
        doc = b"{" + b",".join(b'"k%06d":"%s"' % (i, b"v" * 100) for i in range(20000)) + b"}"
        self.ok("load", self.db, "big", stdin=doc)
        before = self.dump()
        reader = subprocess.Popen([VORNCTL, "dump", self.db], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=ENV)
        try:
            deadline = time.monotonic() + 30
            while True:  # until the reader holds its lock: a writer is then refused
                r = ctl("-timeout", "100ms", "mkbucket", "-p", self.db, "b")  # changes nothing
                if r.returncode != 0 or time.monotonic() > deadline:
                    break
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(r.stderr.decode(), self.LOCKED.format(self.db))
            for args in [("get", self.db, "other", "k"), ("ls", self.db, "b"),
                         ("info", self.db, "b"), ("check", self.db)]:
                r = ctl("-timeout", "100ms", *args)
                self.assertEqual(r.returncode, 0, (args, r.stderr))
            r = ctl("-timeout", "100ms", "rename", self.db, "b", "a1", "q")
            self.assertEqual(r.stderr.decode(), self.LOCKED.format(self.db))
        finally:
            out, _ = reader.communicate(timeout=120)
        self.assertEqual(reader.returncode, 0)
        self.assertIn(b'"k019999":"', out)
        self.assertEqual(self.dump(), before)

    def test_waiting_without_limit_is_said_on_a_terminal(self):
        with open(self.db, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            master, slave = pty.openpty()
            p = subprocess.Popen([VORNCTL, "-timeout", "0", "get", self.db, "other", "k"],
                                 stdout=subprocess.PIPE, stderr=slave, env=ENV)
            os.close(slave)
            said = b""
            deadline = time.monotonic() + 30
            while b"waiting" not in said and time.monotonic() < deadline:
                if select.select([master], [], [], 0.5)[0]:
                    said += os.read(master, 1024)
            self.assertEqual(p.poll(), None, "still waiting")
            fcntl.flock(held, fcntl.LOCK_UN)
            out, _ = p.communicate(timeout=30)
            os.close(master)
        self.assertIn(f"vornctl: waiting for the lock on {self.db}".encode(), said)
        self.assertEqual((p.returncode, out), (0, b"v"))
        # Not on a pipe: scripts get no chatter.
        with open(self.db, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            p = subprocess.Popen([VORNCTL, "-timeout", "0", "get", self.db, "other", "k"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
            time.sleep(0.3)  # a moment to complain, if it would
            fcntl.flock(held, fcntl.LOCK_UN)
            out, err = p.communicate(timeout=30)
        self.assertEqual((p.returncode, out, err), (0, b"v", b""))

    def test_a_read_only_file_is_read(self):
        os.chmod(self.db, 0o444)
        try:
            self.assertEqual(self.ok("get", self.db, "other", "k"), b"v")
            self.assertEqual(self.ok("check", self.db), b"ok\n")
            if os.geteuid() != 0:  # root may write it all the same
                self.assertIn("Permission denied", self.fails(1, "put", self.db, "a", "b"))
        finally:
            os.chmod(self.db, 0o644)


class HexOptions(Case):
    def test_key_and_value_hex_apply_to_their_arguments_only(self):
        self.ok("--key-hex", "put", self.db, "b", "00ff01", "text value")
        self.ok("--value-hex", "put", self.db, "b", "k2", "c0ffee")
        self.ok("--key-hex", "--value-hex", "put", self.db, "b", "6b33", "-", stdin=b"0a0b\n")
        self.ok("put", "--hex", self.db, "62", "6b34", "00")
        for args, want in [
            (("--key-hex", "get", self.db, "b", "00ff01"), b"text value"),
            (("get", self.db, "b", "k2"), b"\xc0\xff\xee"),
            (("--value-hex", "get", self.db, "b", "k2"), b"c0ffee\n"),
            (("--hex", "get", self.db, "62", "6b33"), b"0a0b\n"),
            (("get", self.db, "b", "k4"), b"\x00"),
            (("--key-hex", "get", self.db, "top"), None),  # "top" is no hex: usage error
        ]:
            r = ctl(*args)
            if want is None:
                self.assertEqual(r.returncode, 2, args)
                continue
            self.assertEqual((r.returncode, r.stdout), (0, want), (args, r.stderr))
        # ls: --key-hex shows the keys of pairs in hex, bucket names as text.
        self.assertEqual(self.ok("--key-hex", "ls", self.db, "b").decode().splitlines(),
                         ["00ff", "00ff01", "6131", "6132", "6231", "b2/", "63", "6b32",
                          "6b33", "6b34"])
        self.assertEqual(self.ok("--key-hex", "ls", self.db), b"b/\nother/\n746f70\n")


class Load(Case):
    def test_a_failed_load_into_a_new_file_leaves_no_file(self):
        new = os.path.join(self.dir, "new.vorn")
        doc = b"{" + b",".join(b'"k%05d":"%s"' % (i, b"v" * 200) for i in range(3000))
        r = ctl("load", new, stdin=doc + b',"bad":1}')
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"expected a string or an object as value", r.stderr)
        self.assertFalse(os.path.exists(new))
        self.ok("load", new, stdin=doc + b"}")
        self.assertEqual(len(self.ok("ls", new).splitlines()), 3000)


class ProgressLine(Case):
    def test_forced_shown_by_default_only_on_a_terminal_silenced_by_quiet(self):
        copy = os.path.join(self.dir, "copy.vorn")
        loaded = os.path.join(self.dir, "loaded.vorn")
        doc = self.ok("dump", self.db)
        for args, stdin, what in [(("dump", self.db), b"", "dump"),
                                  (("compact", self.db, copy), b"", "compact"),
                                  (("load", loaded), doc, "load")]:
            r = ctl("--progress", *args, stdin=stdin)
            self.assertEqual(r.returncode, 0, r.stderr)
            last = r.stderr.decode().splitlines()[-1]
            self.assertRegex(last, rf"^vornctl: {what}: 8 pairs, [0-9.]+ MiB, [0-9.]+ s$")
            os.path.exists(copy) and os.remove(copy)
            os.path.exists(loaded) and os.remove(loaded)
            for flags in [(), ("--quiet", "--progress")]:
                r = ctl(*flags, *args, stdin=stdin)
                self.assertEqual((r.returncode, r.stderr), (0, b""), (flags, args))
                os.path.exists(copy) and os.remove(copy)
                os.path.exists(loaded) and os.remove(loaded)
        # The data on standard output is the same with the line on standard error.
        self.assertEqual(ctl("--progress", "dump", self.db).stdout, doc)


class ControlsInMessages(Case):
    def test_file_names_and_names_are_escaped_on_stderr(self):
        evil = os.path.join(self.dir.encode(), b"x\x1b[2J\x9b\xc2\x9b.vorn")
        r = ctl("get", evil, "a", "k")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"x\\u001b[2J\\x9b\\u009b.vorn: No such file", r.stderr)
        for raw in [b"\x1b", b"\x9b"]:
            self.assertNotIn(raw, r.stderr)
        err = self.fails(3, "get", self.db, "b", "k\x7f\u0085")
        self.assertEqual(err, f"vornctl: {self.db}: key not found: b/k\\u007f\\u0085\n")


if __name__ == "__main__":
    unittest.main()
