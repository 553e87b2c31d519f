"""Colours as the outer terminal shows them: a console's default foreground
and background are the terminal's own (tmux shows no colour for them), until
`color` sets a default entry of the map; `color -d` brings them back.
256-colour and RGB output from the host shows in the colours tmux itself
shows for the same bytes, cell by cell."""

import os
import re
import tempfile
import time
import unittest

from harness import Dovrel, Peer, shquote, wait_until
from session_steps import console_key, login, system_command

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


def cell_colours(screen):
    """The rows of a capture-pane -e screen as lists of (character, fg, bg):
    None for the default, ("c", n) one of the 16 (n 0-15), ("p", n) a
    palette entry from 16, ("rgb", r, g, b); reverse video applied."""
    fg = bg = None
    reverse = False
    rows = []

    def palette(n):
        return ("c", n) if n < 16 else ("p", n)

    for line in screen.split("\n"):
        row = []
        i = 0
        while i < len(line):
            m = SGR.match(line, i)
            if m:
                codes = [int(p) if p else 0 for p in re.split("[;:]", m.group(1))] if m.group(1) else [0]
                k = 0
                while k < len(codes):
                    code = codes[k]
                    if code == 0:
                        fg = bg = None
                        reverse = False
                    elif code == 7:
                        reverse = True
                    elif code == 27:
                        reverse = False
                    elif 30 <= code <= 37:
                        fg = ("c", code - 30)
                    elif 90 <= code <= 97:
                        fg = ("c", code - 90 + 8)
                    elif 40 <= code <= 47:
                        bg = ("c", code - 40)
                    elif 100 <= code <= 107:
                        bg = ("c", code - 100 + 8)
                    elif code == 39:
                        fg = None
                    elif code == 49:
                        bg = None
                    elif code in (38, 48) and k + 1 < len(codes):
                        if codes[k + 1] == 5:
                            colour = palette(codes[k + 2])
                            k += 2
                        else:
                            colour = ("rgb",) + tuple(codes[k + 2:k + 5])
                            k += 4
                        if code == 38:
                            fg = colour
                        else:
                            bg = colour
                    k += 1
                i = m.end()
                continue
            row.append((line[i], bg, fg) if reverse else (line[i], fg, bg))
            i += 1
        rows.append(row)
    return rows


def host_colours():
    """Bytes a host might send: palette entries and RGB values in both
    forms, the 16, defaults and reverse video, between two marker lines."""
    out = ["COLOURS-BEGIN\r\n"]
    for base in (16, 88, 160, 220):
        out.append("".join("\x1b[38;5;%dm%s" % (n, "ab"[n % 2]) for n in range(base, min(base + 36, 256))))
        out.append("\x1b[m\r\n")
        out.append("".join("\x1b[48;5;%d;38;5;%dmx" % (n, 255 - n) for n in range(base, min(base + 36, 256))))
        out.append("\x1b[m\r\n")
    out.append("".join("\x1b[38;2;%d;%d;%dmr" % (7 * n, 255 - 5 * n, n * n % 256) for n in range(36)))
    out.append("\x1b[m\r\n")
    out.append("".join("\x1b[48:2::%d:%d:%d;38:5:%dmq" % (n, 3 * n, 200 - n, 100 + n) for n in range(36)))
    out.append("\x1b[m\r\n")
    out.append("\x1b[31mred\x1b[38;5;1m one\x1b[48;5;12m twelve\x1b[39m def\x1b[7m rev"
               "\x1b[38;2;1;2;3m rgb\x1b[49m bg\x1b[27;44m blue\x1b[m plain\r\n")
    out.append("COLOURS-END\r\n")
    return "".join(out)


class HostColoursTest(unittest.TestCase):
    def test_palette_and_rgb_colours_show_as_tmux_shows_them(self):
        env = {"TERM": "tmux-256color", "COLORTERM": "truecolor"}
        with tempfile.TemporaryDirectory() as tmp, Peer() as peer, Dovrel(env=env) as d:
            script = os.path.join(tmp, "colours.txt")
            with open(script, "w") as f:
                f.write(host_colours())
            # The same bytes straight into a tmux window of the same size.
            d.tmux("new-window", "-d", "-n", "reference", "cat %s; sleep 60" % shquote(script))
            d.wait_for("Enter address:")
            login(d, peer.port)
            d.send_line("cat %s" % shquote(script))
            d.wait_for("COLOURS-END")

            def block(screen):
                rows = cell_colours(screen)
                texts = ["".join(c[0] for c in row) for row in rows]
                first = next(i for i, t in enumerate(texts) if t.startswith("COLOURS-BEGIN"))
                last = next(i for i, t in enumerate(texts) if t.startswith("COLOURS-END"))
                return rows[first + 1:last]

            def reference():
                return block(d.tmux("capture-pane", "-e", "-p", "-t", "reference").stdout)

            wait_until(lambda: "COLOURS-END" in d.tmux("capture-pane", "-p", "-t", "reference").stdout,
                       "the reference window shows the bytes")
            want = reference()
            self.assertEqual(len(want), 11)
            self.assertTrue(any(c[1] and c[1][0] == "rgb" for row in want for c in row))

            def same():
                got = block(d.screen(escapes=True))
                return got if got == want else None

            got = None
            deadline = time.time() + 10
            while got is None and time.time() < deadline:
                got = same()
                time.sleep(0.05)
            if got is None:
                got = block(d.screen(escapes=True))
                for r, (have, ref) in enumerate(zip(got, want)):
                    for c, (a, b) in enumerate(zip(have, ref)):
                        self.assertEqual(a, b, "row %d column %d" % (r, c))
                self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()
