"""With `reconnect` on, a session whose connection is lost (the server went
away without an exit status or a DISCONNECT) is connected again with the
same address, waiting 1, 2, 4 ... seconds up to the setting; a session that
ends itself is not, and any key stops the waiting."""

import os
import time
import unittest

from harness import Dovrel, Peer, wait_until
from session_steps import console_key, login, run_remote, system_command, wait_count, wait_prompt

LOST = "Connection lost; reconnecting in %d s (press any key to stop)"


class ReconnectTest(unittest.TestCase):
    def test_lost_session_comes_back_after_the_server_restarts(self):
        first = Peer()
        port, workdir = first.port, first.workdir
        try:
            with Dovrel() as d:
                system_command(d, "reconnect 2")
                system_command(d, "reconnect")
                d.wait_for("Reconnect is on, waiting at most 2 s")
                system_command(d, "save")
                d.wait_for("Config saved")
                with open(os.path.join(d.config_dir, "dovrel.run")) as f:
                    self.assertIn("\nreconnect 2\n", f.read())
                d.send_keys(console_key(1))
                d.wait_for("Enter address:")
                login(d, port)

                first.close()
                d.wait_for(LOST % 1)
                # Nothing listens yet: the next wait doubles, up to 2 s.
                d.wait_for(LOST % 2)
                # The same host key from the same folder, on the same port.
                with Peer("--port", str(port), workdir=workdir) as second:
                    # The second password prompt on the screen.
                    wait_count(d, "test@127.0.0.1's password:", 2)
                    d.send_line("secret")
                    wait_prompt(d)
                    run_remote(d, "echo back$((40+2))", "back42")
                    # An ended shell is no lost connection.
                    d.send_line("exit")
                    d.wait_for("console #1 ready")
                    time.sleep(1.5)
                    self.assertNotIn("reconnecting", d.screen().split("console #1 ready")[-1])

                    def again():
                        d.send_line("test@127.0.0.1:%d" % port)
                        wait_until(lambda: "password:" in d.screen().split("console #1 ready")[-1],
                                   "the password prompt")
                        d.send_line("secret")
                        wait_prompt(d)

                    # Nor is one that `dc` closed.
                    again()
                    system_command(d, "dc 1", back_to=1)
                    wait_until(lambda: d.screen().rstrip().endswith("Enter address:"), "the prompt after dc")
                    time.sleep(1.5)
                    self.assertNotIn("reconnecting", d.screen().split("console #1 ready")[-1])
                    again()
                d.wait_for(LOST % 1)
                d.send_keys("x")
                d.wait_for("Reconnect stopped")
                time.sleep(1.5)
                lines = [l for l in d.screen().splitlines() if l.strip()]
                self.assertEqual(lines[-1].strip(), "Enter address:")
        finally:
            first.close()


if __name__ == "__main__":
    unittest.main()
