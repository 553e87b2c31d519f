"""Mouse selection in the real program: dragging, double and triple clicks
copy to the clipboard (and, through OSC 52, to tmux's paste buffer); the
right button and Shift+Insert paste, also into a remote shell."""

import time
import unittest

from harness import Dovrel, Peer
from session_steps import login, run_remote


def mouse(d, x, y, button=0, release=False, motion=False):
    """One SGR mouse report for cell (x, y), 0-based."""
    code = button + (32 if motion else 0)
    d.send_raw("\x1b[<%d;%d;%d%s" % (code, x + 1, y + 1, "m" if release else "M"))


def drag(d, x0, y0, x1, y1):
    mouse(d, x0, y0)
    mouse(d, x1, y1, motion=True)
    mouse(d, x1, y1, release=True)


def clicks(d, n, x, y):
    for _ in range(n):
        mouse(d, x, y)
        mouse(d, x, y, release=True)


def right_click(d):
    mouse(d, 0, 0, button=2)
    mouse(d, 0, 0, button=2, release=True)


def find(d, text):
    """Row and column of the last line holding `text` on the screen."""
    for row, line in reversed(list(enumerate(d.screen().split("\n")))):
        col = line.find(text)
        if col >= 0:
            return row, col
    raise AssertionError("%r not on the screen:\n%s" % (text, d.screen()))


def wait_buffer(d, want, timeout=5):
    """Waits until tmux's paste buffer (filled by OSC 52) holds `want`. tmux
    keeps the copy's CR LF line ends as LF."""
    deadline = time.time() + timeout
    got = None
    while time.time() < deadline:
        result = d.tmux("show-buffer", check=False)
        got = result.stdout if result.returncode == 0 else None
        if got == want.replace("\r\n", "\n"):
            return
        time.sleep(0.05)
    raise AssertionError("paste buffer %r, wanted %r" % (got, want))


class SelectionTest(unittest.TestCase):
    def test_select_copy_and_paste_on_the_system_console(self):
        with Dovrel() as d:
            d.wait_for_title("(no connection) [1]")
            d.send_keys("M-F10")
            d.wait_for("dovrel#")
            d.send_line("echo alpha,beta a-b.c/d   ")
            d.send_line("echo second line")
            d.wait_for("\nsecond line\n")
            row, col = find(d, "alpha,beta")

            clicks(d, 2, col + 2, row)  # the comma ends the word
            wait_buffer(d, "alpha")
            time.sleep(0.6)  # past the double-click time: the next press is a first click
            clicks(d, 2, col + 13, row)  # '-', '.' and '/' belong to it
            wait_buffer(d, "a-b.c/d")
            time.sleep(0.6)
            clicks(d, 3, col, row)  # the whole line: trailing blanks left out, CR LF kept
            wait_buffer(d, "alpha,beta a-b.c/d\r\n")
            time.sleep(0.6)
            below, _ = find(d, "second line")
            drag(d, col + 5, below, col + 3, row)  # backwards across line ends
            wait_buffer(d, "ha,beta a-b.c/d\r\ndovrel# echo second line\r\nsecond")

            # The right button types the clipboard into the line editor;
            # the CR LF inside it became one Enter.
            right_click(d)
            d.wait_for("dovrel# ha,beta a-b.c/d\nUnknown command")
            d.wait_for("dovrel# dovrel# echo second line\nUnknown command")
            d.wait_for("dovrel# second")
            # Shift+Insert pastes too.
            d.send_keys("S-IC")
            d.wait_for("dovrel# secondha,beta a-b.c/d\nUnknown command")

    def test_copy_from_a_remote_shell_and_paste_into_it(self):
        with Peer() as peer, Dovrel() as d:
            d.wait_for_title("(no connection) [1]")
            d.wait_for("Enter address:")
            login(d, peer.port)
            run_remote(d, "printf 'echo one-1\\necho two-2\\n'", "\necho two-2\n")
            row, col = find(d, "echo one-1")
            # From the first line's start to the second line's last letter:
            # two commands, no line break after the second.
            drag(d, col, row, col + len("echo two-2") - 1, row + 1)
            wait_buffer(d, "echo one-1\r\necho two-2")
            right_click(d)
            d.send_keys("Enter")
            # The pty echoes the second command while the first runs.
            d.wait_for("one-1\n$")
            d.wait_for("\ntwo-2\n$")

            row, col = find(d, "echo one-1")  # the pasted command line now
            clicks(d, 2, col + 7, row)  # the word one-1
            wait_buffer(d, "one-1")
            d.send_text("echo pasted:")
            right_click(d)
            d.send_keys("Enter")
            d.wait_for("\npasted:one-1\n")


if __name__ == "__main__":
    unittest.main()
