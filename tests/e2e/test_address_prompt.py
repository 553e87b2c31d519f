"""The address prompt takes options before the address as the command line
does, and keeps the addresses connected to across runs: Up brings them
back, newest first, and Tab completes a started address from them."""

import os
import unittest

from harness import Dovrel, Peer, wait_until
from session_steps import answer_host_key, system_command, wait_prompt


class AddressPromptTest(unittest.TestCase):
    def test_options_history_across_runs_and_completion(self):
        with Peer() as peer, Dovrel() as d:
            d.wait_for("Enter address:")
            # Before, the options became part of the user name.
            d.send_line("-l test -p %d 127.0.0.1" % peer.port)
            answer_host_key(d)
            d.wait_for("test@127.0.0.1's password:")
            d.send_line("secret")
            wait_prompt(d)
            d.send_line("exit")
            d.wait_for("Enter address:")
            path = os.path.join(d.config_dir, "address_history")
            wait_until(lambda: os.path.exists(path), "the history file")
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            system_command(d, "exit")
            d.restart()

            d.wait_for("Enter address:")
            d.send_keys("Up")
            d.wait_for("Enter address: -l test -p %d 127.0.0.1" % peer.port)
            d.send_keys("Enter")
            d.wait_for("test@127.0.0.1's password:")
            d.send_line("secret")
            wait_prompt(d)
            d.send_line("exit")
            d.wait_for("Enter address:")
            # Tab completes the address word of the line connected to.
            d.send_text("-l test -p %d 127" % peer.port)
            d.send_keys("Tab")
            d.wait_for("Enter address: -l test -p %d 127.0.0.1" % peer.port)


if __name__ == "__main__":
    unittest.main()
