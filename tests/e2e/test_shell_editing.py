"""The system console as a user meets it: the line editor's moving and
deleting keys, extra arguments answered with the usage, and the commands
that change something saying so where they were typed; the port of a
session everywhere it is shown."""

import os
import unittest

from harness import Dovrel, Peer, free_port
from session_steps import answer_host_key, console_key, system_command, wait_prompt


class LineEditorTest(unittest.TestCase):
    def test_moving_and_deleting_keys(self):
        with Dovrel() as d:
            d.send_keys("M-F10")
            d.wait_for_title("System Console [10]")
            # (keys typed, then Enter) -> what echo prints
            cases = [
                (["echo one two three", "C-w", "four"], "one two four"),
                (["echo alpha beta", "M-b", "C-k", "gamma"], "alpha gamma"),
                (["cho mid", "Home", "e", "End", "dle"], "middle"),
                (["xx echo end", "C-a", "M-f", "C-w", "DC", "C-e", "ing"], "ending"),
                (["echo /usr/lib", "M-BSpace", "bin"], "/usr/bin"),
                (["echo left right", "C-a", "M-f", "M-f", "C-k"], "left"),
                (["junk junk", "C-u", "echo fresh"], "fresh"),
            ]
            for n, (keys, shown) in enumerate(cases):
                for k in keys:
                    if " " in k or "/" in k or k.islower():
                        d.send_text(k)
                    else:
                        d.send_keys(k)
                d.send_keys("Enter")
                d.wait_for("\n%s\n" % shown)
            d.send_line("term aaa bbb")
            d.wait_for("Usage: term <term_type>")
            d.send_line("term")
            d.wait_for("TERM=vt100 (from the encoding)")


class SaysWhatItDidTest(unittest.TestCase):
    def test_messages_and_ports(self):
        with Peer() as peer, Dovrel() as d:
            system_command(d, "connect -p %d test@127.0.0.1" % peer.port)
            d.wait_for_title(lambda t: t.endswith("[1]"))
            d.wait_for("Connect to address: test@127.0.0.1:%d..." % peer.port)
            answer_host_key(d)
            d.wait_for("password:")
            d.send_line("secret")
            wait_prompt(d)
            system_command(d, "sesslist")
            d.wait_for("test@127.0.0.1:%d" % peer.port)
            d.send_line("save")
            d.wait_for("Config saved to %s" % os.path.join(d.config_dir, "dovrel.run"))
            forward = free_port()
            d.send_line("forward 1 %d:127.0.0.1:22" % forward)
            d.wait_for("Forward %d -> 127.0.0.1:22 on console 1" % forward)
            d.send_line("forward 1 off")
            d.wait_for("Forwards of console 1 closed")
            log = os.path.join(d.home, "con1.log")
            d.send_line("log 1 " + log)
            d.wait_for("Logging console 1 to " + log)
            d.send_line("log 1 off")
            d.wait_for("Log of console 1 stopped")
            # The status box names the port too (its row: the number, the address).
            d.send_keys(console_key(1))
            d.send_keys("C-F12")
            d.wait_for("1 test@127.0.0.1:%d" % peer.port)
            d.send_keys("C-F12")
            system_command(d, "sesslist")
            d.send_line("dc 1")
            d.wait_for("Disconnecting console 1")
            d.send_keys(console_key(1))
            d.wait_for("Enter address:", timeout=15)

    def test_size_is_refused_beyond_the_terminal(self):
        with Dovrel(cols=80, rows=25) as d:
            system_command(d, "size 100x30")
            d.wait_for("Unable to set console size")
            d.send_line("size")
            d.wait_for("Current size is 80x25")
            d.send_line("size 70x20")
            d.send_line("size")
            d.wait_for("Current size is 70x20")
            d.send_line("help size")
            d.wait_for("in a POSIX terminal")


if __name__ == "__main__":
    unittest.main()
