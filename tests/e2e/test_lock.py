"""The console lock in the real program: a password set with vlock -p, the
lock refusing console switches, a wrong password answered after a pause with
the next try still taken, the password kept across a restart by save, and a
lock from the autorun file that only the immediate-exit key ends."""

import hashlib
import os
import time
import unittest

from harness import Dovrel, wait_until
from session_steps import wait_count

NOTICE_END = "However if you forget password you can quit Dovrel pressing Ctrl+\\.\nEnter password:"


def on_system_console(d):
    d.wait_for_title("(no connection) [1]")
    d.send_keys("M-F10")
    d.wait_for_title("System Console [10]")
    d.wait_for("dovrel#")


def title_stays(d, title, seconds=0.5):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if d.title() != title:
            return False
        time.sleep(0.05)
    return True


class LockTest(unittest.TestCase):
    def test_vlock_typed_on_the_system_console(self):
        digest = hashlib.md5(b"s3cret").hexdigest().upper()
        with Dovrel() as d:
            on_system_console(d)
            d.send_line("vlock")
            d.wait_for("Password is absent.")

            d.send_line("vlock -p")
            d.wait_for("Enter new console password:")
            d.send_line("s3cret")
            d.wait_for("Retype password:")
            d.send_line("s3cret")
            screen = d.wait_for("MD5 hash is " + digest)
            self.assertNotIn("s3cret", screen, "the password is never echoed")

            d.send_line("vlock")
            d.wait_for(NOTICE_END)
            d.send_keys("M-F1")
            self.assertTrue(title_stays(d, "System Console [10]"), "Alt+F1 is refused while locked")

            # A wrong try, and the right one typed at once, during the pause.
            d.send_line("wrong")
            d.send_line("s3cret")
            d.wait_for("Incorrect password")
            screen = wait_count(d, NOTICE_END, 2)
            d.wait_for(NOTICE_END + "\ndovrel#")
            d.send_keys("M-F1")
            d.wait_for_title("(no connection) [1]")

            # save keeps the digest; after a restart the same password locks.
            d.send_keys("M-F10")
            d.wait_for_title("System Console [10]")
            d.send_line("save")

            def saved():
                try:
                    with open(os.path.join(d.config_dir, "dovrel.run")) as f:
                        return "\nvlock -m %s\n" % digest in f.read()
                except FileNotFoundError:
                    return False
            wait_until(saved, "the digest in the saved file")
            d.send_line("exit")
            d.restart()
            on_system_console(d)
            d.send_line("vlock")
            d.wait_for(NOTICE_END)
            d.send_line("s3cret")
            d.wait_for(NOTICE_END + "\ndovrel#")

    def test_vlock_from_the_autorun_file(self):
        with Dovrel(start=False) as d:
            os.makedirs(d.config_dir, exist_ok=True)
            with open(os.path.join(d.config_dir, "dovrel.run"), "w") as f:
                f.write("vlock -m %s\nvlock\n" % hashlib.md5(b"abc").hexdigest())
            d.start()
            d.wait_for_title("(no connection) [1]")
            d.wait_for("Enter address:")
            d.send_keys("M-F10")
            self.assertTrue(title_stays(d, "(no connection) [1]"), "the system console cannot be reached")
            d.send_keys("C-S-l")  # the prefix hot keys are refused too
            d.send_text("typed-here")
            d.wait_for("typed-here")  # typing into the active console still works
            # Keys are handled in order: the hot key was refused before the text came.
            self.assertNotIn("Output locked", d.screen())
            d.send_keys("C-\\")
            self.assertEqual(d.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
