"""Nine sessions flooding output at once while the user works.

Each of the nine consoles logs in to the peer server and runs a command that
prints numbered lines (several megabytes per session). While they all run,
keys are typed on several consoles, the consoles are switched, the view is
scrolled back and the `size` command changes and restores the console size.
Afterwards every console's last 4000 lines, dumped with `condump`, must be
exactly the lines the remote side printed, and `exit` must end the program
with status 0 (the harness fails the test on any sanitizer report).

DOVREL_LOAD_LINES sets the lines per session (default 60000, about 3.7 MB).
The test takes about ten seconds in a normal build, so `./dev.sh test` runs
it with the other end-to-end tests; .ci/sanitizers.sh runs it under ASan and
under TSan.
"""

import os
import re
import shutil
import tempfile
import time
import unittest

from harness import Dovrel, Peer
from session_steps import connect_nine, console_key, system_command

LINES = int(os.environ.get("DOVREL_LOAD_LINES", "60000"))
KEEP = 4000
ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789" * 3
# Generous: under ThreadSanitizer the program runs several times slower.
FLOOD_TIMEOUT = float(os.environ.get("DOVREL_LOAD_TIMEOUT", "600"))


def flood_command(n):
    """Prints LINES numbered lines on console n, then a marker that the
    command's own echo does not contain. Echo is off meanwhile, so keys
    typed during the flood cannot land between its lines."""
    return ("stty -echo; awk 'BEGIN{a=\"%s\"; for(i=0;i<%d;i++) printf \"c%d %%06d %%s\\n\", i, "
            "substr(a, i%%36+1, 50)}'; stty echo; echo DONE-%d-$((%d*7))" % (ALPHABET, LINES, n, n, n))


def expected_line(n, i):
    return "c%d %06d %s" % (n, i, ALPHABET[i % 36:i % 36 + 50])


def marker(n):
    return "DONE-%d-%d" % (n, n * 7)


class LoadTest(unittest.TestCase):
    def test_nine_floods_lose_nothing(self):
        dumps = tempfile.mkdtemp(prefix="dovrel-load-")
        self.addCleanup(shutil.rmtree, dumps, True)
        with Peer() as peer, Dovrel() as d:
            system_command(d, "screenbuffer 4096")
            connect_nine(d, peer.port)

            start = time.time()
            for n in range(1, 10):
                d.send_keys(console_key(n))
                d.wait_for_title("127.0.0.1 [%d]" % n)
                d.send_line(flood_command(n))

            # The user works while all nine print.
            for round_ in range(3):
                for n in (2, 5, 8):
                    d.send_keys(console_key(n))
                    d.send_text("typed-%d-%d " % (n, round_))
                    d.send_keys("S-PageUp", "S-PageUp")
                    time.sleep(0.1)
                    d.send_keys("S-PageDown")
                system_command(d, "size 70x20" if round_ % 2 == 0 else "size 80x25")
                system_command(d, "size")
                d.send_keys(console_key(9 - round_))
                time.sleep(0.2)
            system_command(d, "size 80x25")

            for n in range(1, 10):
                d.send_keys(console_key(n))
                d.wait_for_title("127.0.0.1 [%d]" % n)
                d.wait_for(marker(n), timeout=FLOOD_TIMEOUT)
            elapsed = time.time() - start

            for n in range(1, 10):
                system_command(d, "condump %s %d" % (os.path.join(dumps, "con%d.txt" % n), n))
            for n in range(1, 10):
                got = self.dumped_lines(os.path.join(dumps, "con%d.txt" % n), n)
                self.assertGreaterEqual(len(got), KEEP, "console %d kept too few lines" % n)
                want = [expected_line(n, i) for i in range(LINES - KEEP, LINES)]
                self.assertEqual(got[-KEEP:], want, "console %d lost or changed output" % n)

            # With the nine sessions live, exit asks to be typed again.
            system_command(d, "exit")
            d.wait_for("Type exit again within 5 seconds to close them and leave.")
            d.send_line("exit")
            self.assertEqual(d.wait_exit(timeout=60), 0)
            size = 9 * LINES * len(expected_line(1, 0) + "\r\n")
            print("\n  %d bytes in nine sessions in %.1f s" % (size, elapsed))

    def dumped_lines(self, path, n):
        deadline = time.time() + 30
        while time.time() < deadline:
            if os.path.exists(path) and os.path.getsize(path) > 0:
                break
            time.sleep(0.1)
        # The dump is written in one go; give it a moment to be complete.
        time.sleep(0.3)
        pattern = re.compile(r"^c%d \d{6} " % n)
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\r\n").rstrip() for line in f if pattern.match(line)]


if __name__ == "__main__":
    unittest.main()
