"""Safe editing on the real binary: read-only files, no silent overwrite, dialogs that
stay visible on a shrinking terminal, the lock wait, and values edited in an editor."""

import fcntl
import hashlib
import os
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"
TREE = """bucket users
pair users 1 alice
pair users 10 bob
bucket users/old
"""
READ_ONLY = "The file is read-only: nothing was changed."


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class SafeEditing(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "t.db")
        tmuxlib.make_db(self.db, TREE)

    def open(self, tm, *args):
        tm.run_status(quote(VORNVIEW, *args))
        return tm.wait_for(HINT)

    def quit(self, tm):
        tm.send_keys("q")
        self.assertEqual(tm.wait_exit(), 0)

    def test_read_only_files_refuse_every_writing_key(self):
        ro = os.path.join(self.dir, "ro.db")
        tmuxlib.make_db(ro, TREE)
        os.chmod(ro, 0o444)
        for args in ([ro], ["-readonly", self.db], ["-r", self.db]):
            path = args[-1]
            before = digest(path)
            with tmuxlib.Tmux(100, 30) as tm:
                screen = self.open(tm, *args)
                self.assertIn(f"vornview: {path} (read-only)", screen)
                tm.send_keys("Enter", "j", "j")  # users open, cursor on the pair 1
                tm.wait_for("Key: 1")
                for key in ["e", "r", "p", "P", "b", "B", "D", "E"]:
                    tm.send_keys(key)
                    tm.wait_for(READ_ONLY)
                    tm.send_keys("z", "Z")  # nothing takes them as text
                # Enter and l on the pair show its value, q goes back to the tree.
                for key in ["Enter", "l"]:
                    tm.send_keys(key)
                    tm.wait_for("t: form")
                    tm.send_keys("q")
                    tm.wait_for("Key: 1")
                tm.send_keys("k", "r")
                tm.wait_for(READ_ONLY)
                self.quit(tm)
            self.assertEqual(digest(path), before, args)

    def test_two_read_only_browsers_at_once(self):
        with tmuxlib.Tmux(100, 30) as one, tmuxlib.Tmux(100, 30) as two:
            self.open(one, "-readonly", self.db)
            self.open(two, "-r", "-timeout", "1s", self.db)
            self.quit(two)
            self.quit(one)

    def test_vornctl_beside_browsers(self):
        ctl = tmuxlib.VORNCTL
        with tmuxlib.Tmux(100, 30) as tm:
            self.open(tm, "-readonly", self.db)
            # Readers run beside a read-only browser.
            got = subprocess.run([ctl, "-timeout", "2s", "get", self.db, "users", "10"],
                                 capture_output=True)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(got.stdout.rstrip(b"\n"), b"bob")
            dumped = subprocess.run([ctl, "-timeout", "2s", "dump", self.db], capture_output=True)
            self.assertEqual(dumped.returncode, 0, dumped.stderr)
            # A writer gets through: the read-only browser holds its lock only while it
            # opens the file, and then reads it as a live one.
            for i in range(20):
                put = subprocess.run([ctl, "-timeout", "200ms", "put", self.db, "users",
                                      "2", "eve%d" % i], capture_output=True, text=True)
                self.assertEqual(put.returncode, 0, put.stderr)
            self.quit(tm)
        got = subprocess.run([ctl, "get", self.db, "users", "2"], capture_output=True)
        self.assertEqual(got.stdout.rstrip(b"\n"), b"eve19")
        with tmuxlib.Tmux(100, 30) as tm:
            self.open(tm, self.db)  # a browser that may write: a writer is refused too
            put = subprocess.run([ctl, "-timeout", "200ms", "put", self.db, "users", "2", "eve"],
                                 capture_output=True, text=True)
            self.assertEqual(put.returncode, 1)
            self.assertIn(f"File {self.db} is locked.", put.stderr)
            self.quit(tm)

    def test_rename_onto_an_existing_key_changes_nothing(self):
        with tmuxlib.Tmux(100, 30) as tm:
            self.open(tm, self.db)
            tm.send_keys("Enter", "j", "j")
            tm.wait_for("Key: 1")
            tm.send_keys("r")
            tm.wait_for("Rename Key '1' to:")
            tm.type("0")
            tm.send_keys("Enter")
            tm.wait_for("Error occurred updating Pair: key '10' exists")
            tm.send_keys("p")
            tm.wait_for("New Pair: users → ")
            tm.type("10")
            tm.send_keys("Enter")
            tm.wait_for("Key '10' already exists in users: nothing was changed")
            self.quit(tm)
        self.assertEqual(
            tmuxlib.dump_db(self.db).splitlines(),
            ["bucket users", "pair users 1 alice", "pair users 10 bob", "bucket users/old"])

    def test_export_onto_an_existing_file_asks_first(self):
        out = os.path.join(self.dir, "out.txt")
        with open(out, "w") as f:
            f.write("keep me")
        with tmuxlib.Tmux(120, 30) as tm:
            self.open(tm, self.db)
            tm.send_keys("Enter", "j", "j")
            tm.wait_for("Key: 1")
            for answer, want in (("n", "keep me"), ("y", "alice\n")):
                tm.send_keys("x")
                tm.wait_for("Export value of '1' to:")
                tm.type(out)
                tm.send_keys("Enter")
                # The middle of a long path gives way; the question stays inside the frame.
                tm.wait_for("out.txt' exists. Overwrite? (y/n)|")
                tm.send_keys(answer)
                tm.wait_for("Nothing exported" if answer == "n" else "Value exported to file: ")
                self.assertEqual(tmuxlib.read_file(out), want)
            self.quit(tm)

    def test_a_dialog_on_a_shrinking_terminal_never_takes_keys_unseen(self):
        with tmuxlib.Tmux(100, 30) as tm:
            self.open(tm, self.db)
            tm.send_keys("Enter", "j", "j")
            tm.wait_for("Key: 1")
            tm.send_keys("e")
            tm.wait_for("Input new value for '1'")
            tm.resize(50, 12)
            tm.wait_for(lambda s: "Input new" in s and "alice" in s)
            tm.type("X")
            tm.wait_for("aliceX")
            tm.resize(10, 3)
            tm.wait_for("Terminal")
            tm.type("jj")
            tm.send_keys("Enter")
            tm.resize(100, 30)
            screen = tm.wait_for(lambda s: "Input new value for '1'" in s and "aliceX" in s)
            self.assertNotIn("aliceXjj", screen)
            tm.send_keys("Escape")
            tm.wait_gone("Input new value")
            self.quit(tm)
        self.assertIn("pair users 1 alice", tmuxlib.dump_db(self.db).splitlines())

    def test_lock_wait_says_so_and_esc_gives_up(self):
        with open(self.db, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            with tmuxlib.Tmux(140, 20) as tm:
                tm.run_status(quote(VORNVIEW, "-timeout", "0", self.db))
                tm.wait_for(f"Waiting for {self.db}, locked by another program… (Esc to give up)")
                tm.send_keys("Escape")
                self.assertEqual(tm.wait_exit(), 1)
                self.assertIn(f"File {self.db} is locked.", tm.capture())

    def test_a_mistyped_name_leaves_nothing_behind(self):
        typo = os.path.join(self.dir, "t.bd")
        with tmuxlib.Tmux(100, 30) as tm:
            tm.run_status(quote(VORNVIEW, typo))
            tm.wait_for("Create Root Bucket")
            tm.send_keys("Escape")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertFalse(os.path.exists(typo))

    def test_value_edited_in_the_users_editor(self):
        editor = os.path.join(self.dir, "ed.sh")
        with open(editor, "w") as f:
            f.write('#!/bin/sh\nprintf \'{"name": "Zo\\303\\253"}\' > "$1"\n')
        os.chmod(editor, stat.S_IRWXU)
        with tmuxlib.Tmux(100, 30, env={"VISUAL": editor}) as tm:
            self.open(tm, self.db)
            tm.send_keys("Enter", "j", "j")
            tm.wait_for("Key: 1")
            tm.send_keys("E")
            tm.wait_for("Pair updated!")
            tm.wait_for('1: {"name": "Zoë"}')
            self.quit(tm)
        self.assertIn("pair users 1 " + '{"name":\\s"Zo\\xc3\\xab"}',
                      tmuxlib.dump_db(self.db).splitlines())


if __name__ == "__main__":
    unittest.main()
