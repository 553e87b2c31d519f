"""Finding text in a session's scrollback against the peer server: the
search line, the view on the match, the position mark, the mouse wheel."""

import re
import unittest

from harness import Dovrel, Peer, wait_until
from session_steps import console_key, login, system_command, wait_prompt


class SearchTest(unittest.TestCase):
    def test_finds_a_line_3000_lines_back(self):
        with Peer() as peer, Dovrel() as d:
            system_command(d, "screenbuffer 4096")
            system_command(d, "keyprefix alt+shift")
            login(d, peer.port, console=1)
            d.send_line("seq 1 4000 | sed 's/^/row-/'")
            d.wait_for("row-4000")
            wait_prompt(d)

            d.send_keys("M-F")  # prefix+F with the Alt+Shift prefix
            d.wait_for("\nFind:")
            d.send_text("ROW-1000")  # a capital: this case only
            d.wait_for("Find: ROW-1000  (not found)")
            for _ in range(8):
                d.send_keys("BSpace")
            d.send_text("row-1000")
            screen = d.wait_for("Find: row-1000")
            lines = screen.splitlines()
            # The view is on the match, 3000 lines back: its neighbours on
            # screen, the live lines not.
            self.assertIn("row-1000", [l.strip() for l in lines])
            self.assertIn("row-999", screen)
            self.assertNotIn("row-4000", screen)
            mark = re.search(r"\[(\d+)/(\d+)\]\s*$", lines[0])
            self.assertIsNotNone(mark, lines[0])
            self.assertGreater(int(mark.group(2)), 4000)
            # The match is highlighted: drawn in other colours than its line.
            coloured = d.screen(escapes=True).splitlines()
            match = [l for l in coloured if "row-1000" in l and "Find" not in l]
            neighbour = [l for l in coloured if l.endswith("row-999") or "row-999\x1b" in l]
            self.assertTrue(match and re.match(r"(\x1b\[[0-9;]*m)+row-1000", match[0]), match)
            self.assertTrue(neighbour and not neighbour[0].startswith("\x1b"), neighbour)

            # Older: "row-100" does not hold the text, nothing older does.
            d.send_keys("Up")
            d.wait_for("Find: row-1000")
            d.send_keys("Escape")
            d.wait_for("Find:", absent=True)
            d.wait_for("row-4000")
            self.assertIsNone(re.search(r"\[\d+/\d+\]\s*$", d.screen().splitlines()[0]))

            # The wheel scrolls three lines a notch (SGR report of wheel up).
            d.send_raw("\x1b[<64;10;10M")
            wait_until(lambda: re.search(r"\[\d+/\d+\]\s*$", d.screen().splitlines()[0]), "the position mark",
                       detail=d.screen)
            d.send_raw("\x1b[<65;10;10M")
            d.wait_for("row-4000")
            d.send_line("echo typed-$((1+1))")
            d.wait_for("typed-2")


if __name__ == "__main__":
    unittest.main()
