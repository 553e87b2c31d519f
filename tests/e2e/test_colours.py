"""Colours as the outer terminal shows them: a console's default foreground
and background are the terminal's own (tmux shows no colour for them), until
`color` sets a default entry of the map; `color -d` brings them back."""

import re
import time
import unittest

from harness import Dovrel
from session_steps import console_key, system_command

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def colours_before(d, text, timeout=10.0):
    """The foreground and background tmux shows `text` in (None: the
    terminal's default), replaying the SGR sequences of capture-pane -e up
    to it (tmux carries them from line to line)."""
    deadline = time.time() + timeout
    while True:
        screen = d.screen(escapes=True)
        at = screen.find(text)
        if at >= 0:
            fg = bg = None
            for params in SGR.findall(screen[:at]):
                for code in [int(p) if p else 0 for p in params.split(";")]:
                    if code == 0:
                        fg = bg = None
                    elif 30 <= code <= 37 or 90 <= code <= 97:
                        fg = code
                    elif 40 <= code <= 47 or 100 <= code <= 107:
                        bg = code
                    elif code == 39:
                        fg = None
                    elif code == 49:
                        bg = None
            return fg, bg
        if time.time() > deadline:
            raise AssertionError("%r is not on the screen:\n%s" % (text, d.screen()))
        time.sleep(0.05)


def wait_colours(d, text, want, timeout=10.0):
    deadline = time.time() + timeout
    while True:
        got = colours_before(d, text)
        if got == want or time.time() > deadline:
            return got
        time.sleep(0.05)


class ColoursTest(unittest.TestCase):
    def test_default_colours_are_the_terminals_until_the_map_sets_them(self):
        with Dovrel() as d:
            d.wait_for("Enter address:")
            self.assertEqual(colours_before(d, "Enter address:"), (None, None))

            system_command(d, "color defbgcolor blue", back_to=1)
            self.assertEqual(wait_colours(d, "Enter address:", (37, 44)), (37, 44))

            system_command(d, "color -d")
            d.send_keys(console_key(1))
            self.assertEqual(wait_colours(d, "Enter address:", (None, None)), (None, None))


if __name__ == "__main__":
    unittest.main()
