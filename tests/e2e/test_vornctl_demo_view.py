"""vornctl demo writes a file that vornview opens: the first bucket shows."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxlib  # noqa: E402


class DemoInVornview(unittest.TestCase):
    def test_demo_opens(self):
        with tmuxlib.temp_dir() as d:
            path = os.path.join(d, "demo.vorn")
            with tmuxlib.Tmux(width=100, height=30) as tm:
                tm.run_status(tmuxlib.quote(tmuxlib.VORNCTL, "demo", path))
                self.assertEqual(tm.wait_exit(timeout=60), 0)
                tm.run_status(tmuxlib.quote(tmuxlib.VORNVIEW, path))
                screen = tm.wait_for(lambda s: "animals" in s and tm.in_full_screen(),
                                     timeout=20)
                # Top-level buckets in key order, the first one first.
                rows = [r for r in screen.split("\n") if any(
                    n in r for n in ("animals", "empty bucket", "many keys", "values"))]
                self.assertIn("animals", rows[0], screen)
                self.assertIn("Path: animals", screen)  # the cursor is on it
                tm.send_keys("q")
                self.assertEqual(tm.wait_exit(timeout=20), 0)


if __name__ == "__main__":
    tmuxlib.require(os.access(tmuxlib.VORNVIEW, os.X_OK), "vornview is not built")
    unittest.main()
