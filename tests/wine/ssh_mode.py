#!/usr/bin/python3
"""The Windows build run as ssh is, under Wine, against the peer server: one
remote command on the standard handles (pipes, files made by cmd's
redirections, Wine's console in tmux), byte for byte with no text-mode
translation, standard error apart, the end of input sent, the exit status
used, and the failures that end with 255 or 2.

    ssh_mode.py BUILD_DIR

BUILD_DIR holds dovrel.exe; Wine runs it through tests/wine/run.sh with the
prefix BUILD_DIR/wineprefix. Each run has a folder of its own (the program
is copied there, so its seed file stays there) and a host key cache that
starts empty. Run it in LANG=en_US.UTF-8: Wine reads the Unix arguments in
the locale's character set.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "run.sh")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import Peer  # noqa: E402

BUILD = None
NEW_KEY = "StrictHostKeyChecking=accept-new"


def prefix():
    return os.path.join(BUILD, "wineprefix")


class Folder:
    """A folder with a copy of dovrel.exe; the host key cache emptied."""

    def __init__(self, test):
        self.path = tempfile.mkdtemp(prefix="dovrel-wine-ssh-")
        test.addCleanup(shutil.rmtree, self.path, True)
        shutil.copy(os.path.join(BUILD, "dovrel.exe"), self.path)
        subprocess.run([RUN, "--prefix", prefix(), "reg", "delete", "HKCU\\Software\\Halvane", "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def dovrel(self, *args, input=None, stdin=subprocess.DEVNULL, timeout=90):
        """dovrel.exe with pipes on every standard handle and no terminal."""
        return subprocess.run([RUN, "--prefix", prefix(), os.path.join(self.path, "dovrel.exe"), *args],
                              input=input, stdin=None if input is not None else stdin, capture_output=True,
                              timeout=timeout, cwd=self.path, start_new_session=True)


def lines(err):
    """Standard error as text lines: the C runtime's messages end in CR LF."""
    return err.replace(b"\r\n", b"\n")


class SshModeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = Peer("--no-password")

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()

    def address(self, *args):
        return ["-p", str(self.peer.port), *args[:-1], "test@127.0.0.1", args[-1]]

    def test_streams_apart_and_the_exit_status(self):
        f = Folder(self)
        done = f.dovrel(*self.address("-T", "-o", NEW_KEY, "cat; echo err >&2; exit 7"), input=b"hi\n")
        self.assertEqual(done.stdout, b"hi\n", done.stderr)
        self.assertIn(b"err\n", done.stderr)
        self.assertNotIn(b"err", done.stdout)
        self.assertEqual(done.returncode, 7, done.stderr)

    def test_pipes_keep_the_mode_and_the_words_are_joined(self):
        # Without -T: the pipes alone choose it. The words after the address
        # are one command, in UTF-8 as typed, Cyrillic included.
        f = Folder(self)
        cases = [(["printf", "'%s|'", "a", "b c"], "a|b|c|".encode()),
                 (["echo", "привет", "мир"], "привет мир\n".encode())]
        for words, out in cases:
            done = f.dovrel("-o", NEW_KEY, "-q", "-p", str(self.peer.port), "test@127.0.0.1", *words)
            self.assertEqual((done.returncode, done.stdout), (0, out), (words, done.stderr))
            self.assertEqual(done.stderr, b"", words)

    def test_binary_data_both_ways_byte_exact(self):
        # Random bytes hold every byte a text mode would change (CR, LF,
        # Ctrl+Z) many times over.
        f = Folder(self)
        data = os.urandom(20 * 1024 * 1024)
        done = f.dovrel(*self.address("-T", "-o", NEW_KEY, "cat"), input=data, timeout=180)
        self.assertEqual(done.returncode, 0, done.stderr[-500:])
        self.assertEqual(len(done.stdout), len(data))
        self.assertEqual(hashlib.md5(done.stdout).hexdigest(), hashlib.md5(data).hexdigest())

    def test_files_through_cmd_redirections(self):
        # cmd /c "dovrel.exe ... > out < in": the standard handles are files.
        f = Folder(self)
        data = b"line\nwindows\r\n\x1a\x00after ctrl-z\r" + bytes(range(256))
        with open(os.path.join(f.path, "in.bin"), "wb") as w:
            w.write(data)
        # No quotes in it: Wine hands cmd the line with its quotes escaped.
        command = "dovrel.exe -T -q -o %s -p %d test@127.0.0.1 cat > out.bin 2> err.txt < in.bin" % (
            NEW_KEY, self.peer.port)
        done = subprocess.run([RUN, "--prefix", prefix(), "cmd", "/c", command], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=90, cwd=f.path, start_new_session=True)
        with open(os.path.join(f.path, "out.bin"), "rb") as r:
            out = r.read()
        with open(os.path.join(f.path, "err.txt"), "rb") as r:
            err = r.read()
        self.assertEqual(done.returncode, 0, (done.stdout, done.stderr, err))
        self.assertEqual(out, data)
        self.assertEqual(err, b"")

    def test_a_reader_that_goes_away_ends_the_session(self):
        f = Folder(self)
        proc = subprocess.Popen([RUN, "--prefix", prefix(), os.path.join(f.path, "dovrel.exe"),
                                 *self.address("-T", "-o", NEW_KEY, "yes")], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=f.path, start_new_session=True)
        self.assertEqual(proc.stdout.read(4), b"y\ny\n")
        proc.stdout.close()
        proc.wait(30)
        err = proc.stderr.read()
        proc.stderr.close()
        self.assertEqual(proc.returncode, 255, err)
        self.assertTrue(err.endswith(b"dovrel: standard output is closed\n"), err)

    def test_null_input_and_a_forced_pty(self):
        f = Folder(self)
        # -n: what waits on the pipe is never read.
        cases = [(["-n", "-T"], "cat; echo end", b"never read\n", b"end\n"),
                 (["-tt"], "stty size", None, b"24 80\r\n")]
        for switches, command, given, out in cases:
            done = f.dovrel(*self.address(*switches, "-o", NEW_KEY, command), input=given)
            self.assertEqual((done.returncode, done.stdout), (0, out), (switches, done.stderr))

    def test_without_a_console_questions_are_answered_no(self):
        # A password is wanted; standard input is not asked for it.
        f = Folder(self)
        with Peer() as peer:
            done = f.dovrel("-T", "-o", NEW_KEY, "-p", str(peer.port), "test@127.0.0.1", "cat", input=b"secret\n")
        self.assertEqual(done.returncode, 255, done.stderr)
        self.assertTrue(done.stderr.endswith(b"dovrel: Permission denied (password).\n"), done.stderr)

    def test_failures_and_refusals(self):
        f = Folder(self)
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
        s.close()
        cases = [(["-T", "-p", str(closed), "127.0.0.1", "true"], 255, b"dovrel: Connection refused\n"),
                 (["-o", "BatchMode=yes", "-p", str(self.peer.port), "127.0.0.1", "true"], 255,
                  b"dovrel: Host key verification failed.\n"),
                 (["-N", "host"], 2,
                  b"dovrel: -N needs protocol 2; run a command such as 'sleep 86400' to keep forwards open\n")]
        for args, code, err in cases:
            done = f.dovrel(*args)
            self.assertEqual(done.returncode, code, (args, done.stderr))
            self.assertTrue(lines(done.stderr).endswith(err), (args, done.stderr))
            self.assertEqual(done.stdout, b"", args)


class ConsoleTest(unittest.TestCase):
    """-t in Wine's console, which tmux gives a terminal."""

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.name, "-f", "/dev/null", *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)

    def screen(self):
        return self.tmux("capture-pane", "-p").stdout

    def wait_for(self, text, timeout=30.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.screen():
                return
            time.sleep(0.1)
        self.fail("%r not on screen; screen:\n%s" % (text, self.screen()))

    def start(self, folder, shell_line):
        """Runs `shell_line` (no single quotes) in the folder, in a tmux
        server of its own, and says its status after it."""
        self.name = "dovrel-wine-ssh-" + uuid.uuid4().hex[:8]
        command = "trap : INT; %s; echo DOVREL-EXIT=$?; sleep 600" % shell_line
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", "-c", folder.path,
                  "env -u DISPLAY PATH=/usr/bin:/bin /bin/sh -c '%s'" % command)
        self.addCleanup(self.tmux, "kill-server")
        self.tmux("set", "-g", "status", "off")

    def test_questions_on_the_console_and_the_output_in_a_file(self):
        # Standard output is a file, which is enough for the mode: the host
        # key and the password are asked on the console, the password not
        # shown, and the file holds the command's output alone. (Wine's
        # console reads Unix standard input, so it cannot be a pipe here.)
        f = Folder(self)
        with Peer() as peer:
            self.start(f, "%s --prefix %s ./dovrel.exe -p %d test@127.0.0.1 echo piped > out.bin"
                       % (RUN, prefix(), peer.port))
            self.wait_for("carry on connecting?", timeout=60)
            self.tmux("send-keys", "-l", "y")
            self.tmux("send-keys", "Enter")
            self.wait_for("password:")
            self.tmux("send-keys", "-l", "secret")
            self.tmux("send-keys", "Enter")
            self.wait_for("DOVREL-EXIT=")
        screen = self.screen()
        self.assertIn("DOVREL-EXIT=0", screen)
        self.assertNotIn("secret", screen)
        with open(os.path.join(f.path, "out.bin"), "rb") as r:
            self.assertEqual(r.read(), b"piped\n")

    def test_raw_keys_virtual_terminal_output_size_and_the_escape(self):
        f = Folder(self)
        with Peer("--no-password") as peer:
            self.start(f, "%s --prefix %s ./dovrel.exe -t -q -o %s -p %d test@127.0.0.1"
                       % (RUN, prefix(), NEW_KEY, peer.port))
            self.wait_for("$", timeout=60)
            # The console's size reaches the pty (headless Wine reports no
            # later size changes); keys go one by one, the remote shell
            # echoes them.
            self.tmux("send-keys", "-l", "echo size-$(stty size | tr ' ' x)")
            self.tmux("send-keys", "Enter")
            self.wait_for("size-30x100")
            # The console interprets the remote output's sequences: the bold
            # text arrives without them.
            self.tmux("send-keys", "-l", "printf 'x\\033[1mbold\\033[0my \\320\\226\\n'")
            self.tmux("send-keys", "Enter")
            self.wait_for("xboldy Ж")
            # Keys without characters arrive as a VT terminal sends them,
            # Backspace as DEL (Wine's console gives bare key records).
            self.tmux("send-keys", "-l", "stty -icanon -echo; head -c 9 | od -An -tx1; stty sane")
            self.tmux("send-keys", "Enter")
            time.sleep(1.0)
            for key in ("Up", "Escape", "BSpace", "F1", "x"):
                self.tmux("send-keys", key)
                time.sleep(0.3)
            self.wait_for("1b 5b 41 1b 7f 1b 4f 50 78")
            # Not inside a line; at the start of one it closes.
            self.tmux("send-keys", "-l", "echo a~.b | tr . x")
            self.tmux("send-keys", "Enter")
            self.wait_for("a~xb")
            self.tmux("send-keys", "-l", "~.")
            self.wait_for("DOVREL-EXIT=255")
            self.assertIn("dovrel: Connection to 127.0.0.1 closed.", self.screen())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    BUILD = os.path.abspath(sys.argv.pop(1))
    if not os.path.exists(os.path.join(BUILD, "dovrel.exe")):
        print("ssh_mode: no dovrel.exe in %s" % BUILD)
        sys.exit(2)
    unittest.main(verbosity=2)
