"""A host profile (`addhost -n NAME [options] address`) keeps a host's
options: its name at the address prompt, in `connect` and on the command
line connects with them, the console takes the profile's encoding and the
host is told its terminal type; `save` keeps it for the next run."""

import os
import tempfile
import unittest

from harness import Dovrel, Peer, shquote
from session_steps import run_remote, system_command, wait_prompt, answer_host_key

TEXT = "\u041f\u0440\u0438\u0432\u0435\u0442 caf\u00e9"


class HostProfilesTest(unittest.TestCase):
    def test_a_profile_connects_with_its_encoding_and_options(self):
        with tempfile.TemporaryDirectory() as tmp, Peer() as peer, Dovrel() as d:
            sample = os.path.join(tmp, "sample.txt")
            with open(sample, "w", encoding="utf-8") as f:
                f.write(TEXT + "\n")
            # The locale C starts the consoles in KOI8-R.
            system_command(d, "addhost -n lab -l test -p %d -o Encoding=utf-8 -o Term=vt220 127.0.0.1" % peer.port)
            system_command(d, "hostlist")
            d.wait_for("1 lab: -l test -p %d -o Encoding=utf-8 -o Term=vt220 127.0.0.1" % peer.port)
            system_command(d, "save", back_to=1)
            d.wait_for("Enter address:")
            d.send_line("lab")
            answer_host_key(d)
            d.wait_for("test@127.0.0.1's password:")
            d.send_line("secret")
            wait_prompt(d)
            run_remote(d, "cat " + shquote(sample), TEXT)
            run_remote(d, "echo \"<$TERM>\"", "<vt220>")
            d.send_line("exit")
            d.wait_for("console #1 ready")
            system_command(d, "exit")

            # Read back from the saved file: the command line takes the name.
            d.restart(["lab"])
            d.wait_for("test@127.0.0.1's password:")
            d.send_line("secret")
            wait_prompt(d)
            run_remote(d, "cat " + shquote(sample), TEXT)


if __name__ == "__main__":
    unittest.main()
