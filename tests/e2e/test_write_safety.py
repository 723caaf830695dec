"""Exports never reach the open database or a file that is not a regular one, and are
written whole; a file made for a missing name goes at exit only while it is still ours;
the damage note wins over the read-only note."""

import hashlib
import os
import shutil
import stat
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402
from tmuxlib import VORNCTL, VORNVIEW, quote  # noqa: E402

HINT = "Press '?' for help"
TREE = "bucket b\npair b k value\n"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_ok(test, path):
    r = subprocess.run([VORNCTL, "check", path], capture_output=True, timeout=60)
    test.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class WriteSafety(unittest.TestCase):
    def setUp(self):
        tmuxlib.require(tmuxlib.have_mkdb(), "e2e_mkdb not built")
        self._dir = tmuxlib.temp_dir()
        self.dir = self._dir.__enter__()
        self.addCleanup(self._dir.__exit__, None, None, None)
        self.db = os.path.join(self.dir, "d.vorn")
        tmuxlib.make_db(self.db, TREE)

    def open_on_pair(self, tm, *args):
        tm.run_status(quote(VORNVIEW, *args))
        tm.wait_for(HINT)
        tm.send_keys("Enter", "j")
        tm.wait_for("Key: k")

    def export(self, tm, key, target):
        tm.send_keys(key)
        tm.wait_for("Export value of 'k' to:" if key == "x" else "Export JSON of 'k' to:")
        tm.type(target)
        tm.send_keys("Enter")

    def quit(self, tm):
        tm.send_keys("q")
        self.assertEqual(tm.wait_exit(), 0)

    def test_exports_onto_the_open_database_are_refused_by_every_name(self):
        os.link(self.db, os.path.join(self.dir, "hard.vorn"))
        os.symlink("d.vorn", os.path.join(self.dir, "soft.vorn"))
        before = digest(self.db)
        names = [self.db, os.path.join(self.dir, ".", "d.vorn"),
                 os.path.join(self.dir, "hard.vorn"), os.path.join(self.dir, "soft.vorn")]
        for mode in ([], ["-r"]):
            with tmuxlib.Tmux(220, 30) as tm:
                self.open_on_pair(tm, *mode, self.db)
                for name in names:
                    for key in ("x", "X"):
                        self.export(tm, key, name)
                        screen = tm.wait_for("that is the open database " + self.db)
                        self.assertNotIn("Overwrite?", screen)
                self.quit(tm)
            self.assertEqual(digest(self.db), before, mode)
        self.assertTrue(os.path.islink(os.path.join(self.dir, "soft.vorn")))
        check_ok(self, self.db)

    def test_files_that_are_not_regular_are_refused_and_nothing_blocks(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        fifo_read = os.path.join(self.dir, "fifo-read")
        os.mkfifo(fifo_read)
        # A reader that is there, and one that leaves at once: neither gets a byte.
        reader = os.open(fifo_read, os.O_RDONLY | os.O_NONBLOCK)
        folder = os.path.join(self.dir, "folder")
        os.mkdir(folder)
        cases = [(fifo, "a FIFO"), (fifo_read, "a FIFO"), (folder, "a folder")]
        full = os.path.join(self.dir, "full")
        try:
            os.mknod(full, stat.S_IFCHR | 0o666, os.makedev(1, 7))
            cases.append((full, "a device"))
        except PermissionError:
            pass
        before = sorted(os.listdir(self.dir))
        with tmuxlib.Tmux(200, 30) as tm:
            self.open_on_pair(tm, self.db)
            for target, kind in cases:
                for key in ("x", "X"):
                    self.export(tm, key, target)
                    tm.wait_for(f"{target} is {kind}: nothing written")
            self.quit(tm)
        self.assertEqual(os.read(reader, 100), b"")
        os.close(reader)
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        for target, kind in cases:
            mode = os.lstat(target).st_mode
            self.assertFalse(stat.S_ISREG(mode), target)
        self.assertEqual(os.listdir(folder), [])
        check_ok(self, self.db)

    def test_a_symlink_stays_and_its_target_is_replaced_whole(self):
        real = os.path.join(self.dir, "real.txt")
        with open(real, "w") as f:
            f.write("old text that is longer than the value")
        link = os.path.join(self.dir, "link.txt")
        os.symlink("real.txt", link)
        with tmuxlib.Tmux(200, 30) as tm:
            self.open_on_pair(tm, self.db)
            self.export(tm, "x", link)
            # Too wide for the frame: the middle of the question gives way.
            tm.wait_for(f"'{link}' is a symlink to")
            tm.wait_for("real.txt', which exists. Overwrite it? (y/n)|")
            tm.send_keys("y")
            tm.wait_for("Value exported to file: " + link)
            self.quit(tm)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(tmuxlib.read_file(real), "value\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["d.vorn", "link.txt", "real.txt"])

    def test_a_read_only_folder_is_refused_or_written_whole(self):
        folder = os.path.join(self.dir, "ro")
        os.mkdir(folder)
        target = os.path.join(folder, "out.txt")
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        with tmuxlib.Tmux(200, 30) as tm:
            self.open_on_pair(tm, self.db)
            self.export(tm, "x", target)
            screen = tm.wait_for(lambda s: "Value exported to file" in s or
                                 "Error Exporting to file" in s)
            self.quit(tm)
        if "Error Exporting" in screen:
            self.assertEqual(os.listdir(folder), [])  # root may write it all the same
        else:
            self.assertEqual(os.listdir(folder), ["out.txt"])
            self.assertEqual(tmuxlib.read_file(target), "value\n")

    def test_a_database_moved_onto_a_made_name_is_not_removed_at_exit(self):
        made = os.path.join(self.dir, "new.vorn")
        with tmuxlib.Tmux(120, 30) as tm:
            tm.run_status(quote(VORNVIEW, made))
            tm.wait_for("Create Root Bucket")
            self.assertTrue(os.path.exists(made))
            # Another program puts a database in its place meanwhile.
            os.replace(self.db, made)
            tm.send_keys("Escape")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertTrue(os.path.exists(made))
        self.assertEqual(tmuxlib.dump_db(made), "bucket b\npair b k value\n")
        check_ok(self, made)

    def test_an_unwritten_made_file_still_goes_at_exit(self):
        made = os.path.join(self.dir, "typo.vorn")
        with tmuxlib.Tmux(120, 30) as tm:
            tm.run_status(quote(VORNVIEW, made))
            tm.wait_for("Create Root Bucket")
            tm.send_keys("Escape")
            self.assertEqual(tm.wait_exit(), 0)
        self.assertFalse(os.path.exists(made))

    def test_leftovers_of_dead_writers_are_removed_when_the_file_is_opened(self):
        dead = 4194303  # above any pid the system hands out here
        gone = [f".d.vorn.load-{dead}", f".d.vorn.new-{dead}-3", f".d.vorn.compact-{dead}"]
        kept = [f".d.vorn.load-{os.getpid()}", f".other.vorn.load-{dead}", ".d.vorn.load-x"]
        for name in gone + kept:
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(b"partial")
        with tmuxlib.Tmux(200, 30) as tm:
            tm.run_status(quote(VORNVIEW, self.db))
            tm.wait_for("and 2 more, partial files left by a process that no longer runs")
            self.quit(tm)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["d.vorn"] + kept))
        check_ok(self, self.db)

    def test_the_damage_note_wins_over_the_read_only_note(self):
        # One commit after the layout, then the file cut short: the newest state lies
        # outside it and the older one is empty.
        cut = os.path.join(self.dir, "cut.vorn")
        r = subprocess.run([VORNCTL, "load", cut], input=b'{"b":{"k":"' + b"x" * 20000 + b'"}}',
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        P = os.sysconf("SC_PAGE_SIZE")
        os.truncate(cut, 4 * P)
        os.chmod(cut, 0o444)
        for args in ([cut], ["-r", cut]):
            with tmuxlib.Tmux(200, 30) as tm:
                tm.run_status(quote(VORNVIEW, *args))
                screen = tm.wait_for("File is damaged: the newest state (transaction 2) lies "
                                     "outside the file")
                self.assertNotIn("The file is read-only: nothing was changed.", screen)
                tm.send_keys("b")
                screen = tm.wait_for("File is damaged")
                self.assertNotIn("The file is read-only", screen)
                tm.send_keys("Escape")
                tm.send_keys("q")
                tm.wait_exit()


if __name__ == "__main__":
    unittest.main()
