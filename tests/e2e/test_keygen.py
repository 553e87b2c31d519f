"""dovrel-keygen end to end: keys it makes (without and with a passphrase)
log in to the peer server with dovrel -i, and in a real terminal it asks
for the passphrase twice without showing it and asks before it replaces a
file."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BIN, Dovrel, Peer
from session_steps import answer_host_key, run_remote, wait_peer_log, wait_prompt

KEYGEN = os.environ.get("DOVREL_KEYGEN", os.path.join(os.path.dirname(BIN), "dovrel-keygen"))


def keygen(*args):
    return subprocess.run([KEYGEN, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=60)


class KeygenTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="dovrel-keygen-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_made_keys_log_in(self):
        plain = os.path.join(self.folder, "plain")
        protected = os.path.join(self.folder, "protected")
        made = keygen("-q", "-N", "", "-C", "e2e-plain", "-f", plain)
        self.assertEqual(made.returncode, 0, made.stderr)
        made = keygen("-q", "-b", "1024", "-N", "e2e words", "-C", "e2e-pass", "-f", protected)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(os.stat(plain).st_mode & 0o777, 0o600)
        keys = os.path.join(self.folder, "authorized_keys")
        with open(keys, "w") as out:
            for path in (plain, protected):
                with open(path + ".pub") as pub:
                    out.write(pub.read())

        with Peer("--authorized-keys", keys) as peer:
            with Dovrel(args=["-i", plain, "test@127.0.0.1:%d" % peer.port]) as d:
                answer_host_key(d)
                wait_prompt(d)
                self.assertNotIn("password:", d.screen())
                wait_peer_log(peer, "RSA authentication accepted (key 'e2e-plain')")
                run_remote(d, "echo made-$((6*7))", "made-42")
            with Dovrel(args=["-i", protected, "test@127.0.0.1:%d" % peer.port]) as d:
                answer_host_key(d)
                d.wait_for('Passphrase for key "e2e-pass":')
                d.send_line("e2e words")
                wait_prompt(d)
                self.assertNotIn("password:", d.screen())
                self.assertNotIn("e2e words", d.screen())
                wait_peer_log(peer, "RSA authentication accepted (key 'e2e-pass')")

    def test_questions_on_the_terminal(self):
        key = os.path.join(self.folder, "asked")
        with Dovrel(start=False) as d:
            shell_env = " ".join("%s='%s'" % (k, v) for k, v in d.env().items())
            d.tmux("new-session", "-d", "-x", "80", "-y", "25", "env -i PATH=/usr/bin:/bin %s /bin/sh" % shell_env)
            command = "'%s' -b 1024 -C asked -f '%s'; echo KEYGEN-EXIT=$?" % (KEYGEN, key)
            d.tmux("send-keys", "-l", command)
            d.tmux("send-keys", "Enter")
            d.wait_for("Enter passphrase (empty for no passphrase):")
            d.send_line("typed words")
            d.wait_for("Enter same passphrase again:")
            d.send_line("typed words")
            d.wait_for("KEYGEN-EXIT=0")
            screen = d.screen()
            self.assertIn("Private key written to ", screen)
            self.assertNotIn("typed words", screen)

            # Again: the file exists, and "n" keeps it.
            before = open(key, "rb").read()
            d.tmux("send-keys", "-l", "clear; " + command)
            d.tmux("send-keys", "Enter")
            d.wait_for("already exists.\nOverwrite (y/n)?")
            d.send_line("n")
            d.wait_for("KEYGEN-EXIT=1")
            self.assertIn("not overwritten", d.screen())
            self.assertEqual(open(key, "rb").read(), before)

        # The passphrase typed is the key's.
        changed = keygen("-q", "-p", "-P", "typed words", "-N", "", "-f", key)
        self.assertEqual(changed.returncode, 0, changed.stderr)
        listed = keygen("-l", "-f", key)
        self.assertRegex(listed.stdout, r"^1024 SHA256:[A-Za-z0-9+/]{43} asked \(RSA1\)\n$")


if __name__ == "__main__":
    unittest.main()
