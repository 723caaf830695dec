"""vornctl completion: each shell's script loads in that shell, and completes a command
and a bucket name read from the file on the line, in a session typed into tmux (bash,
zsh) or asked of fish's own completer."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402

VORNCTL = os.path.abspath(tmuxlib.VORNCTL) if os.sep in tmuxlib.VORNCTL else \
    shutil.which(tmuxlib.VORNCTL) or tmuxlib.VORNCTL
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=1"),
           PATH=os.path.dirname(VORNCTL) + os.pathsep + os.environ.get("PATH", ""))


def ctl(*args, stdin=b""):
    return subprocess.run([VORNCTL, *args], input=stdin, capture_output=True, timeout=60,
                          env=ENV)


def script(shell):
    r = ctl("completion", shell)
    assert r.returncode == 0, r.stderr
    return r.stdout


class Completion(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vornctl-compl-")
        self.db = os.path.join(self.dir, "shop.vorn")
        r = ctl("load", self.db, stdin=b'{"fruit":{"apple":"red","dried":{"fig":"brown"}},'
                                       b'"vegetables":{},"top":"pair"}')
        self.assertEqual(r.returncode, 0, r.stderr)
        for shell in ("bash", "zsh", "fish"):
            with open(os.path.join(self.dir, "vornctl." + shell), "wb") as f:
                f.write(script(shell))
        os.makedirs(os.path.join(self.dir, "zfunc"))
        shutil.copy(os.path.join(self.dir, "vornctl.zsh"), os.path.join(self.dir, "zfunc", "_vornctl"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def have(self, shell):
        if not shutil.which(shell):
            self.skipTest(f"{shell} is not installed")

    def test_each_script_loads_in_its_shell(self):
        for shell, check in [("bash", ["bash", "-n"]), ("zsh", ["zsh", "-n"]),
                             ("fish", ["fish", "--no-config", "-n"])]:
            if not shutil.which(shell):
                continue
            r = subprocess.run(check + [os.path.join(self.dir, "vornctl." + shell)],
                               capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 0, (shell, r.stderr))
        r = ctl("completion", "tcsh")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"not a shell vornctl completes", r.stderr)

    def complete(self, tm, typed, want):
        # The mark typed after Tab shows where the completion left the cursor (the
        # screen's trailing blanks are cut).
        tm.type(typed)
        tm.send_keys("Tab")
        tm.type("@")
        screen = tm.wait_for(lambda s: want + "@" in s, timeout=15)
        tm.send_keys("C-u")
        tm.send_keys("C-l")
        return screen

    def test_bash_completes_a_command_and_a_bucket_name(self):
        self.have("bash")
        with tmuxlib.Tmux(width=100, height=20, cwd=self.dir, env={"PATH": ENV["PATH"]}) as tm:
            tm.run("source vornctl.bash && PS1='b> '")
            tm.wait_for("b> ", timeout=10)
            tm.send_keys("C-l")
            self.complete(tm, "vornctl di", "b> vornctl diff ")
            self.complete(tm, "vornctl ls shop.vorn fr", "b> vornctl ls shop.vorn fruit ")
            self.complete(tm, "vornctl -timeout 1s get shop.vorn fruit dr",
                          "get shop.vorn fruit dried ")
            self.complete(tm, "vornctl diff shop.vorn shop.vorn ve",
                          "diff shop.vorn shop.vorn vegetables ")
            self.complete(tm, "vornctl completion z", "b> vornctl completion zsh ")
            # A bucket named as typed, escaped or quoted, is gone into.
            r = ctl("load", os.path.join(self.dir, "sp.vorn"),
                    stdin=b'{"my bucket":{"inner":"v"},"my other":{}}')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.complete(tm, "vornctl ls sp.vorn my\\ b", "b> vornctl ls sp.vorn my\\ bucket ")
            self.complete(tm, "vornctl get sp.vorn my\\ bucket i", "sp.vorn my\\ bucket inner ")
            self.complete(tm, "vornctl get sp.vorn 'my bucket' i", "sp.vorn 'my bucket' inner ")
            # In a quote opened on the line, the name goes in as that quote takes it.
            self.complete(tm, "vornctl ls sp.vorn 'my b", "b> vornctl ls sp.vorn 'my bucket' ")
            self.complete(tm, 'vornctl ls sp.vorn "my b', 'b> vornctl ls sp.vorn "my bucket" ')

    def test_zsh_completes_a_command_and_a_bucket_name(self):
        self.have("zsh")
        with tmuxlib.Tmux(width=100, height=20, cwd=self.dir, env={"PATH": ENV["PATH"]}) as tm:
            # As make install leaves it: _vornctl in a folder of fpath.
            tm.run("zsh -f")
            tm.run("echo up-in-$ZSH_NAME")
            tm.wait_for("up-in-zsh", timeout=20)
            tm.run("fpath=($PWD/zfunc $fpath); autoload -U compinit; compinit -u -D; "
                   "PS1='z> '")
            tm.wait_for("z> ", timeout=20)
            tm.send_keys("C-l")
            self.complete(tm, "vornctl di", "z> vornctl diff ")
            self.complete(tm, "vornctl ls shop.vorn fr", "z> vornctl ls shop.vorn fruit ")
            self.complete(tm, "vornctl get shop.vorn fruit dr", "get shop.vorn fruit dried ")

    def test_fish_completes_a_command_and_a_bucket_name(self):
        self.have("fish")

        def complete(line):
            r = subprocess.run(["fish", "--no-config", "-c",
                                f"source {self.dir}/vornctl.fish; complete -C {line!r}"],
                               capture_output=True, timeout=60, env=ENV, cwd=self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            return [line.split("\t")[0] for line in r.stdout.decode().splitlines()]

        self.assertEqual(complete("vornctl di"), ["diff"])
        self.assertEqual(complete("vornctl ls shop.vorn fr"), ["fruit"])
        self.assertEqual(complete("vornctl ls shop.vorn "), ["fruit", "top", "vegetables"])
        self.assertEqual(complete("vornctl get shop.vorn fruit "), ["apple", "dried"])
        self.assertIn("--values", complete("vornctl --va"))
        self.assertEqual(complete("vornctl help dum"), ["dump"])
        # A file that is no database offers nothing, quickly.
        self.assertEqual(complete("vornctl ls vornctl.fish "), [])
        # A name ls can only show escaped (a backslash) is left out, as bash and zsh leave
        # it; a star is an ordinary character of a name.
        odd = os.path.join(self.dir, "odd.vorn")
        r = ctl("load", odd, stdin=b'{"a\\\\b":{},"st*r":{},"plain":{}}')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(ctl("ls", odd).stdout, b"a\\\\b/\nplain/\nst*r/\n")
        self.assertEqual(complete("vornctl ls odd.vorn "), ["plain", "st*r"])


if __name__ == "__main__":
    unittest.main()
