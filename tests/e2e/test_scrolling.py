"""Scrolling output on a real terminal: the program lets tmux move the rows
(scroll regions, CSI S and CSI T) and paints only what came in, so the pane
must show exactly what the remote side printed, whole screen or region, with
the status box over it or not."""

import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

from harness import Dovrel, Peer, wait_until
from session_steps import login

ROWS = 24


def pane_lines(d):
    return [line.rstrip() for line in d.screen().splitlines()]


def wait_lines(d, want, timeout=10):
    """Waits until the pane's rows equal `want` (a list, one text per row)."""
    deadline = time.time() + timeout
    lines = []
    while time.time() < deadline:
        lines = pane_lines(d)[:len(want)]
        if lines == want:
            return
        time.sleep(0.05)
    raise AssertionError("pane rows:\n%s\nwanted:\n%s" % ("\n".join(lines), "\n".join(want)))


class DirectPane:
    """A tmux pane of the same size with a plain shell: what a terminal shows
    of the same commands with no client in between."""

    def __init__(self, cols=80, rows=ROWS):
        self.home = tempfile.mkdtemp(prefix="dovrel-direct-")
        self.name = "dovrel-direct-" + uuid.uuid4().hex[:10]
        env = "HOME=%s LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PS1='$ '" % self.home
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "env -i PATH=/usr/bin:/bin %s /bin/sh" % env)
        self.tmux("set", "-g", "status", "off")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.name, "-f", "/dev/null", *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, check=True)

    def send_line(self, text):
        self.tmux("send-keys", "-l", text)
        self.tmux("send-keys", "Enter")

    def lines(self):
        return [line.rstrip() for line in self.tmux("capture-pane", "-p").stdout.splitlines()]

    def close(self):
        self.tmux("kill-server")
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class ScrollingTest(unittest.TestCase):
    def test_small_scrolls_show_as_the_terminal_shows_them_directly(self):
        # Each command is a frame of its own: whole-screen scrolls of a few
        # rows, a region scrolled up by output at its bottom and down by
        # reverse index at its top, then the region reset.
        steps = [
            "printf '\\033[2J\\033[H'; seq 1 30",
            "echo one",
            "echo two",
            "printf '\\033[5;10r\\033[10;1H'",
            "echo in01",
            "echo in02",
            "printf '\\033[5;1H\\033M\\033Mup\\033[10;1H'",
            "echo in03",
            "printf '\\033[r\\033[24;1H'; seq 1 3",
        ]
        with Peer() as peer, Dovrel(rows=ROWS) as d, DirectPane() as direct:
            login(d, peer.port)
            for i, step in enumerate(steps):
                # The marker's digits come from the shell, not from the echo of the line.
                line = "%s; echo step-%d$((6*7))" % (step, i)
                d.send_line(line)
                direct.send_line(line)
                marker = "step-%d42" % i
                deadline = time.time() + 10
                while time.time() < deadline:
                    want = direct.lines()
                    if marker in want and pane_lines(d) == want:
                        break
                    time.sleep(0.05)
                self.assertEqual(pane_lines(d), direct.lines(), step)

    def test_line_feeds_at_the_bottom_scroll_the_whole_screen(self):
        with Peer() as peer, Dovrel(rows=ROWS) as d:
            login(d, peer.port)
            d.send_line("seq 1 3000")
            # The last 23 numbers above the new prompt.
            wait_lines(d, [str(i) for i in range(2978, 3001)] + ["$"])

    def test_a_region_scrolls_up_and_down_and_the_rest_stays(self):
        with Peer() as peer, Dovrel(rows=ROWS) as d:
            login(d, peer.port)
            # Rows row01..row24 by address; then rows 5-10 as a region: twenty
            # lines in at its bottom, then two reverse index at its top.
            d.send_line("printf '\\033[2J'; for i in $(seq 1 24); do printf '\\033[%d;1Hrow%02d' $i $i; done; "
                        "printf '\\033[5;10r\\033[10;1H'; for i in $(seq 1 20); do printf '\\nin%02d' $i; done; "
                        "printf '\\033[5;1H\\033MM1\\033[5;1H\\033MM2\\033[r\\033[23;1H\\033[K'")
            want = ["row%02d" % i for i in range(1, 5)] + ["M2", "M1"] + ["in%02d" % i for i in range(15, 19)]
            want += ["row%02d" % i for i in range(11, 23)] + ["$", "row24"]
            wait_lines(d, want)

    def test_status_box_over_scrolling_output_leaves_no_trace(self):
        with Peer() as peer, Dovrel(rows=ROWS) as d:
            login(d, peer.port)
            # The box goes away at any other key: show it once the command runs.
            d.send_line("sleep 0.5; seq 1 2000")
            d.send_keys("C-F12")
            d.wait_for("\u2551" + "9")
            # The old prompt is the last row until the command's echo arrives:
            # wait for the last number on the row above a new prompt instead.
            def done():
                lines = pane_lines(d)
                return len(lines) > 23 and lines[22][:50].rstrip() == "2000" and lines[23] == "$"
            wait_until(done, "2000 above a new prompt", detail=d.screen)
            lines = pane_lines(d)
            self.assertIn("\u25511", lines[0])
            self.assertIn("\u255a", lines[9])
            # Left of the box, and below it, the numbers are whole and in order.
            self.assertEqual([l[:50].rstrip() for l in lines[:23]], [str(i) for i in range(1978, 2001)])
            d.send_keys("C-F12")
            wait_lines(d, [str(i) for i in range(1978, 2001)] + ["$"])

if __name__ == "__main__":
    unittest.main()
