"""Hostile servers: every fault ends only its own session, with a message on
that console and a line in the log, while a session on another console
keeps working."""

import time
import unittest

from harness import Dovrel, Peer
from harness import Timeout, wait_until
from session_steps import answer_host_key, console_key, log_text, peer_log, run_remote, wait_prompt

# mode, phase switch, how far the client gets ("key": the fault comes
# before the host key question; "answer": the question is answered;
# "password": the password is typed; "login": logged in; "shell": logged in
# and a key typed), text expected on the console.
FAULTS = [
    ("big-length", "key", "key", "packet length out of range"),
    ("tiny-length", "key", "key", "packet length out of range"),
    ("bad-crc", "key", "key", "packet CRC mismatch"),
    ("big-length", "auth", "answer", "packet length out of range"),
    ("bad-crc", "auth", "answer", "packet CRC mismatch"),
    ("tiny-length", "shell", "shell", "packet length out of range"),
    ("bad-crc", "shell", "shell", "packet CRC mismatch"),
    ("truncated-key", None, "key", "malformed public key message"),
    ("close-keys", None, "key", "cannot hold the session key"),
    ("long-string", None, "shell", "output data runs past its packet"),
    ("garbage-after-ident", None, "key", "Protocol error:"),
    ("compress-unasked", None, "password", "Protocol error: unexpected reply 120 to the pty request"),
]


def log_entries(d):
    """The log console's lines, rows that continue a wrapped line joined."""
    entries = []
    for row in log_text(d).splitlines():
        if row.startswith("[") or not entries:
            entries.append(row)
        else:
            entries[-1] += row
    return entries


def wait_last_con1_entry(d, text, timeout=10):
    deadline = time.time() + timeout
    last = ""
    while time.time() < deadline:
        mine = [e for e in log_entries(d) if "] con1: " in e]
        last = mine[-1] if mine else ""
        if text in last:
            return last
        time.sleep(0.1)
    raise Timeout("last con1 log line %r, wanted %r" % (last, text))


class HostileTest(unittest.TestCase):
    def setUp(self):
        self.good = Peer()
        self.d = Dovrel()
        d = self.d
        # The bystander: a working session on console 2.
        d.send_keys(console_key(2))
        d.wait_for_title("(no connection) [2]")
        d.send_line("test@127.0.0.1:%d" % self.good.port)
        answer_host_key(d)
        d.wait_for("password:")
        d.send_line("secret")
        wait_prompt(d)

    def tearDown(self):
        self.d.close()
        self.good.close()

    def bystander_works(self, tag):
        d = self.d
        d.send_keys(console_key(2))
        d.wait_for_title("127.0.0.1 [2]")
        run_remote(d, "echo alive-%s-$((3*3))" % tag, "alive-%s-9" % tag)

    def attempt(self, mode, phase, step):
        """Starts a hostile server and connects console 1 to it; the caller
        closes the server."""
        d = self.d
        switches = ["--hostile", mode, "--hold-seconds", "20"]
        if phase:
            switches += ["--hostile-at", phase]
        bad = Peer(*switches)
        self.addCleanup(bad.close)
        d.send_keys(console_key(1))
        d.wait_for_title("(no connection) [1]")
        d.send_keys("C-l")
        d.send_line("test@127.0.0.1:%d" % bad.port)
        if step != "key":
            # A port the system gave an earlier hostile server of this run
            # holds that server's key in the cache: then the question is
            # the changed key's.
            asked = wait_until(lambda: next((q for q in ("(y/n)", "(yes/no)") if q in d.screen()), None),
                               "the host key question", detail=d.screen)
            d.send_line("y" if asked == "(y/n)" else "yes")
        if step in ("password", "login", "shell"):
            d.wait_for("password:")
            d.send_line("secret")
        if step in ("login", "shell"):
            wait_prompt(d)
        if step == "shell":
            d.send_text("x")
        return bad

    def test_each_fault_ends_its_own_session(self):
        d = self.d
        for mode, phase, step, message in FAULTS:
            with self.subTest(mode=mode, phase=phase):
                bad = self.attempt(mode, phase, step)
                d.wait_for(message, timeout=10)
                d.wait_for_title("(no connection) [1]", timeout=5)
                line = wait_last_con1_entry(d, "con1: protocol error: ")
                self.assertTrue(line.endswith(" - session closed"), line)
                self.bystander_works(mode.replace("-", ""))
                bad.close()

    def test_repeated_cipher_blocks_end_only_their_session(self):
        d = self.d
        # The first encrypted packet (the reply to the session key) and one
        # in the running shell.
        for phase, step, packet in [("auth", "answer", "encrypted packet 1 "), ("shell", "shell", "encrypted packet ")]:
            with self.subTest(phase=phase):
                bad = self.attempt("repeat-blocks", phase, step)
                d.wait_for("Network attack detected:", timeout=10)
                d.wait_for_title("(no connection) [1]", timeout=5)
                # The console is 80 columns wide: the message takes two rows.
                self.assertIn("Network attack detected: repeated cipher blocks in a packet "
                              "(CRC-32 compensation attack)", d.screen().replace("\n", ""))
                line = wait_last_con1_entry(d, "con1: network attack detected: " + packet)
                self.assertTrue(line.endswith("repeats a cipher block - session closed"), line)
                self.bystander_works("repeat" + phase)
                bad.close()

    def test_ctrl_c_ends_a_set_up_that_stalls_inside_a_packet(self):
        d = self.d
        for phase, step in [("key", "key"), ("auth", "answer")]:
            with self.subTest(phase=phase):
                bad = self.attempt("stall", phase, step)
                wait_until(lambda: "cut off halfway" in peer_log(bad), "the half packet")
                time.sleep(0.3)
                self.assertIn("127.0.0.1 [1]", d.title())
                started = time.time()
                d.send_keys("C-c")
                d.wait_for("connect: Interrupted by user", timeout=3)
                d.wait_for_title("(no connection) [1]", timeout=3)
                self.assertLess(time.time() - started, 3)
                wait_last_con1_entry(d, "con1: disconnect by user")
                wait_until(lambda: "client closed the connection" in peer_log(bad), "the client's close")
                self.bystander_works("stall" + phase)
                bad.close()

    def test_odd_but_sound_servers_are_served(self):
        d = self.d
        for mode in ["garbage-ident", "inconsistent-key"]:
            with self.subTest(mode=mode):
                bad = self.attempt(mode, None, "login")
                run_remote(d, "echo served-$((5*5))", "served-25")
                d.send_line("exit")
                d.wait_for_title("(no connection) [1]", timeout=10)
                self.bystander_works(mode.replace("-", ""))
                bad.close()
        # The garbage identification reaches the log without its control bytes.
        log = log_text(d).replace("\n", "")
        self.assertIn("server=SSH-1.5-DovrelPeer ?[2J", log)


class HostileAddressTest(unittest.TestCase):
    def test_controls_in_an_address_reach_no_terminal(self):
        # The address asks the terminal to set its title and clear console 1;
        # it is shown with '?' in their place, in the address line and the log.
        with Dovrel(args=["\x1b]0;owned\x07\x1b[2Jnowhere.invalid"]) as d:
            d.wait_for("Connect to address: ?]0;owned??[2Jnowhere.invalid...")
            # The address line takes the banner's prompt; a new one follows the failed connect.
            screen = wait_until(lambda: (lambda s: s if "...\n" in s and "Enter address:" in s.split("...\n")[-1]
                                         else None)(d.screen()),
                                "the prompt after the failed connect", detail=d.screen)
            self.assertIn("Dovrel connection console #1 ready", screen)
            self.assertNotIn("owned", d.title())
            self.assertIn("trying to connect to ?]0;owned??[2Jnowhere.invalid", log_text(d, back_to=1).replace("\n", ""))
            self.assertNotIn("owned", d.title())
            self.assertNotIn("\x1b]0;owned", d.screen(escapes=True))


if __name__ == "__main__":
    unittest.main()
