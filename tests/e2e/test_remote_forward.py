"""Forwards end to end against the peer server, fetched with curl from
`python3 -m http.server`: a local forward (-L) and a remote one (-R, the
server listens and its connections come back to us), each channel closed in
both directions; a forward request the server refuses, a PORT_OPEN for a
forward we never asked for, `forward -R` once the shell runs, and -R in the
program's ssh mode."""

import contextlib
import hashlib
import os
import socket
import subprocess
import tempfile
import unittest

from harness import BIN, Dovrel, Peer, free_port, http_server, wait_until
from session_steps import answer_host_key, console_key, peer_log, run_remote, system_command, wait_log, wait_peer_log, wait_prompt

PAGE = bytes(range(256)) * 4096 + b"tail"  # 1 MiB and a bit: more than a channel holds


@contextlib.contextmanager
def web_server():
    """`python3 -m http.server` serving PAGE as /page.bin on 127.0.0.1: yields its port."""
    folder = tempfile.mkdtemp(prefix="dovrel-web-")
    with open(os.path.join(folder, "page.bin"), "wb") as out:
        out.write(PAGE)
    with http_server(folder) as port:
        yield port


def curl(port, path="/page.bin"):
    """The body curl fetches from 127.0.0.1:port, or None when it fails."""
    done = subprocess.run(["curl", "-sS", "--fail", "--max-time", "20", "http://127.0.0.1:%d%s" % (port, path)],
                          capture_output=True, timeout=30)
    return done.stdout if done.returncode == 0 else None


@contextlib.contextmanager
def session(peer, *args):
    with Dovrel(args=list(args) + ["test@127.0.0.1:%d" % peer.port]) as d:
        answer_host_key(d)
        d.wait_for("password:")
        d.send_line("secret")
        wait_prompt(d)
        yield d


class RemoteForwardTest(unittest.TestCase):
    def test_curl_through_a_local_and_a_remote_forward(self):
        local, remote = free_port(), free_port()
        with web_server() as web, Peer() as peer, \
                session(peer, "-L", "%d:127.0.0.1:%d" % (local, web), "-R", "%d:127.0.0.1:%d" % (remote, web)) as d:
            wait_peer_log(peer, "remote forward: listening on 127.0.0.1:%d for 127.0.0.1:%d" % (remote, web))
            wait_log(d, r"con1: remote forward: the server listens on port %d for 127\.0\.0\.1:%d" % (remote, web),
                     back_to=1)
            self.assertEqual(curl(local), PAGE)
            # The server's port: its connection comes back to the web server here.
            self.assertEqual(curl(remote), PAGE)
            self.assertEqual(curl(remote, "/"), curl(local, "/"))
            log = wait_peer_log(peer, "closed both ways; freed")
            self.assertIn("channel 101 open (client channel", log)
            # Every channel of either kind closed both ways, so the shell's
            # end ends the session at once.
            wait_until(lambda: peer_log(peer).count("closed both ways; freed") == 4, "four channels freed",
                       detail=lambda: peer_log(peer))
            system_command(d, "forward")
            d.wait_for("con1: -R %d:127.0.0.1:%d, 0 channels open" % (remote, web))
            d.send_keys(console_key(1))
            d.send_line("exit")
            d.wait_for("Enter address:", timeout=5)
            self.assertNotIn("Waiting for forwarded connections", d.screen())

    def test_remote_channel_closes_each_direction_on_its_own(self):
        """The connection at the server's end ends its sending half first and
        still reads the whole reply; then the web server's end closes ours."""
        remote = free_port()
        with web_server() as web, Peer() as peer, session(peer, "-R", "%d:127.0.0.1:%d" % (remote, web)) as d:
            wait_peer_log(peer, "remote forward: listening on 127.0.0.1:%d" % remote)
            client = socket.create_connection(("127.0.0.1", remote), timeout=20)
            client.sendall(b"GET /page.bin HTTP/1.0\r\n\r\n")
            client.shutdown(socket.SHUT_WR)
            data = b""
            while piece := client.recv(65536):
                data += piece
            client.close()
            head, _, body = data.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.0 200"), head[:200])
            self.assertEqual(body, PAGE)
            log = wait_peer_log(peer, "channel 100 closed both ways; freed")
            self.assertIn("channel 100: CHANNEL_CLOSE from the client", log)
            wait_log(d, r"con1: remote forward: channel 0 from the server's port %d to 127\.0\.0\.1:%d" % (remote, web),
                     back_to=1)
            run_remote(d, "echo after-$((6*7))", "after-42")

    def test_a_refused_request_is_said_and_the_session_goes_on(self):
        remote = free_port()
        # `connect` takes -R as the command line does.
        with Peer("--refuse-remote-forward") as peer, Dovrel() as d:
            system_command(d, "connect -R %d:127.0.0.1:80 test@127.0.0.1:%d 1" % (remote, peer.port),
                           back_to=1)
            answer_host_key(d)
            d.wait_for("password:")
            d.send_line("secret")
            wait_prompt(d)
            d.wait_for("Remote port forwarding of port %d refused by the server" % remote)
            wait_log(d, r"con1: remote forward: port %d refused by the server" % remote, back_to=1)
            run_remote(d, "echo after-$((6*7))", "after-42")

    def test_a_port_open_for_a_forward_never_asked_for_is_refused(self):
        remote = free_port()
        with web_server() as web, Peer("--port-open-as", "127.0.0.1:22") as peer, \
                session(peer, "-R", "%d:127.0.0.1:%d" % (remote, web)) as d:
            wait_peer_log(peer, "remote forward: listening on 127.0.0.1:%d" % remote)
            self.assertIsNone(curl(remote))
            wait_peer_log(peer, "channel 100: the client refused it")
            # (The line goes on "which no remote forward of ours names; refused".)
            wait_log(d, r"con1: remote forward: the server opened channel 100 to 127\.0\.0\.1:22,", back_to=1)
            run_remote(d, "echo after-$((6*7))", "after-42")

    def test_forward_minus_r_is_refused_once_the_shell_runs(self):
        with Peer() as peer, session(peer) as d:
            system_command(d, "forward 1 -R 8080:localhost:80")
            d.wait_for("Remote forwards must be given before the login in protocol 1")
            system_command(d, "forward 1 -R 127.0.0.1:8080:localhost:80")
            d.wait_for("Remote forwards take no bind address in protocol 1")


class SshModeRemoteForwardTest(unittest.TestCase):
    def test_the_remote_command_fetches_through_its_own_remote_forward(self):
        remote = free_port()
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        env = dict(os.environ, HOME=home.name, XDG_CONFIG_HOME=os.path.join(home.name, ".config"), TERM="xterm")
        with web_server() as web, Peer("--no-password") as peer:
            command = "curl -sS --max-time 20 http://127.0.0.1:%d/page.bin | md5sum" % remote
            done = subprocess.run([BIN, "-T", "-o", "StrictHostKeyChecking=accept-new", "-p", str(peer.port),
                                   "-R", "%d:127.0.0.1:%d" % (remote, web), "test@127.0.0.1", command],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env,
                                  start_new_session=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.split()[0].decode(), hashlib.md5(PAGE).hexdigest())


if __name__ == "__main__":
    unittest.main()
