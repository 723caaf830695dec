"""load --any and load --jsonl: real JSON in, every value read back byte for byte."""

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


class Raw:
    """A JSON value other than a string or an object, with the text it is written as."""

    def __init__(self, text):
        self.text = text


def write(doc, indent=None, level=0):
    """The JSON text of doc (dicts, strs, Raw) and, beside it, the tree vornctl must hold:
    strings as their UTF-8, Raw values as their text exactly."""
    if isinstance(doc, Raw):
        return doc.text, doc.text.encode()
    if isinstance(doc, str):
        return json.dumps(doc), doc.encode()
    pad = "" if indent is None else "\n" + " " * (indent * (level + 1))
    end = "" if indent is None else "\n" + " " * (indent * level)
    parts, tree = [], {}
    for k, v in doc.items():
        text, held = write(v, indent, level + 1)
        parts.append(pad + json.dumps(k) + (": " if indent else ":") + text)
        tree[k.encode()] = held
    return "{" + ",".join(parts) + (end if parts else "") + "}", tree


def from_text(s):
    return bytes.fromhex(s[1:]) if s.startswith("\0") else s.encode("utf-8")


def as_bytes(obj):
    return {from_text(k): as_bytes(v) if isinstance(v, dict) else from_text(v)
            for k, v in obj.items()}


# What `npm view PACKAGE --json` writes, cut down: nested objects, arrays of strings and
# of objects, numbers, booleans and null, two-space indentation inside arrays.
NPM = """{
  "_id": "react@19.0.0",
  "name": "react",
  "description": "React is a JavaScript library for building user interfaces.",
  "dist-tags": {
    "latest": "19.0.0",
    "next": "19.1.0-canary-ef979d47-20241218"
  },
  "versions": [
    "0.0.1",
    "18.3.1",
    "19.0.0"
  ],
  "maintainers": [
    {
      "name": "fb",
      "email": "opensource+npm@fb.com"
    },
    {
      "name": "react-bot",
      "email": "react-core@meta.com"
    }
  ],
  "time": {
    "created": "2011-10-26T17:46:21.942Z",
    "19.0.0": "2024-12-05T18:10:24.607Z"
  },
  "keywords": [
    "react"
  ],
  "engines": {
    "node": ">=0.10.0"
  },
  "deprecated": null,
  "private": false,
  "license": "MIT",
  "dist": {
    "fileCount": 47,
    "unpackedSize": 250961,
    "shasum": "e4b3c1a2",
    "signatures": [
      {
        "keyid": "SHA256:jl3bwswu80PjjokCgh0o2w5c2U4LhQAE57gj9cz1kzA",
        "sig": "MEUCIQC1"
      }
    ]
  },
  "directories": {},
  "_hasShrinkwrap": false,
  "score": 0.9899,
  "downloads": 1.2e7
}
"""


class LoadAny(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vornctl-any-")
        self.n = 0

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def db(self):
        self.n += 1
        return os.path.join(self.dir, f"f{self.n}.vorn")

    def ok(self, *args, stdin=b""):
        r = ctl(*args, stdin=stdin)
        self.assertEqual(r.returncode, 0, f"{args}: {r.stderr!r}")
        return r.stdout

    def held(self, db, *path):
        return as_bytes(json.loads(self.ok("dump", db, *path)))

    def test_documents_read_back_byte_for_byte(self):
        big = {f"n{i:05d}": Raw(f"{i}.{i % 7}0e-{i % 3}") for i in range(20000)}
        big["array"] = Raw("[" + ", ".join(f'{{"i": {i}, "s": "\\u00e9{i}"}}'
                                            for i in range(20000)) + "]")
        cases = [
            ("every kind", {"s": "text", "n": Raw("42"), "t": Raw("true"), "f": Raw("false"),
                            "z": Raw("null"), "a": Raw("[]"), "o": {}}, None),
            ("numbers as written", {"a": Raw("1.50"), "b": Raw("-0"), "c": Raw("1E+2"),
                                    "d": Raw("-12.5e-3"), "e": Raw("1e400"),
                                    "f": Raw("123456789012345678901234567890"),
                                    "g": Raw("0.000000")}, None),
            ("arrays keep their spacing", {"a": Raw("[ 1 ,\n\t2 ]"),
                                           "b": Raw('[{"x": [null, [true]]}, "\\u00e9\\""]'),
                                           "c": Raw('["\\u0000zz", {}]')}, 2),
            ("nesting", {"a": {"b": {"c": {"d": Raw("[[[[]]]]"), "e": "é"}}, "n": Raw("1")}},
             4),
            ("escapes in strings", {"q": 'quo"te\\back\nline', "u": "\u00e9\U0001F600"}, None),
            ("big", big, None),
        ]
        for name, doc, indent in cases:
            text, tree = write(doc, indent)
            db = self.db()
            self.ok("load", "--any", db, stdin=text.encode())
            self.assertEqual(self.held(db), tree, name)
            # A few values through get, the raw bytes themselves.
            for k in list(tree)[:3]:
                if not isinstance(tree[k], dict):
                    self.assertEqual(self.ok("get", db, k), tree[k], (name, k))
            self.assertEqual(self.ok("check", db), b"ok\n", name)

    def test_an_npm_document_loads_into_a_bucket(self):
        db = self.db()
        self.ok("load", "--any", db, "npm", "react", stdin=NPM.encode())
        self.assertEqual(self.ok("get", db, "npm", "react", "name"), b"react")
        self.assertEqual(self.ok("get", db, "npm", "react", "dist", "fileCount"), b"47")
        self.assertEqual(self.ok("get", db, "npm", "react", "score"), b"0.9899")
        self.assertEqual(self.ok("get", db, "npm", "react", "downloads"), b"1.2e7")
        self.assertEqual(self.ok("get", db, "npm", "react", "deprecated"), b"null")
        self.assertEqual(self.ok("get", db, "npm", "react", "versions"),
                         b'[\n    "0.0.1",\n    "18.3.1",\n    "19.0.0"\n  ]')
        maint = self.ok("get", db, "npm", "react", "maintainers")
        self.assertEqual(json.loads(maint), json.loads(NPM)["maintainers"])
        self.assertEqual(self.ok("ls", db, "npm", "react", "directories"), b"")
        # Every value parses back to what the document held, in Python's reading.
        want = json.loads(NPM)
        got = json.loads(self.ok("dump", db, "npm", "react"))

        def same(w, g):
            for k, v in w.items():
                if isinstance(v, dict):
                    same(v, g[k])
                elif isinstance(v, str):
                    self.assertEqual(g[k], v, k)
                else:
                    self.assertEqual(json.loads(g[k]), v, k)

        same(want, got)
        # Without --any the same document is refused, and nothing is written.
        r = ctl("load", db, "plain", stdin=NPM.encode())
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"expected a string or an object as value", r.stderr)
        self.assertEqual(self.ok("ls", db), b"npm/\n")

    def test_faults_name_their_place_and_write_nothing(self):
        db = self.db()
        self.ok("load", db, stdin=b'{"keep":"me"}')
        cases = [
            (b'{"a":1,\n "b":01}', b"line 2, column 7: expected ',' or '}'"),
            (b'{"a":[1,]}', b"line 1, column 9: expected a value"),
            (b'{"a":tru}', b"line 1, column 6: invalid literal"),
            (b'{"a":NaN}', b"line 1, column 6: expected a value"),
            (b'{"":1}', b"key required"),
            (b'[1]', b"line 1, column 1: expected '{'"),
            (b'{"keep":{}}', b"keep is a pair, not a bucket"),
        ]
        for doc, said in cases:
            r = ctl("load", "--any", db, stdin=doc)
            self.assertEqual(r.returncode, 1, doc)
            self.assertIn(said, r.stderr, doc)
            self.assertEqual(self.held(db), {b"keep": b"me"}, doc)
        r = ctl("--hex", "load", "--any", db, stdin=b"{}")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"--hex does not go with it", r.stderr)


class LoadJsonLines(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vornctl-jsonl-")
        self.db = os.path.join(self.dir, "t.vorn")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def ok(self, *args, stdin=b""):
        r = ctl(*args, stdin=stdin)
        self.assertEqual(r.returncode, 0, f"{args}: {r.stderr!r}")
        return r.stdout

    def test_a_pair_per_line(self):
        lines = [b'{"id":"a1","n":1.50}', b"", b'  [1, 2]', b'"text"', b"3\r", b'{"id":7}']
        self.ok("load", "--jsonl", self.db, "log", stdin=b"\n".join(lines) + b"\n")
        self.assertEqual(self.ok("ls", self.db, "log"),
                         b"0000000001\n0000000003\n0000000004\n0000000005\n0000000006\n")
        self.assertEqual(self.ok("get", self.db, "log", "0000000001"), lines[0])
        self.assertEqual(self.ok("get", self.db, "log", "0000000003"), b"  [1, 2]")
        self.assertEqual(self.ok("get", self.db, "log", "0000000005"), b"3")
        # Keyed by a field: a string gives its bytes, a number its text; the later line
        # with the same key wins, as in load.
        doc = (b'{"id":"a1","v":1}\n{"v":2,"id":-2.5}\n{"id":"\\u00e9","x":{"id":"inner"}}\n'
               b'{"id":"a1","v":3}')
        self.ok("load", "--jsonl", "--key", "id", self.db, "by", "id", stdin=doc)
        self.assertEqual(self.ok("ls", self.db, "by", "id"), "-2.5\na1\n\u00e9\n".encode())
        self.assertEqual(self.ok("get", self.db, "by", "id", "a1"), b'{"id":"a1","v":3}')
        self.assertEqual(self.ok("get", self.db, "by", "id", "-2.5"), b'{"v":2,"id":-2.5}')

    def test_a_bad_line_is_named_and_nothing_is_written(self):
        self.ok("load", "--jsonl", self.db, "log", stdin=b'"first"\n')
        before = self.ok("dump", self.db)
        cases = [
            ([], b'"ok"\n{"a":}\n', b"line 2, column 6: expected a value"),
            ([], b'"ok"\n\n1 2\n', b"line 3, column 3: unexpected data after the object"),
            (["--key", "id"], b'{"id":"x"}\n[1]\n', b"line 2, column 1: not an object"),
            (["--key", "id"], b'{"id":"x"}\n{"other":1}\n', b'line 2, column 1: no field "id"'),
            (["--key", "id"], b'{"id":{"a":1}}\n', b'line 1, column 2: field "id" is an object'),
            (["--key", "id"], b'{"id":[1]}\n', b"neither a string nor a number"),
            (["--key", "id"], b'{"id":""}\n', b"key required"),
        ]
        for flags, doc, said in cases:
            r = ctl("load", "--jsonl", *flags, self.db, "log", stdin=doc)
            self.assertEqual(r.returncode, 1, doc)
            self.assertIn(said, r.stderr, doc)
            self.assertEqual(self.ok("dump", self.db), before, doc)
        for args, said in [(["load", "--jsonl", self.db], b"needs a BUCKET"),
                           (["load", "--key", "id", self.db, "b"], b"--key needs --jsonl"),
                           (["dump", "--any", self.db], b"not an option of dump")]:
            r = ctl(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(said, r.stderr, args)


if __name__ == "__main__":
    unittest.main()
