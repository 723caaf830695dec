"""vornctl diff: pairs of files built from trees, compared with a plain diff of those trees
made here; the exit statuses of diff and cmp."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

VORNCTL = os.environ.get("VORNCTL", "vornctl")
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=1"))


def ctl(*args, stdin=b""):
    args = [a if isinstance(a, bytes) else str(a) for a in args]
    return subprocess.run([VORNCTL, *args], input=stdin, capture_output=True, timeout=300,
                          env=ENV)


def hexdoc(tree):
    def obj(t):
        return "{" + ",".join('"' + k.hex() + '":' + (obj(v) if isinstance(v, dict) else
                                                      '"' + v.hex() + '"')
                              for k, v in sorted(t.items())) + "}"

    return obj(tree).encode()


def plain_diff(a, b, path=()):
    """(op, path, value in a, value in b) per difference, in key order; None for a bucket
    or a missing side."""
    out = []
    for k in sorted(set(a) | set(b)):
        p = path + (k,)
        if k not in b:
            out.append(("-", p, None if isinstance(a[k], dict) else a[k], None))
        elif k not in a:
            out.append(("+", p, None, None if isinstance(b[k], dict) else b[k]))
        elif isinstance(a[k], dict) and isinstance(b[k], dict):
            out += plain_diff(a[k], b[k], p)
        elif isinstance(a[k], dict) != isinstance(b[k], dict):
            out.append(("!", p, None if isinstance(a[k], dict) else a[k],
                        None if isinstance(b[k], dict) else b[k]))
        elif a[k] != b[k]:
            out.append(("~", p, a[k], b[k]))
    return out


def hex_lines(diffs, a, b):
    """The lines of `vornctl --hex diff`, made from the plain diff."""
    lines = []
    for op, p, va, vb in diffs:
        s = op + " " + "/".join(n.hex() for n in p)
        if op == "-" and va is None or op == "+" and vb is None:
            s += "/"
        if op == "~":
            s += f" ({len(va)} -> {len(vb)} bytes)"
        if op == "!":
            s += " (bucket -> pair)" if va is None else " (pair -> bucket)"
        lines.append(s)
    return lines


def from_text(s):
    return bytes.fromhex(s[1:]) if s.startswith("\0") else s.encode("utf-8")


BASE = {
    b"top": b"pair at the top",
    b"fruit": {b"apple": b"red", b"kiwi": b"green", b"dried": {b"fig": b"brown"}},
    b"empty": {},
    b"\x00\xff bin": {b"\x01\x02": b"\xff" * 10, b"k": b""},
}


def changed(**edits):
    import copy
    t = copy.deepcopy(BASE)
    for path, v in edits.items():
        names = [n.encode() for n in path.split("__")]
        d = t
        for n in names[:-1]:
            d = d[n]
        if v is DELETE:
            del d[names[-1]]
        else:
            d[names[-1]] = v
    return t


DELETE = object()

PAIRS = [
    ("equal", BASE, BASE),
    ("both empty", {}, {}),
    ("one side empty", BASE, {}),
    ("other side empty", {}, BASE),
    ("only values changed", BASE, changed(fruit__apple=b"green", top=b"", fruit__dried__fig=b"x")),
    ("a bucket became a pair", BASE, changed(fruit__dried=b"now a pair", empty=b"")),
    ("a pair became a bucket", BASE, changed(top={b"k": b"v"})),
    ("nested changes", BASE, changed(fruit__dried__date=b"dark", fruit__kiwi=DELETE,
                                     fruit__dried__more={b"a": {b"b": b"c"}})),
    ("binary names", BASE, {**BASE, b"\x00\xff bin": {b"\x01\x02": b"\xfe", b"\x00": b"z"},
                            b"\xc3": b"\x80"}),
]


class Diff(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vornctl-diff-")
        self.n = 0

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def make(self, tree):
        self.n += 1
        path = os.path.join(self.dir, f"f{self.n}.vorn")
        r = ctl("--hex", "load", path, stdin=hexdoc(tree))
        self.assertEqual(r.returncode, 0, r.stderr)
        return path

    def test_pairs_of_files_against_a_plain_diff_of_their_trees(self):
        for name, ta, tb in PAIRS:
            a, b = self.make(ta), self.make(tb)
            want = plain_diff(ta, tb)
            r = ctl("--hex", "diff", a, b)
            self.assertEqual(r.returncode, 1 if want else 0, (name, r.stderr))
            self.assertEqual(r.stdout.decode().splitlines(), hex_lines(want, ta, tb), name)
            # The JSON form, names and values in dump's form.
            r = ctl("diff", "--json", "--values", a, b)
            got = [json.loads(line) for line in r.stdout.decode().splitlines()]
            self.assertEqual(len(got), len(want), name)
            for g, (op, p, va, vb) in zip(got, want):
                self.assertEqual(g["op"], op, name)
                self.assertEqual(tuple(from_text(n) for n in g["path"]), p, name)
                if op == "~":
                    self.assertEqual(g["sizes"], [len(va), len(vb)], name)
                    self.assertEqual([from_text(v) for v in g["values"]], [va, vb], name)
                elif op == "!":
                    self.assertEqual(g["kinds"], ["bucket" if va is None else "pair",
                                                  "bucket" if vb is None else "pair"], name)
                    self.assertEqual(from_text(g["value"]), va if vb is None else vb, name)
                else:
                    v = va if op == "-" else vb
                    self.assertEqual(g["kind"], "bucket" if v is None else "pair", name)
                    if v is not None:
                        self.assertEqual(from_text(g["value"]), v, name)
            # The counts.
            r = ctl("diff", "--stat", "--json", a, b)
            counts = json.loads(r.stdout)
            self.assertEqual(counts, {"only_a": sum(d[0] == "-" for d in want),
                                      "only_b": sum(d[0] == "+" for d in want),
                                      "changed": sum(d[0] == "~" for d in want),
                                      "kind": sum(d[0] == "!" for d in want)}, name)
            self.assertEqual(r.returncode, 1 if want else 0, name)

    def test_text_lines_values_and_a_bucket_path(self):
        ta = {b"fruit": {b"apple": b"red", b"esc": b"a\x1b[2Jb", b"gone": {b"x": b"1"}},
              b"other": {b"k": b"v"}}
        tb = {b"fruit": {b"apple": b"green", b"esc": b"a\nb", b"new": b"\xff"},
              b"other": {b"k": b"w"}}
        a, b = self.make(ta), self.make(tb)
        r = ctl("diff", "--values", a, b, "fruit")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout.decode(),
                         "~ fruit/apple (3 -> 5 bytes)\n  < red\n  > green\n"
                         "~ fruit/esc (6 -> 3 bytes)\n  < a\\u001b[2Jb\n  > a\\nb\n"
                         "- fruit/gone/\n"
                         "+ fruit/new\n  > \\u0000ff\n")
        r = ctl("diff", "--stat", a, b)
        self.assertEqual(r.stdout.decode(),
                         f"1 only in {a}, 1 only in {b}, 3 changed, 0 bucket against a pair\n")
        r = ctl("--value-hex", "diff", "--values", a, b, "other")
        self.assertEqual(r.stdout, b"~ other/k (1 -> 1 bytes)\n  < 76\n  > 77\n")

    def test_exit_statuses(self):
        a, b = self.make(BASE), self.make(changed(top=b"x"))
        junk = os.path.join(self.dir, "junk.vorn")
        with open(junk, "wb") as f:
            f.write(b"not a database" * 1000)
        cases = [
            (["diff", a, a], 0, b""),
            (["diff", a, b], 1, b""),
            (["diff", a, b, "fruit"], 0, b""),
            (["diff", a], 2, b"too few arguments"),
            (["diff", "--prefix", "x", a, b], 2, b"not an option of diff"),
            (["diff", a, os.path.join(self.dir, "missing.vorn")], 2, b"No such file"),
            (["diff", a, junk], 2, b"junk.vorn"),
            (["diff", a, b, "nosuch"], 2, b"bucket not found: nosuch"),
            (["diff", a, b, "top"], 2, b"top is a pair, not a bucket"),
        ]
        for args, status, said in cases:
            r = ctl(*args)
            self.assertEqual(r.returncode, status, (args, r.stderr))
            self.assertIn(said, r.stderr, args)
        # A file another program holds: the lock's message, and trouble.
        import fcntl
        with open(b, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            r = ctl("-timeout", "100ms", "diff", a, b)
            fcntl.flock(held, fcntl.LOCK_UN)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(f"File {b} is locked".encode(), r.stderr)
        # Output that cannot be written is trouble too, not a difference.
        with open("/dev/full", "wb") as full:
            r = subprocess.run([VORNCTL, "diff", a, b], stdout=full, stderr=subprocess.PIPE,
                               env=ENV, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"writing standard output", r.stderr)

    def test_a_wide_and_deep_pair_of_files(self):
        ta = {b"b%03d" % i: {b"k%05d" % j: b"v%d" % j for j in range(300)} for i in range(30)}
        tb = {k: dict(v) for k, v in ta.items()}
        for i in range(0, 30, 3):
            tb[b"b%03d" % i][b"k%05d" % (i * 7)] = b"changed"
            del tb[b"b%03d" % i][b"k%05d" % (i * 7 + 1)]
            tb[b"b%03d" % i][b"k%05dz" % i] = b"added"
        deep_a, deep_b = {}, {}
        node_a, node_b = deep_a, deep_b
        for i in range(200):
            node_a[b"d"] = {}
            node_b[b"d"] = {}
            node_a, node_b = node_a[b"d"], node_b[b"d"]
        node_a[b"leaf"] = b"1"
        node_b[b"leaf"] = b"2"
        ta[b"deep"], tb[b"deep"] = deep_a, deep_b
        a, b = self.make(ta), self.make(tb)
        r = ctl("--hex", "diff", a, b)
        self.assertEqual(r.returncode, 1, r.stderr)
        want = hex_lines(plain_diff(ta, tb), ta, tb)
        self.assertEqual(len(want), 31)
        self.assertEqual(r.stdout.decode().splitlines(), want)


if __name__ == "__main__":
    unittest.main()
