"""dovrel-scp end to end: the real program against the peer server, whose
remote side is Debian's scp (-t and -f) run through a real shell. Bytes
kept both ways, names the remote shell must not read as syntax, remote
wildcards, trees, kept times, failures that leave the others copied, a
hostile server that tries to write where it was not asked, and on a
terminal the progress line and Ctrl+C."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import BIN, Dovrel, Peer, shquote

SCP = os.environ.get("DOVREL_SCP", os.path.join(os.path.dirname(BIN), "dovrel-scp"))
NEW_KEY = "StrictHostKeyChecking=accept-new"
# Spaces, quotes, a ';' and Cyrillic letters: the remote shell must see characters.
ODD_NAME = "a b 'q' \"d\" ;echo pwned; Жук.txt"


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class ScpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = Peer("--no-password")

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dovrel-scp-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        LANG="C.UTF-8")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def remote(self, path):
        return "test@127.0.0.1:" + path

    def scp(self, *args, peer=None, timeout=60):
        argv = [SCP, "-o", NEW_KEY, "-P", str((peer or self.peer).port)] + list(args)
        return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                              env=self.env, start_new_session=True)

    def assertCopied(self, done):
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))

    def test_bytes_are_kept_both_ways(self):
        write(self.path("up", "big"), os.urandom(20 * 1024 * 1024))
        write(self.path("up", "empty"), b"")
        os.makedirs(self.path("remote"))
        os.makedirs(self.path("down"))
        for cipher in ("blowfish", "3des"):
            with self.subTest(cipher=cipher):
                for name in ("big", "empty"):
                    self.assertCopied(self.scp("-c", cipher, self.path("up", name),
                                               self.remote(self.path("remote", name))))
                    self.assertEqual(md5(self.path("remote", name)), md5(self.path("up", name)))
                    self.assertCopied(self.scp("-c", cipher, self.remote(self.path("remote", name)),
                                               self.path("down")))
                    self.assertEqual(md5(self.path("down", name)), md5(self.path("up", name)))
                self.assertEqual(os.path.getsize(self.path("down", "empty")), 0)

    def test_names_reach_the_host_as_characters(self):
        write(self.path("up", ODD_NAME), b"odd\n")
        os.makedirs(self.path("remote dir;x"))
        os.makedirs(self.path("down"))
        self.assertCopied(self.scp(self.path("up", ODD_NAME), self.remote(self.path("remote dir;x") + "/")))
        self.assertEqual(os.listdir(self.path("remote dir;x")), [ODD_NAME])
        self.assertCopied(self.scp(self.remote(self.path("remote dir;x", ODD_NAME)), self.path("down")))
        with open(self.path("down", ODD_NAME), "rb") as f:
            self.assertEqual(f.read(), b"odd\n")
        self.assertFalse(os.path.exists(os.path.join(self.home, "pwned")))

    def test_a_remote_wildcard(self):
        for name in ("a.log", "b.log", "c.txt"):
            write(self.path("remote", "logs", name), name.encode())
        os.makedirs(self.path("down"))
        done = self.scp(self.remote(self.path("remote", "logs") + "/*.log"), self.path("down"))
        self.assertCopied(done)
        self.assertEqual(sorted(os.listdir(self.path("down"))), ["a.log", "b.log"])
        # Standard error is no terminal: no progress line.
        self.assertNotIn(b"\r", done.stderr)
        self.assertNotIn(b"ETA", done.stderr)
        # Several sources go into one folder, and need one.
        os.makedirs(self.path("several"))
        self.assertCopied(self.scp(self.remote(self.path("remote", "logs", "a.log")),
                                   self.remote(self.path("remote", "logs", "c.txt")), self.path("several")))
        self.assertEqual(sorted(os.listdir(self.path("several"))), ["a.log", "c.txt"])
        done = self.scp(self.remote(self.path("remote", "logs", "a.log")),
                        self.remote(self.path("remote", "logs", "c.txt")), self.path("several", "a.log"))
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"dovrel-scp: %s: Not a directory" % self.path("several", "a.log").encode(), done.stderr)

    def test_trees_and_kept_times(self):
        write(self.path("tree", "top.txt"), b"top")
        write(self.path("tree", "sub", "deeper", "leaf.bin"), os.urandom(3000))
        write(self.path("tree", "sub", "mid"), b"mid")
        os.chmod(self.path("tree", "sub", "mid"), 0o600)
        stamp = 1500000000
        os.utime(self.path("tree", "top.txt"), (stamp, stamp))
        os.makedirs(self.path("remote"))
        os.makedirs(self.path("down"))
        self.assertCopied(self.scp("-r", "-p", self.path("tree"), self.remote(self.path("remote"))))
        self.assertCopied(self.scp("-r", "-p", self.remote(self.path("remote", "tree")), self.path("down")))
        for copy in (self.path("remote", "tree"), self.path("down", "tree")):
            with self.subTest(copy=copy):
                for rel in ("top.txt", "sub/deeper/leaf.bin", "sub/mid"):
                    self.assertEqual(md5(os.path.join(copy, rel)), md5(self.path("tree", rel)))
                self.assertEqual(int(os.stat(os.path.join(copy, "top.txt")).st_mtime), stamp)
                self.assertEqual(os.stat(os.path.join(copy, "sub", "mid")).st_mode & 0o777, 0o600)
        # Without -r a folder is not copied, and says so.
        done = self.scp(self.path("tree"), self.remote(self.path("remote", "again")))
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"dovrel-scp: %s: not a regular file" % self.path("tree").encode(), done.stderr)

    def test_failures_fail_one_file_and_the_rest_is_copied(self):
        write(self.path("up", "a"), b"A")
        write(self.path("up", "b"), b"B")
        os.makedirs(self.path("remote"))
        done = self.scp(self.path("up", "a"), self.path("up", "missing"), self.path("up", "b"),
                        self.remote(self.path("remote")))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(sorted(os.listdir(self.path("remote"))), ["a", "b"])
        said = [l for l in done.stderr.decode().splitlines() if l.startswith("dovrel-scp: ")]
        self.assertEqual(said, ["dovrel-scp: %s: No such file or directory" % self.path("up", "missing")])
        # A remote file that is not there: the server's message.
        done = self.scp(self.remote(self.path("remote", "nothing")), self.path("up"))
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"dovrel-scp: scp: %s: No such file or directory" % self.path("remote", "nothing").encode(),
                      done.stderr)
        # A local name with a newline is refused before anything is sent.
        write(self.path("up", "new\nline"), b"N")
        done = self.scp(self.path("up", "new\nline"), self.remote(self.path("remote")))
        self.assertEqual(done.returncode, 1)
        # (Shown with the newline as '?', as every control byte of a name.)
        self.assertIn(b"dovrel-scp: %s: name contains a newline\n" % self.path("up", "new?line").encode(),
                      done.stderr)
        self.assertFalse(os.path.exists(self.path("remote", "new\nline")))

    def test_a_read_only_target(self):
        write(self.path("up", "f"), b"F")
        if os.geteuid() == 0:
            read_only = "/sys"  # not even root makes files there
        else:
            read_only = self.path("ro")
            os.makedirs(read_only)
            os.chmod(read_only, 0o555)
            self.addCleanup(os.chmod, read_only, 0o755)
        done = self.scp(self.path("up", "f"), self.remote(read_only + "/dovrel-scp-test"))
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"dovrel-scp: scp: ", done.stderr)
        done = self.scp(self.remote(self.path("up", "f")), read_only)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"dovrel-scp: %s/f: " % read_only.encode(), done.stderr)
        self.assertFalse(os.path.exists(os.path.join(read_only, "f")))


class HostileServerTest(unittest.TestCase):
    """The remote side of a download sends what it was not asked for."""

    CASES = [
        ("scp-dotdot", "name is not a single path component: ../evil"),
        ("scp-absolute", "name is not a single path component: /etc/x"),
        ("scp-folder", "a folder received without -r: asked"),
        ("scp-other-name", "name not asked for: other"),
        ("scp-huge-size", "bad size"),
    ]

    def test_each_is_refused_and_nothing_is_written_outside_the_target(self):
        for mode, error in self.CASES:
            with self.subTest(mode=mode), Peer("--no-password", "--hostile", mode) as peer:
                folder = tempfile.mkdtemp(prefix="dovrel-scp-hostile-")
                self.addCleanup(shutil.rmtree, folder, True)
                target = os.path.join(folder, "target")
                os.makedirs(target)
                env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, ".config"))
                done = subprocess.run([SCP, "-o", NEW_KEY, "-P", str(peer.port), "test@127.0.0.1:/srv/asked", target],
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env,
                                      start_new_session=True)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(b"dovrel-scp: protocol error: " + error.encode(), done.stderr)
                self.assertEqual(sorted(os.listdir(folder)), [".config", "target"])
                self.assertEqual(os.listdir(target), [])


class TerminalTest(unittest.TestCase):
    """On a terminal: the progress line, and Ctrl+C keeps the partial file."""

    def test_progress_line_and_an_interrupted_copy(self):
        folder = tempfile.mkdtemp(prefix="dovrel-scp-tty-")
        self.addCleanup(shutil.rmtree, folder, True)
        write(os.path.join(folder, "small.bin"), os.urandom(300 * 1024))
        write(os.path.join(folder, "slow.bin"), os.urandom(4 * 1024 * 1024))
        os.makedirs(os.path.join(folder, "down"))
        with Peer("--no-password") as peer:
            d = Dovrel(start=False, cols=70, rows=10, home=os.path.join(folder, "home"))
            try:
                shell_env = " ".join("%s=%s" % (k, shquote(v)) for k, v in d.env().items())
                d.tmux("new-session", "-d", "-x", "70", "-y", "10", "env -i PATH=/usr/bin:/bin %s /bin/sh" % shell_env)
                d.tmux("set", "-g", "status", "off")
                d.started = True
                base = "%s -o %s -P %d " % (shquote(SCP), NEW_KEY, peer.port)
                d.send_line("clear; %stest@127.0.0.1:%s %s; echo DOVREL-EXIT=$?"
                            % (base, shquote(os.path.join(folder, "small.bin")), shquote(os.path.join(folder, "down"))))
                self.assertEqual(d.wait_exit(), 0, d.screen())
                line = [l for l in d.screen().splitlines() if l.startswith("small.bin")]
                self.assertEqual(len(line), 1, d.screen())
                # The time taken stands where the ETA was (the blanks after it are not captured).
                self.assertRegex(line[0], r"^small\.bin +100% +300KB +\S+/s +\d\d:\d\d$")
                self.assertEqual(len(line[0]), 69 - 4)
                # 100 KB a second: interrupted after a second or so.
                d.send_line("clear; %s-l 800 test@127.0.0.1:%s %s; echo DOVREL-EXIT=$?"
                            % (base, shquote(os.path.join(folder, "slow.bin")), shquote(os.path.join(folder, "down"))))
                partial = os.path.join(folder, "down", "slow.bin")
                deadline = time.time() + 20
                while time.time() < deadline and (not os.path.exists(partial) or os.path.getsize(partial) < 100000):
                    time.sleep(0.05)
                d.wait_for("ETA")
                d.send_keys("C-c")
                self.assertEqual(d.wait_exit(), 1, d.screen())
                size = os.path.getsize(partial)
                self.assertGreater(size, 0)
                self.assertLess(size, 4 * 1024 * 1024)
                with open(partial, "rb") as f, open(os.path.join(folder, "slow.bin"), "rb") as whole:
                    self.assertEqual(f.read(), whole.read(size))
                self.assertIn("dovrel-scp: Interrupted", d.screen())
            finally:
                d.close()


if __name__ == "__main__":
    unittest.main()
