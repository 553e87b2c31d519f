"""Today's hosts against the peer server: UTF-8 both ways (a UTF-8 file on
the host shows as its text, typed Cyrillic reaches the host as UTF-8, the
sesslist line names the encoding), KOI8-R frames, and the mouse and pastes
that a host asks for with xterm's modes."""

import os
import tempfile
import unittest

from harness import Dovrel, Peer, shquote, wait_until
from session_steps import login, run_remote, system_command, wait_prompt

TEXT = "\u041f\u0440\u0438\u0432\u0435\u0442 \u2500\u2502\u250c\u2510 caf\u00e9 \u4e2d\u6587 end"


class Utf8Test(unittest.TestCase):
    def test_host_text_and_typed_text_are_utf8(self):
        with tempfile.TemporaryDirectory() as tmp, Peer() as peer, Dovrel() as d:
            sample = os.path.join(tmp, "sample.txt")
            with open(sample, "w", encoding="utf-8") as f:
                f.write(TEXT + "\n")
            d.wait_for("Enter address:")
            system_command(d, "encoding utf-8", back_to=1)
            d.wait_for("Enter address:")
            login(d, peer.port)

            run_remote(d, "cat " + shquote(sample), TEXT)

            # Typed Cyrillic goes out as UTF-8: od shows the bytes the host got.
            d.send_line("od -An -tx1")
            d.send_text("\u0416\u0443\u043a")
            d.send_keys("Enter")
            d.send_keys("C-d")
            d.wait_for("d0 96 d1 83 d0 ba 0a")
            wait_prompt(d)

            system_command(d, "sesslist")
            d.wait_for(" utf ")
            system_command(d, "encoding")
            d.wait_for("Current encoding is UTF-8")

    def test_koi8_host_text_and_its_frames(self):
        with tempfile.TemporaryDirectory() as tmp, Peer() as peer, Dovrel() as d:
            sample = os.path.join(tmp, "koi8.txt")
            # "Привет" and an mc-style frame in KOI8-R.
            with open(sample, "wb") as f:
                f.write(b"\xf0\xd2\xc9\xd7\xc5\xd4 \x82\x80\x80\x83 \x81 \x84\x80\x80\x85\n")
            d.wait_for("Enter address:")
            login(d, peer.port)
            run_remote(d, "cat " + shquote(sample),
                       "\u041f\u0440\u0438\u0432\u0435\u0442 \u250c\u2500\u2500\u2510 \u2502 \u2514\u2500\u2500\u2518")


    def test_mouse_and_pastes_go_to_a_host_that_asks(self):
        with Peer() as peer, Dovrel() as d:
            d.wait_for("Enter address:")
            login(d, peer.port)
            # The host asks for SGR mouse reports and bracketed pastes, then
            # shows what arrives.
            d.send_line("printf '\\033[?1000;1006;2004h'; echo mo\"\"des set; od -An -c")
            d.wait_for("modes set")
            d.send_raw(b"\x1b[<0;5;3M\x1b[<0;5;3m")  # a click, as the terminal reports it
            d.send_raw(b"\x1b[200~pasted\x1b[201~")
            d.send_keys("Enter")
            d.send_keys("C-d")
            wait_prompt(d)
            flat = " ".join(d.screen().split())
            self.assertIn("033 [ < 0 ; 5 ; 3 M 033 [ < 0 ; 5 ; 3 m", flat)
            self.assertIn("033 [ 2 0 0 ~ p a s t e d 033 [ 2 0 1 ~", flat)

            # The host hides the cursor: so does the real terminal.
            self.assertTrue(d.pane_modes()["cursor_visible"])
            d.send_line("printf '\\033[?25l'")
            wait_until(lambda: not d.pane_modes()["cursor_visible"], "the pane's cursor hidden")
            d.send_line("printf '\\033[?25h'")

            # Prefix and M: the mouse selects locally again; nothing is sent.
            # (A terminal sends Ctrl+Shift+M as Enter; Alt+Shift+M works everywhere.)
            system_command(d, "keyprefix alt+shift", back_to=1)
            d.send_keys("M-M")
            d.wait_for("Mouse selects locally")
            d.send_line("echo lo\"\"cal; od -An -c")
            d.wait_for("local")
            d.send_raw(b"\x1b[<0;5;3M\x1b[<0;5;3m")
            d.send_text("x")
            d.send_keys("Enter")
            d.send_keys("C-d")
            d.wait_for("x  \\n")
            self.assertNotIn("<", d.screen().split("\nlocal\n")[-1])


if __name__ == "__main__":
    unittest.main()
