"""Sessions under load: over a megabyte of output dumped back exactly, and
nine sessions at once."""

import os
import re
import tempfile
import time
import unittest

from harness import Dovrel, Peer
from session_steps import connect_nine, console_key, login, run_remote, system_command

LINES = 4000
# Each line carries 50 SGR resets before its text: more than a megabyte in
# all, while every line still fits an 80-column row.
GENERATOR = ("awk 'BEGIN{a=\"abcdefghijklmnopqrstuvwxyz0123456789\"; a=a a a; r=\"\"; "
             "for(j=0;j<50;j++) r=r \"\\033[0m\"; "
             "for(i=0;i<%d;i++) printf \"%%s%%05d %%s\\n\", r, i, substr(a, i%%36+1, 60)}'; echo END-$((40+2))"
             % LINES)


def expected_line(i):
    a = "abcdefghijklmnopqrstuvwxyz0123456789" * 3
    return "%05d %s" % (i, a[i % 36:i % 36 + 60])


class LoadTest(unittest.TestCase):
    def test_nothing_lost_in_a_megabyte_of_output(self):
        with Peer() as peer, Dovrel() as d:
            system_command(d, "screenbuffer 4096", back_to=1)
            login(d, peer.port)
            start = time.time()
            run_remote(d, GENERATOR, "END-42", timeout=120)
            elapsed = time.time() - start
            dump = os.path.join(tempfile.mkdtemp(prefix="dovrel-dump-"), "con1.txt")
            system_command(d, "condump %s 1" % dump)
            deadline = time.time() + 10
            while time.time() < deadline and not os.path.exists(dump):
                time.sleep(0.1)
            time.sleep(0.5)
            with open(dump, encoding="utf-8") as f:
                lines = [l.rstrip("\r\n") for l in f]
            got = [l for l in lines if re.match(r"^\d{5} ", l)]
            self.assertEqual(len(got), LINES)
            self.assertEqual(got, [expected_line(i) for i in range(LINES)])
            size = LINES * (50 * 4 + 67)
            self.assertGreater(size, 1 << 20)
            print("\n  %d bytes of output in %.1f s" % (size, elapsed))

    def test_nine_sessions_at_once(self):
        with Peer() as peer, Dovrel() as d:
            connect_nine(d, peer.port)
            system_command(d, "connect test@127.0.0.1:%d" % peer.port)
            d.wait_for("There are no free consoles")
            for n in range(9, 0, -1):
                d.send_keys(console_key(n))
                d.wait_for_title("127.0.0.1 [%d]" % n)
                run_remote(d, "echo console-%d-$((%d*11))" % (n, n), "console-%d-%d" % (n, n * 11))
            system_command(d, "sesslist")
            screen = d.wait_for(" 9 ")
            for n in range(1, 10):
                self.assertRegex(screen, r" %d \d\d:\d\d:\d\d .* test@127\.0\.0\.1" % n)


if __name__ == "__main__":
    unittest.main()
