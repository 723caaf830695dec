"""Drive the real binaries inside a private tmux server.

Every Tmux instance starts its own detached server on a socket of its own
(tmux -L), with a fixed window size and a plain shell in the pane. Commands are
typed into that shell, so after a program ends the shell prompt shows again and
its exit status can be read back. The server is killed when the context ends,
also when a test fails.

    with tmuxlib.Tmux(width=100, height=30) as tm:
        tm.run_status(f"{tmuxlib.VORNVIEW} {path}")
        tm.wait_for("Press '?' for help")
        tm.send_keys("q")
        assert tm.wait_exit() == 0

Files: temp_dir() makes a scratch folder; make_db(path, text) builds a database
from lines such as "bucket a/b" and "pair a/b key value" (see mkdb.cpp);
dump_db(path) reads one back as text.
"""

import contextlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

VORNVIEW = os.environ.get("VORNVIEW", "vornview")
VORNCTL = os.environ.get("VORNCTL", "vornctl")
BUILD_DIR = os.environ.get("VORN_BUILD_DIR", "")
VORN_MKDB = os.environ.get("VORN_MKDB") or os.path.join(BUILD_DIR, "tests", "e2e_mkdb")

PROMPT = "$ "


class TimeoutError(AssertionError):
    """wait_for gave up; the message carries the last screen for the test log."""


def quote(*parts):
    """Join arguments into one shell-safe command line."""
    return " ".join(shlex.quote(str(p)) for p in parts)


class Tmux:
    def __init__(self, width=100, height=30, cwd=None, env=None):
        self.width = width
        self.height = height
        self.socket = "vorn-e2e-" + uuid.uuid4().hex[:12]
        self.target = "main:0.0"
        self._runs = 0
        self._started = False
        self._cwd = cwd
        self._env = env or {}
        self._conf = os.path.join(tempfile.gettempdir(), self.socket + ".conf")

    # -- lifetime ---------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.kill()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            # Leave the last screen in the test log: it is usually the explanation.
            with contextlib.suppress(Exception):
                sys.stderr.write("---- last screen ----\n" + self.capture() + "\n----\n")
        self.kill()
        return False

    def _tmux(self, *args, check=True):
        return subprocess.run(
            ["tmux", "-L", self.socket, "-f", self._conf, *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            check=check,
        )

    def start(self):
        # Read when the server starts, so it holds for the first pane already.
        with open(self._conf, "w") as f:
            f.write(
                'set -g default-terminal "tmux-256color"\n'
                "set -g escape-time 0\n"
                "set -g status off\n"
                "set -g remain-on-exit off\n"
            )
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", "/tmp"),
            "TERM": "tmux-256color",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "PS1": PROMPT,
            # Sanitizer builds: a leak report at exit must not change the status we check.
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0"),
        }
        env.update(self._env)
        env_args = [f"{k}={v}" for k, v in env.items()]
        shell = "env -i " + quote(*env_args) + " bash --norc --noprofile"
        args = ["new-session", "-d", "-s", "main", "-x", str(self.width), "-y", str(self.height)]
        if self._cwd:
            args += ["-c", str(self._cwd)]
        # The server must know the size before the session exists, and keep it fixed.
        self._tmux(*args, shell)
        self._started = True
        # Fixed size from here on (resize-window also switches to manual sizing).
        self.resize(self.width, self.height)
        self.wait_for(lambda s: s.rstrip().endswith(PROMPT.rstrip()), timeout=10)

    def kill(self):
        if self._started:
            self._started = False
            sock = self._tmux("display-message", "-p", "#{socket_path}", check=False).stdout.strip()
            self._tmux("kill-server", check=False)
            # The server leaves its socket file behind.
            if sock and os.path.basename(sock) == self.socket:
                with contextlib.suppress(OSError):
                    os.unlink(sock)
        with contextlib.suppress(OSError):
            os.unlink(self._conf)

    # -- input ------------------------------------------------------------

    def send_keys(self, *keys):
        """Send tmux key names ("Enter", "Escape", "C-z", "Up") or literal text.

        A key that tmux knows by name is sent as that key; anything else is typed
        literally, character by character."""
        for k in keys:
            if _is_key_name(k):
                self._tmux("send-keys", "-t", self.target, k)
            else:
                self._tmux("send-keys", "-t", self.target, "-l", k)

    def type(self, text):
        """Type text literally, whatever it looks like."""
        self._tmux("send-keys", "-t", self.target, "-l", text)

    def run(self, command):
        """Type a shell command and Enter."""
        self.type(command)
        self._tmux("send-keys", "-t", self.target, "Enter")

    def run_status(self, command):
        """Run a shell command and arrange for its exit status to show afterwards."""
        self._runs += 1
        self._marker = f"__EXIT{self._runs}__"
        self.run(f'{command}; echo "{self._marker}=$?"')

    def wait_exit(self, timeout=10):
        """Wait until the command of the last run_status ends; answer its exit status."""
        pat = re.compile(re.escape(self._marker) + r"=(\d+)")
        screen = self.wait_for(lambda s: pat.search(s), timeout=timeout)
        return int(pat.search(screen).group(1))

    def resize(self, width, height):
        self.width, self.height = width, height
        self._tmux("resize-window", "-t", "main", "-x", str(width), "-y", str(height), check=False)

    # -- output -----------------------------------------------------------

    def capture(self, history=False):
        """The pane's text, one line per row, trailing blanks cut."""
        args = ["capture-pane", "-p", "-t", self.target]
        if history:
            args += ["-S", "-"]
        return self._tmux(*args).stdout

    def lines(self):
        out = self.capture().split("\n")
        return (out + [""] * self.height)[: self.height]

    def pane(self, fmt):
        """One tmux format value of the pane, e.g. "#{alternate_on}"."""
        return self._tmux("display-message", "-p", "-t", self.target, fmt).stdout.strip()

    def record_output(self, path):
        """Append every byte the pane's programs write to path, from now on."""
        self._tmux("pipe-pane", "-o", "-t", self.target, "cat >> " + shlex.quote(str(path)))

    def stop_recording(self):
        self._tmux("pipe-pane", "-t", self.target)

    def in_full_screen(self):
        return self.pane("#{alternate_on}") == "1"

    def wait_for(self, what, timeout=10, interval=0.05, history=False):
        """Poll the screen until it contains the text `what`, or until the predicate
        `what(screen)` is true. Answers the screen that matched."""
        pred = (lambda s: what in s) if isinstance(what, str) else what
        deadline = time.monotonic() + timeout
        screen = ""
        while True:
            screen = self.capture(history=history)
            if pred(screen):
                return screen
            if time.monotonic() >= deadline:
                raise TimeoutError(f"timed out after {timeout}s waiting for {what!r}; screen:\n{screen}")
            time.sleep(interval)

    def wait_gone(self, text, timeout=10):
        return self.wait_for(lambda s: text not in s, timeout=timeout)


_KEY_NAMES = {
    "Enter", "Escape", "Tab", "BTab", "BSpace", "Space", "Up", "Down", "Left", "Right",
    "Home", "End", "PageUp", "PageDown", "PPage", "NPage", "DC", "IC",
}


def _is_key_name(k):
    if k in _KEY_NAMES or re.fullmatch(r"F\d{1,2}", k):
        return True
    return re.fullmatch(r"(C-|M-|S-)+.", k) is not None or re.fullmatch(r"(C-|M-)+\w+", k) is not None


# -- files ------------------------------------------------------------------


@contextlib.contextmanager
def temp_dir():
    """A scratch folder, removed afterwards."""
    d = tempfile.mkdtemp(prefix="vorn-e2e-")
    try:
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)


def have_mkdb():
    return os.path.isfile(VORN_MKDB) and os.access(VORN_MKDB, os.X_OK)


def make_db(path, description=""):
    """Build a database at path from a description (one command per line):

        bucket a/b              create bucket a and inside it b (parents too)
        pair a/b key value      store key=value in bucket a/b

    Names, keys and values may use escapes \\xNN, \\\\, \\/ and \\s (a blank);
    "-" alone as a value stands for the empty value."""
    r = subprocess.run([VORN_MKDB, str(path)], input=description.encode(), capture_output=True)
    if r.returncode != 0:
        raise AssertionError(f"e2e_mkdb failed ({r.returncode}): {r.stderr.decode(errors='replace')}")


def dump_db(path):
    """The tree of a database file as text: "bucket PATH" and "pair PATH KEY VALUE"
    lines in key order, with the same escapes as make_db."""
    r = subprocess.run([VORN_MKDB, "--dump", str(path)], capture_output=True)
    if r.returncode != 0:
        raise AssertionError(f"e2e_mkdb --dump failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    return r.stdout.decode()


def read_file(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def require(condition, reason):
    """Skip the whole test program (status 77, which CTest reports as skipped)."""
    if not condition:
        print(f"SKIP: {reason}")
        sys.exit(77)
