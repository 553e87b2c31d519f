"""Start-up, console switching and the ways out of the program."""

import os
import signal
import time
import unittest

from harness import Dovrel


class StartupTest(unittest.TestCase):
    def test_titles_follow_console_switching(self):
        with Dovrel() as d:
            self.assertEqual(d.wait_for_title("(no connection) [1]"), "(no connection) [1]")
            for key, title in [("M-F10", "System Console [10]"), ("M-F11", "Log Console [11]"),
                               ("M-F3", "(no connection) [3]"), ("M-F1", "(no connection) [1]")]:
                d.send_keys(key)
                d.wait_for_title(title)

    def test_sigterm_restores_terminal(self):
        with Dovrel() as d:
            d.wait_for_title("(no connection) [1]")
            self.assertTrue(d.pane_modes()["alternate"])
            os.kill(d.program_pid(), signal.SIGTERM)
            self.assertEqual(d.wait_exit(), 0)
            modes = d.pane_modes()
            self.assertFalse(modes["alternate"])
            self.assertTrue(modes["cursor_visible"])
            self.assertFalse(modes["mouse"])
            # Cooked mode again: the shell echoes what is typed and runs it.
            d.send_line("echo cooked-$((6*7))")
            d.wait_for("cooked-42")

    def test_crash_signal_restores_terminal(self):
        with Dovrel() as d:
            d.wait_for_title("(no connection) [1]")
            os.kill(d.program_pid(), signal.SIGSEGV)
            self.assertNotEqual(d.wait_exit(), 0)
            self.assertFalse(d.pane_modes()["alternate"])
            d.send_line("echo back-$((1+1))")
            d.wait_for("back-2")


if __name__ == "__main__":
    unittest.main()
