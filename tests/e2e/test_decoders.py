"""Value decoders on the real binaries: vornctl get --decode and dump --decode, the config
file and its decoder commands, and vornview's details pane, -decode and value view, on
values made by Python's msgpack and cbor2 packages and the gzip tool."""

import os
import subprocess
import sys
import unittest

try:
    import cbor2
    import msgpack
except ImportError:
    # The encoders are Debian's python3-* packages; a python3 earlier on PATH may lack them.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and \
            os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNCTL, VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"
PERSON = {"name": "Ann", "tags": [1, 2]}
PERSON_TEXT = '{\n  "name": "Ann",\n  "tags": [\n    1,\n    2\n  ]\n}'


class Decoders(unittest.TestCase):
    def setUp(self):
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.vorn")
        self.config_home = os.path.join(self.dir, "config")
        os.makedirs(os.path.join(self.config_home, "vornview"))
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        gz = subprocess.run(["gzip", "-c"], input=msgpack.packb(PERSON), capture_output=True,
                            check=True).stdout
        values = [
            ("users", "ann", msgpack.packb(PERSON)),
            ("users", "bob", cbor2.dumps([cbor2.CBORTag(1, 1700000000), None])),
            ("users", "zipped", gz),
            ("notes", "plain", b"just words"),
            ("notes", "upper", b"shout this"),
        ]
        for bucket, key, value in values:
            self.ctl("put", "-p", self.db, bucket, key, "-", stdin=value)

    def ctl(self, *args, stdin=b"", status=0):
        r = subprocess.run([VORNCTL, *args], input=stdin, capture_output=True, env=self.env,
                           timeout=60)
        self.assertEqual(r.returncode, status, f"{args}: {r.stderr!r}")
        return r

    def config(self, text):
        with open(os.path.join(self.config_home, "vornview", "config"), "w") as f:
            f.write(text)

    def test_get_decode_shows_the_default_form(self):
        cases = [
            (("users", "ann"), PERSON_TEXT),
            (("users", "bob"), "[\n  1(1700000000),\n  null\n]"),
            (("users", "zipped"), PERSON_TEXT),
            (("notes", "plain"), "just words"),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                out = self.ctl("get", "--decode", self.db, *path).stdout.decode()
                self.assertEqual(out, text + "\n")
        # A form named: that form, or status 1.
        r = self.ctl("get", "--decode=hex", self.db, "notes", "plain")
        self.assertTrue(r.stdout.startswith(b"00000000  6a 75 73 74"), r.stdout)
        r = self.ctl("get", "--decode=cbor", self.db, "users", "ann", status=1)
        self.assertIn(b"the value is not CBOR", r.stderr)
        r = self.ctl("get", "--decode=yaml", self.db, "users", "ann", status=2)
        self.assertIn(b'unknown form "yaml"', r.stderr)
        # The raw bytes are unchanged without the flag.
        self.assertEqual(self.ctl("get", self.db, "users", "ann").stdout, msgpack.packb(PERSON))

    def test_dump_decode_is_one_block_per_pair_and_says_it_is_not_lossless(self):
        out = self.ctl("dump", "--decode", self.db, "users").stdout.decode()
        blocks = out.split("\n\n")
        self.assertEqual(blocks[0], "users/ann (MessagePack)\n" + PERSON_TEXT)
        self.assertEqual(blocks[1], "users/bob (CBOR)\n[\n  1(1700000000),\n  null\n]")
        self.assertEqual(blocks[2], "users/zipped (gzip \u2192 MessagePack)\n" + PERSON_TEXT)
        whole = self.ctl("dump", "--decode", self.db).stdout.decode()
        self.assertIn("notes/plain (text)\njust words\n\n", whole)
        self.assertIn(out, whole)
        helptext = self.ctl("help", "dump").stdout.decode()
        self.assertIn("Not a lossless form", helptext)
        self.assertIn("Not a lossless form", self.ctl("help", "get").stdout.decode())

    def test_config_rules_and_commands(self):
        self.config('[[decoder]]\npath = "notes/upper"\ncommand = "tr a-z A-Z"\n\n'
                    '[[decoder]]\npath = "notes/*"\nform = "hex"\n\n'
                    '[[decoder]]\npath = "users/ann"\ncommand = "sleep 20"\ntimeout = "300ms"\n\n'
                    '[[decoder]]\npath = "users/bob"\ncommand = "no-such-decoder-x"\n')
        self.assertEqual(self.ctl("get", "--decode", self.db, "notes", "upper").stdout,
                         b"SHOUT THIS\n")
        self.assertTrue(self.ctl("get", "--decode", self.db, "notes", "plain").stdout
                        .startswith(b"00000000  6a 75"))
        # A command that hangs is stopped; the default form shows, the failure is named.
        r = self.ctl("get", "--decode", self.db, "users", "ann")
        self.assertEqual(r.stdout.decode(), PERSON_TEXT + "\n")
        self.assertIn(b"sleep: timed out after 300ms", r.stderr)
        r = self.ctl("get", "--decode", self.db, "users", "bob")
        self.assertIn(b"command not found: no-such-decoder-x", r.stderr)
        out = self.ctl("dump", "--decode", self.db, "notes").stdout.decode()
        self.assertIn("notes/upper (tr)\nSHOUT THIS\n", out)

    def test_a_malformed_config_is_named_and_not_used(self):
        self.config('[[decoder]]\npath = "notes/*"\nform = "yaml"\n')
        r = self.ctl("get", "--decode", self.db, "notes", "plain")
        self.assertEqual(r.stdout, b"just words\n")
        self.assertIn(b"config:3:8: unknown form \"yaml\" (the config file is not used)",
                      r.stderr)

    def view(self, tm, *args):
        tm.run_status("XDG_CONFIG_HOME=" + quote(self.config_home) + " " +
                      quote(VORNVIEW, *args, self.db))
        return tm.wait_for(HINT)

    def test_details_pane_shows_the_decoded_form(self):
        with tmuxlib.Tmux(width=120, height=30) as tm:
            self.view(tm)
            tm.send_keys("j")  # users, below notes
            tm.send_keys("Enter")
            tm.send_keys("j")
            screen = tm.wait_for(lambda s: "Form: MessagePack" in s)
            self.assertIn('Value: {', screen)
            self.assertIn('"name": "Ann",', screen)
            tm.send_keys("j")
            tm.wait_for(lambda s: "Form: CBOR" in s and "1(1700000000)," in s)
            tm.send_keys("j")
            tm.wait_for("Form: gzip \u2192 MessagePack")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)

    def test_decode_option_and_a_malformed_config_at_start(self):
        self.config('[[decoder]]\npath = "users/*"\nform = "json"\nextra = 1\n')
        with tmuxlib.Tmux(width=120, height=30) as tm:
            tm.run_status("XDG_CONFIG_HOME=" + quote(self.config_home) + " " +
                          quote(VORNVIEW, "-decode", "users/ann=hex", self.db))
            tm.wait_for("Config file not used: ")
            tm.wait_for("config:4:9: unknown key \"extra\" in a decoder")
            tm.send_keys("j", "Enter", "j")
            screen = tm.wait_for("Path: users \u2192 ann")
            self.assertIn("Value: ", screen)
            self.assertNotIn("Form: MessagePack", screen)
            tm.send_keys("j")
            tm.wait_for("Form: CBOR")
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)
        with tmuxlib.Tmux(width=120, height=30) as tm:
            tm.run_status(quote(VORNVIEW, "-decode", "users", self.db))
            tm.wait_for("--decode wants PATTERN=FORM")
            self.assertEqual(tm.wait_exit(), 2)

    def test_value_view_names_the_form_cycles_and_runs_commands(self):
        self.config('[[decoder]]\npath = "notes/upper"\ncommand = "tr a-z A-Z"\n\n'
                    '[[decoder]]\npath = "notes/plain"\ncommand = "sleep 20"\ntimeout = "300ms"\n')
        with tmuxlib.Tmux(width=120, height=30) as tm:
            self.view(tm)
            tm.send_keys("j", "Enter", "j", "v")  # users → ann
            tm.wait_for("users \u2192 ann \u00b7 MessagePack")
            tm.wait_for('  "name": "Ann",')
            tm.send_keys("t")
            tm.wait_for(lambda s: s.splitlines()[-1].startswith("text \u00b7"))
            tm.send_keys("t")
            tm.wait_for("00000000  82 a4 6e 61 6d 65")
            tm.send_keys("t")
            tm.wait_for("users \u2192 ann \u00b7 MessagePack")
            tm.send_keys("q")
            tm.wait_for(HINT)
            # A decoder command: its text replaces the default form when it answers.
            tm.send_keys("g", "Enter", "j", "j", "v")  # notes → upper
            tm.wait_for("notes \u2192 upper \u00b7 tr")
            tm.wait_for("SHOUT THIS")
            tm.send_keys("q")
            tm.wait_for(HINT)
            # One that hangs is stopped at its time limit, and says so over the text.
            tm.send_keys("k", "v")  # notes → plain
            tm.wait_for("sleep: timed out after 300ms")
            self.assertIn("just words", tm.capture())
            tm.send_keys("q")
            tm.wait_for(HINT)
            tm.send_keys("q")
            self.assertEqual(tm.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
