"""Programs on the host that read the terminfo of the TERM they were given,
against the peer server: vim under term xterm gets the answers of a current
xterm (secondary device attributes, the background colour), takes SGR mouse
reports and a click moves its cursor; mc under the
default TERM (vt100 under C, xterm-256color under UTF-8 in a 256-colour
terminal) leaves on F10."""

import os
import tempfile
import unittest

from harness import Dovrel, Peer, shquote, wait_until
from session_steps import login, run_remote, system_command, wait_prompt


class VimTest(unittest.TestCase):
    def test_a_click_moves_the_cursor_under_term_xterm(self):
        with tempfile.TemporaryDirectory() as tmp, Peer() as peer, Dovrel() as d:
            text = os.path.join(tmp, "lines.txt")
            with open(text, "w") as f:
                f.writelines("line %02d abcdefghij\n" % n for n in range(1, 21))
            d.wait_for("Enter address:")
            system_command(d, "term xterm", back_to=1)
            d.wait_for("Enter address:")
            login(d, peer.port)
            d.send_line("vim -n -u NONE -N -i NONE %s" % shquote(text))
            d.wait_for("line 20 abcdefghij")
            # vim asked for the secondary device attributes and, taking the
            # answer for a current xterm's, for the background colour, from
            # which it chose its dark colours.
            d.send_text(":echo 'got' v:termresponse\r")
            d.wait_for("got ^[[>41;354;0c")
            d.send_text(":set background?\r")
            d.wait_for("background=dark")
            d.send_text(":set mouse=a\r:set ttymouse?\r")
            d.wait_for("ttymouse=sgr")
            # A click on line 6, column 9 (as the terminal reports it).
            d.send_raw(b"\x1b[<0;9;6M\x1b[<0;9;6m")
            d.send_text(":echo 'at' line('.') col('.')\r")
            d.wait_for("at 6 9")
            d.send_text(":q!\r")
            wait_prompt(d)


class McTest(unittest.TestCase):
    def test_f10_leaves_mc_under_the_default_term(self):
        cases = [
            ({}, "vt100"),
            ({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TERM": "xterm-256color"}, "xterm-256color"),
        ]
        for env, term in cases:
            with self.subTest(term=term), tempfile.TemporaryDirectory() as home, Peer() as peer, \
                    Dovrel(env=env) as d:
                d.wait_for("Enter address:")
                login(d, peer.port)
                run_remote(d, "echo \"<$TERM>\"", "<%s>" % term)
                d.send_line("HOME=%s mc -u; echo \"mc-ended=$?\"" % shquote(home))
                d.wait_for("10Quit")
                d.send_keys("F10")
                wait_until(lambda: "mc-ended=0" in d.screen(), "mc leaves on F10", timeout=10, detail=d.screen)


class KeysTest(unittest.TestCase):
    def test_keys_reach_the_host_as_its_term_has_them(self):
        # Keys pressed in the outer terminal (tmux) and what the host reads.
        cases = [
            ("vt100", ["F1", "F5", "F10", "Up"], "^[OP^[Ot^[Ox^[[A"),
            ("vt220", ["F1", "F6", "S-F3"], "^[OP^[[17~^[[25~"),
            ("xterm", ["C-Up", "C-F5", "S-F1", "M-Left", "C-Delete", "BTab"],
             "^[[1;5A^[[15;5~^[[1;2P^[[1;3D^[[3;5~^[[Z"),
        ]
        for term, keys, seen in cases:
            with self.subTest(term=term), Peer() as peer, Dovrel() as d:
                d.wait_for("Enter address:")
                system_command(d, "term " + term, back_to=1)
                d.wait_for("Enter address:")
                login(d, peer.port)
                d.send_line("stty -echo; cat -v; stty echo")
                for key in keys:
                    d.send_keys(key)
                d.send_keys("Enter")
                d.wait_for(seen)
                d.send_keys("C-d")
                wait_prompt(d)


if __name__ == "__main__":
    unittest.main()
