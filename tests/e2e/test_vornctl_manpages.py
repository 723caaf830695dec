"""The man pages: well-formed for man, and vornctl's page names every command and option
its usage text names."""

import os
import re
import shutil
import subprocess
import unittest

VORNCTL = os.environ.get("VORNCTL", "vornctl")
DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")


class ManPages(unittest.TestCase):
    def test_pages_render_without_warnings(self):
        if not shutil.which("man"):
            self.skipTest("man is not installed")
        pages = [os.path.join(DOCS, p) for p in ["vornview.1", "vornctl.1"]]
        # The page the build made from the key table, as make install installs it.
        built = os.path.join(os.environ.get("VORN_BUILD_DIR", ""), "vornview.1")
        if os.path.isfile(built):
            pages.append(built)
        for page in pages:
            r = subprocess.run(["man", "--warnings", "-l", page],
                               capture_output=True, timeout=60,
                               env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="",
                                        MANPAGER="cat", PAGER="cat"))
            self.assertEqual(r.returncode, 0, (page, r.stderr))
            self.assertEqual(r.stderr, b"", page)
            self.assertIn(b"NAME", r.stdout, page)

    def test_vornctl_page_covers_the_usage(self):
        with open(os.path.join(DOCS, "vornctl.1"), encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        usage = subprocess.run([VORNCTL, "--help"], capture_output=True, timeout=60,
                               check=True).stdout.decode()
        commands = re.findall(r"^  ([a-z]+) ", usage.split("Options")[0], re.M)
        self.assertIn("rename", commands)
        for name in commands:
            self.assertRegex(page, r'\.BI? "?' + name + r"\b", name)
        for option in re.findall(r"^  (-[-a-z]+)", usage, re.M):
            self.assertIn(option, page, option)
        for status in range(5):
            self.assertIn(f".B {status}\n", page)


if __name__ == "__main__":
    unittest.main()
