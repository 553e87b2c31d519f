"""The program run as ssh is, against the peer server: one remote command on
the standard streams (pipes, no consoles), its exit status, byte-exact data
both ways, a slow reader, host key checking without questions, a pty with
-tt and -t, and the failures that end with status 255 or 2."""

import hashlib
import os
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BIN, Dovrel, Peer
from session_steps import cached_keys, login, system_command, wait_prompt

NEW_KEY = "StrictHostKeyChecking=accept-new"


class Home:
    """A HOME and configuration folder of its own for each test."""

    def __init__(self, test):
        self.dir = tempfile.TemporaryDirectory()
        test.addCleanup(self.dir.cleanup)
        self.config = os.path.join(self.dir.name, ".config")
        self.env = dict(os.environ, HOME=self.dir.name, XDG_CONFIG_HOME=self.config, TERM="xterm")

    def cached_keys(self):
        try:
            with open(os.path.join(self.config, "dovrel", "SshHostKeys")) as f:
                return [l for l in f if l.strip() and not l.startswith("#")]
        except FileNotFoundError:
            return []


def dovrel(home, peer_port, *args, stdin=subprocess.DEVNULL, input=None, timeout=60, user="test"):
    """Runs the program without a controlling terminal (a question there
    could never be answered): its CompletedProcess, bytes."""
    argv = [BIN, "-p", str(peer_port)] + list(args[:-1]) + ["%s@127.0.0.1" % user, args[-1]] if args else [BIN]
    return subprocess.run(argv, stdin=None if input is not None else stdin, input=input, capture_output=True,
                          timeout=timeout, env=home.env, start_new_session=True)


def run(home, *argv, timeout=30):
    return subprocess.run([BIN] + list(argv), stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          env=home.env, start_new_session=True)


class RemoteCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = Peer("--no-password")

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()

    def test_streams_apart_and_the_exit_status(self):
        home = Home(self)
        done = dovrel(home, self.peer.port, "-T", "-o", NEW_KEY, "cat; echo err >&2; exit 7", input=b"hi\n")
        self.assertEqual(done.stdout, b"hi\n")
        self.assertIn(b"err\n", done.stderr)
        self.assertNotIn(b"err", done.stdout)
        self.assertEqual(done.returncode, 7, done.stderr)
        # Without -T, a pipe is enough; the words after the address are joined.
        done = dovrel(home, self.peer.port, "-q", "echo", input=b"")
        self.assertEqual(done.returncode, 0, done.stderr)
        done = subprocess.run([BIN, "-q", "-p", str(self.peer.port), "test@127.0.0.1", "printf", "'%s|'", "a", "b c"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30, env=home.env,
                              start_new_session=True)
        self.assertEqual(done.stdout, b"a|b|c|")

    def test_the_exit_status_ends_the_run_without_waiting_for_the_server(self):
        home = Home(self)
        with Peer("--no-password", "--never-close") as peer:
            done = dovrel(home, peer.port, "-T", "-o", NEW_KEY, "echo last; exit 3", timeout=20)
        self.assertEqual((done.returncode, done.stdout), (3, b"last\n"), done.stderr)

    def test_warnings_and_log_lines_on_standard_error(self):
        # The first run stores the key and says so; -q says nothing; -v adds
        # the session's log lines. Standard output is the command's alone.
        cases = [([], b"stored", b"remote command: echo out"),
                 (["-q"], None, b"stored"),
                 (["-v"], b"dovrel: remote command: echo out", None)]
        for switches, present, absent in cases:
            home = Home(self)
            done = dovrel(home, self.peer.port, *switches, "-T", "-o", NEW_KEY, "echo out")
            self.assertEqual((done.returncode, done.stdout), (0, b"out\n"), (switches, done.stderr))
            if present:
                self.assertIn(present, done.stderr, switches)
            if absent:
                self.assertNotIn(absent, done.stderr, switches)
            if switches == ["-q"]:
                self.assertEqual(done.stderr, b"")

    def test_log_lines_reach_standard_error_without_their_controls(self):
        # -v logs names as typed (here the user name): their control bytes
        # are filtered, as on the log console.
        home = Home(self)
        done = dovrel(home, self.peer.port, "-v", "-T", "-o", NEW_KEY, "true", user="us\x1b]0;owned\x07er")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"dovrel: Authentication successful (us", done.stderr)
        self.assertNotIn(b"\x1b", done.stderr)

    def test_twenty_megabytes_both_ways_byte_exact(self):
        home = Home(self)
        data = os.urandom(20 * 1024 * 1024)
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            f.seek(0)
            done = dovrel(home, self.peer.port, "-T", "-o", NEW_KEY, "cat", stdin=f, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr[-500:])
        self.assertEqual(len(done.stdout), len(data))
        self.assertEqual(hashlib.md5(done.stdout).hexdigest(), hashlib.md5(data).hexdigest())

    def test_a_slow_reader_keeps_the_memory_bounded(self):
        home = Home(self)
        total = 96 * 1024 * 1024
        proc = subprocess.Popen([BIN, "-T", "-o", NEW_KEY, "-p", str(self.peer.port), "test@127.0.0.1",
                                 "head -c %d /dev/zero" % total], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=home.env,
                                start_new_session=True)
        peak = [0]

        def watch():
            while proc.poll() is None:
                try:
                    with open("/proc/%d/status" % proc.pid) as f:
                        for line in f:
                            if line.startswith("VmHWM:"):
                                peak[0] = max(peak[0], int(line.split()[1]))
                except OSError:
                    return
                time.sleep(0.05)

        watcher = threading.Thread(target=watch)
        watcher.start()
        got = 0
        while True:
            piece = proc.stdout.read1(256 * 1024)
            if not piece:
                break
            got += len(piece)
            time.sleep(0.01)  # at most some 25 MB/s, slower than the server
        proc.wait(60)
        watcher.join()
        err = proc.stderr.read()
        proc.stdout.close()
        proc.stderr.close()
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(got, total)
        self.assertGreater(peak[0], 0)
        self.assertLess(peak[0], 64 * 1024, "VmHWM %d kB" % peak[0])

    def test_a_reader_that_goes_away_ends_the_session(self):
        home = Home(self)
        proc = subprocess.Popen([BIN, "-T", "-o", NEW_KEY, "-p", str(self.peer.port), "test@127.0.0.1", "yes"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=home.env, start_new_session=True)
        self.assertEqual(proc.stdout.read(4), b"y\ny\n")
        proc.stdout.close()
        proc.wait(20)
        err = proc.stderr.read()
        proc.stderr.close()
        self.assertEqual(proc.returncode, 255, err)
        self.assertTrue(err.endswith(b"dovrel: standard output is closed\n"), err)

    def test_host_keys_without_questions(self):
        home = Home(self)
        # BatchMode asks nothing: an unknown key ends the run, nothing stored.
        done = dovrel(home, self.peer.port, "-o", "BatchMode=yes", "true")
        self.assertEqual(done.returncode, 255, done.stderr)
        self.assertTrue(done.stderr.endswith(b"dovrel: Host key verification failed.\n"), done.stderr)
        self.assertEqual(home.cached_keys(), [])
        # StrictHostKeyChecking=yes refuses it too; accept-new stores it.
        done = dovrel(home, self.peer.port, "-o", "stricthostkeychecking yes", "true")
        self.assertEqual(done.returncode, 255, done.stderr)
        self.assertEqual(home.cached_keys(), [])
        done = dovrel(home, self.peer.port, "-o", NEW_KEY, "-o", "BatchMode=yes", "true")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(home.cached_keys()), 1)
        done = dovrel(home, self.peer.port, "-o", "StrictHostKeyChecking=yes", "echo known")
        self.assertEqual((done.returncode, done.stdout), (0, b"known\n"), done.stderr)

    def test_the_saved_setting_holds_and_an_option_wins(self):
        home = Home(self)
        os.makedirs(os.path.join(home.config, "dovrel"), mode=0o700)
        run_file = os.path.join(home.config, "dovrel", "dovrel.run")
        with open(run_file, "w") as f:
            f.write("# saved\nhostkeycheck accept-new\nconnect elsewhere\n")
        os.chmod(run_file, 0o600)
        done = dovrel(home, self.peer.port, "-o", "StrictHostKeyChecking=yes", "true")
        self.assertEqual(done.returncode, 255, done.stderr)
        self.assertEqual(home.cached_keys(), [])
        done = dovrel(home, self.peer.port, "echo stored")
        self.assertEqual((done.returncode, done.stdout), (0, b"stored\n"), done.stderr)
        self.assertEqual(len(home.cached_keys()), 1)

    def test_a_changed_key_is_refused_even_with_no(self):
        home = Home(self)
        with Peer("--no-password") as first:
            done = dovrel(home, first.port, "-o", "StrictHostKeyChecking=no", "true")
            self.assertEqual(done.returncode, 0, done.stderr)
            port, workdir = first.port, first.workdir
        stored = home.cached_keys()
        self.assertEqual(len(stored), 1)
        # The same address and port with another key.
        with Peer("--no-password", "--changed-host-key", "--port", str(port), workdir=workdir):
            for check in ("no", "accept-new", "yes"):
                done = dovrel(home, port, "-o", "StrictHostKeyChecking=" + check, "true")
                self.assertEqual(done.returncode, 255, (check, done.stderr))
                self.assertIn(b"dovrel: Host key verification failed.\n", done.stderr)
        self.assertEqual(home.cached_keys(), stored)

    def test_no_controlling_terminal_answers_no(self):
        home = Home(self)
        # A password is wanted and nobody can be asked for it.
        with Peer() as peer:
            done = dovrel(home, peer.port, "-o", NEW_KEY, "true")
        self.assertEqual(done.returncode, 255, done.stderr)
        self.assertTrue(done.stderr.endswith(b"dovrel: Permission denied (password).\n"), done.stderr)

    def test_a_forced_pty_is_80_by_24(self):
        home = Home(self)
        done = dovrel(home, self.peer.port, "-tt", "-o", NEW_KEY, "stty size")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.strip(), b"24 80")
        # Without a pty there is no terminal to ask.
        done = dovrel(home, self.peer.port, "-T", "-o", NEW_KEY, "stty size")
        self.assertNotEqual(done.returncode, 0)
        # The pty's terminal type: TERM, or -o Term.
        for extra, want in (((), b"<xterm>"), (("-o", "Term=vt220"), b"<vt220>")):
            done = dovrel(home, self.peer.port, "-tt", "-o", NEW_KEY, *extra, "echo \"<$TERM>\"")
            self.assertEqual((done.returncode, done.stdout.strip()), (0, want), done.stderr)

    def test_failures_and_refusals(self):
        home = Home(self)
        with socketserver_port() as closed_port:
            done = run(home, "-T", "-p", str(closed_port), "127.0.0.1", "true")
        self.assertEqual(done.returncode, 255)
        self.assertEqual(done.stderr, b"dovrel: Connection refused\n")
        self.assertEqual(done.stdout, b"")
        cases = [
            (["-N", "host"], b"dovrel: -N needs protocol 2; run a command such as 'sleep 86400' to keep forwards open\n"),
            (["-o", "ForwardAgent=yes", "host"], b"dovrel: unsupported option ForwardAgent\n"),
            (["-T"], b"Usage: dovrel [-C]"),
            ([], b"Usage: dovrel [-C]"),
        ]
        for args, err in cases:
            done = run(home, *args)
            self.assertEqual(done.returncode, 2, args)
            self.assertTrue(done.stderr.startswith(err), (args, done.stderr))
            self.assertEqual(done.stdout, b"", args)

    def test_connect_timeout_covers_a_silent_server(self):
        home = Home(self)
        with Peer("--no-ident", "--hold-seconds", "20") as peer:
            started = time.time()
            done = dovrel(home, peer.port, "-T", "-o", "ConnectTimeout=1", "true", timeout=25)
            waited = time.time() - started
        self.assertEqual(done.returncode, 255, done.stderr)
        self.assertEqual(done.stderr, b"dovrel: Connection timed out\n")
        # Well before the identification's own 30 seconds.
        self.assertLess(waited, 15)

    def test_server_closing_without_an_exit_status(self):
        home = Home(self)
        for switches in (("--exit-without-status",), ("--disconnect", "going away", "--disconnect-at", "shell")):
            with Peer("--no-password", *switches) as peer:
                done = dovrel(home, peer.port, "-T", "-o", NEW_KEY, "cat", input=b"x\n")
            self.assertEqual(done.returncode, 255, (switches, done.stderr))
            self.assertTrue(done.stderr.endswith(b"dovrel: Connection closed by remote host\n"), done.stderr)


class socketserver_port:
    """A port on 127.0.0.1 that nothing listens on."""

    def __enter__(self):
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        return self.port

    def __exit__(self, *exc):
        return False


class PtyInTerminalTest(unittest.TestCase):
    def test_escape_closes_the_connection_and_the_terminal_comes_back(self):
        with Peer("--no-password") as peer, Dovrel(start=False) as d:
            d.args = ["-t", "-o", NEW_KEY, "-p", str(peer.port), "test@127.0.0.1"]
            d.start(wait=False)
            wait_prompt(d)
            d.send_line("echo size-$(stty size | tr ' ' x)")
            d.wait_for("size-25x80")
            # A new size of the local terminal reaches the remote pty.
            d.tmux("resize-window", "-x", "100", "-y", "30")
            d.send_line("echo size-$(stty size | tr ' ' x)")
            d.wait_for("size-30x100")
            # Not inside a line: "~." goes to the shell there.
            d.send_text("echo a~.b | tr . x")
            d.send_keys("Enter")
            d.wait_for("a~xb")
            d.send_text("~?")
            d.wait_for("close the connection")
            d.send_text("~.")
            self.assertEqual(d.wait_exit(), 255)
            d.wait_for("dovrel: Connection to 127.0.0.1 closed.")
            # The terminal is in its old mode: what is typed is echoed.
            d.send_text("echo typed-back")
            d.wait_for("echo typed-back")


class ConsoleHostKeyCheckTest(unittest.TestCase):
    def test_the_consoles_follow_the_setting(self):
        with Peer() as peer, Dovrel() as d:
            system_command(d, "hostkeycheck strict", back_to=1)
            d.send_line("test@127.0.0.1:%d" % peer.port)
            d.wait_for("Host key verification failed.")
            d.wait_for("Enter address:")
            self.assertNotIn("carry on connecting?", d.screen())
            self.assertEqual(cached_keys(d), {})
            # accept-new stores the key and goes on to the password.
            system_command(d, "hostkeycheck accept-new", back_to=1)
            login(d, peer.port, host_key=None)
            self.assertEqual(len(cached_keys(d)), 1)


if __name__ == "__main__":
    unittest.main()
