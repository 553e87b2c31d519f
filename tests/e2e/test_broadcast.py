"""Typing to many sessions at once against the peer server: what is typed
on a broadcasting console reaches every broadcasting host and no other."""

import unittest

from harness import Dovrel, Peer
from session_steps import console_key, login, system_command, wait_prompt


def shown_on(d, n):
    d.send_keys(console_key(n))
    d.wait_for_title(lambda t: ("[%d]" % n) in t)
    return d.screen()


class BroadcastTest(unittest.TestCase):
    def test_keys_reach_the_broadcasting_hosts_only(self):
        with Peer() as peer, Dovrel() as d:
            login(d, peer.port, console=1)
            login(d, peer.port, console=2, host_key=None)
            login(d, peer.port, console=3, host_key=None)
            system_command(d, "broadcast 1-2")
            d.wait_for("Broadcasting to consoles 1-2")
            d.send_keys(console_key(1))
            d.wait_for_title("127.0.0.1 [1] [broadcast]")
            d.send_line("echo hit-$((6*7))")
            d.wait_for("hit-42")
            self.assertIn("hit-42", shown_on(d, 2))
            self.assertNotIn("hit-42", shown_on(d, 3))
            self.assertEqual(d.title(), "127.0.0.1 [3]")

            # The prefix key adds the shown console (Alt+Shift+G in any terminal).
            system_command(d, "keyprefix alt+shift")
            d.send_keys(console_key(3))
            d.send_keys("M-G")
            d.wait_for_title("127.0.0.1 [3] [broadcast]")
            d.send_line("echo all-$((2*50))")
            d.wait_for("all-100")
            for n in (1, 2):
                self.assertIn("all-100", shown_on(d, n))

            # Off again: console 1's keys stay its own.
            system_command(d, "broadcast off")
            d.wait_for("Broadcast off")
            d.send_keys(console_key(1))
            d.wait_for_title("127.0.0.1 [1]")
            d.send_line("echo own-$((3*3))")
            d.wait_for("own-9")
            self.assertNotIn("own-9", shown_on(d, 2))
            wait_prompt(d)


if __name__ == "__main__":
    unittest.main()
