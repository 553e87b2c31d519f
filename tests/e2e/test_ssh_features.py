"""What users of an SSH-1 client rely on beyond the password, end to end
against the peer server: RSA identities (plain and passphrase-protected),
local port forwarding of HTTP, compression, session logs (raw and
asciicast), IPv6, and ssh's command line."""

import contextlib
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

from harness import BIN, Dovrel, Peer, cpu_seconds, free_port, http_server, wait_until
from session_steps import answer_host_key, log_text, peer_log, run_remote, system_command, wait_log, wait_peer_log, wait_prompt

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "ssh1-keys")


def private_copy(name):
    """A copy of a fixture key that only its owner may read: git checks the
    fixtures out readable by all, and a private key file must not be."""
    folder = tempfile.mkdtemp(prefix="dovrel-private-")
    path = os.path.join(folder, name)
    shutil.copyfile(os.path.join(FIXTURES, name), path)
    os.chmod(path, 0o600)
    return path


PLAIN_KEY = private_copy("id_rsa1_plain")
PASS_KEY = private_copy("id_rsa1_pass")


def authorized_keys(folder, *names):
    path = os.path.join(folder, "authorized_keys")
    with open(path, "w") as out:
        for name in names:
            with open(os.path.join(FIXTURES, name + ".pub")) as pub:
                out.write(pub.read().strip() + "\n")
    return path


class IdentityTest(unittest.TestCase):
    def test_plain_and_passphrase_keys_log_in_without_a_password(self):
        folder = tempfile.mkdtemp(prefix="dovrel-keys-")
        keys = authorized_keys(folder, "id_rsa1_plain", "id_rsa1_pass")
        with Peer("--authorized-keys", keys) as peer:
            with Dovrel(args=["-i", PLAIN_KEY, "test@127.0.0.1:%d" % peer.port]) as d:
                answer_host_key(d)
                wait_prompt(d)
                self.assertNotIn("password:", d.screen())
                wait_peer_log(peer, "RSA authentication accepted (key 'dovrel-test-plain')")
                run_remote(d, "echo key-$((6*7))", "key-42")

            # The passphrase key: one wrong passphrase, then the right one;
            # neither is echoed. `identity` is the setting form of -i.
            with Dovrel() as d:
                system_command(d, "identity " + PASS_KEY, back_to=1)
                d.wait_for("Enter address:")
                d.send_line("test@127.0.0.1:%d" % peer.port)
                answer_host_key(d)
                d.wait_for('Passphrase for key "dovrel-test-pass":')
                d.send_line("wrong horse")
                d.wait_for("Bad passphrase, try again.")
                d.send_line("correct horse")
                wait_prompt(d)
                screen = d.screen()
                self.assertNotIn("horse", screen)
                self.assertNotIn("password:", screen)
                wait_peer_log(peer, "RSA authentication accepted (key 'dovrel-test-pass')")
                self.assertNotIn("horse", log_text(d, back_to=1))

    def test_a_passphrase_is_asked_once_per_run_until_forgotten_or_the_file_changes(self):
        folder = tempfile.mkdtemp(prefix="dovrel-keys-")
        keys = authorized_keys(folder, "id_rsa1_pass")
        key = private_copy("id_rsa1_pass")
        keygen = os.path.join(os.path.dirname(BIN), "dovrel-keygen")
        with Peer("--authorized-keys", keys) as peer, Dovrel() as d:
            system_command(d, "identity " + key, back_to=1)
            address = "test@127.0.0.1:%d" % peer.port

            def session(console, passphrase, host_key=None):
                """Logs in on `console`; with `passphrase` it must be asked for."""
                d.send_keys("M-F%d" % console)
                d.wait_for("Enter address:")
                d.send_line(address)
                if host_key:
                    answer_host_key(d)
                if passphrase:
                    d.wait_for('Passphrase for key "dovrel-test-pass":')
                    d.send_line(passphrase)
                wait_prompt(d)
                self.assertEqual("Passphrase for key" in d.screen(), bool(passphrase), d.screen())
                self.assertNotIn("password:", d.screen())

            session(1, "correct horse", host_key=True)
            session(2, None)
            system_command(d, "identity forget")
            d.wait_for("1 unlocked key forgotten")
            session(3, "correct horse")
            session(4, None)
            # The same path with other contents (a new passphrase) is another key.
            changed = subprocess.run([keygen, "-p", "-P", "correct horse", "-N", "new words", "-f", key],
                                     stdin=subprocess.DEVNULL, capture_output=True)
            self.assertEqual(changed.returncode, 0, changed.stderr)
            session(5, "new words")
            self.assertEqual(peer_log(peer).count("RSA authentication accepted (key 'dovrel-test-pass')"), 5)

    def test_refused_key_and_three_bad_passphrases_fall_back_to_the_password(self):
        folder = tempfile.mkdtemp(prefix="dovrel-keys-")
        keys = authorized_keys(folder, "id_rsa1_pass")
        with Peer("--authorized-keys", keys) as peer:
            with Dovrel(args=["-i", PLAIN_KEY, "test@127.0.0.1:%d" % peer.port]) as d:
                answer_host_key(d)
                d.wait_for("Server refused our key.")
                d.wait_for("test@127.0.0.1's password:")
                d.send_line("secret")
                wait_prompt(d)
            with Dovrel(args=["-i", PASS_KEY, "test@127.0.0.1:%d" % peer.port]) as d:
                answer_host_key(d)
                for attempt in range(3):
                    d.wait_for('Passphrase for key "dovrel-test-pass":')
                    d.send_line("no %d" % attempt)
                    if attempt < 2:
                        d.wait_for("Bad passphrase, try again.")
                d.wait_for("Bad passphrase.")
                d.wait_for("test@127.0.0.1's password:")
                d.send_line("secret")
                wait_prompt(d)
                wait_peer_log(peer, "RSA response wrong")


class Handler(http.server.BaseHTTPRequestHandler):
    big = bytes(range(256)) * 4096  # 1 MiB: more than a channel holds
    huge = bytes(range(251)) * (32 * 1024)  # 8 MiB: more than the sockets between hold

    def do_GET(self):
        body = {"/big": self.big, "/huge": self.huge}.get(self.path, ("page %s\n" % self.path).encode())
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@contextlib.contextmanager
def forwarded_web_session():
    """A web server, and a session logged in with `-L` forwarding a free
    local port to it: yields (web, local port, peer, program)."""
    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    local = free_port()
    try:
        with Peer() as peer, Dovrel(args=["-L", "%d:127.0.0.1:%d" % (local, web.server_port),
                                          "test@127.0.0.1:%d" % peer.port]) as d:
            answer_host_key(d)
            d.wait_for("password:")
            d.send_line("secret")
            wait_prompt(d)
            wait_log(d, r"con1: forward: listening on 127\.0\.0\.1:%d" % local, back_to=1)
            yield web, local, peer, d
    finally:
        web.shutdown()
        web.server_close()


class ForwardTest(unittest.TestCase):
    def test_http_through_a_forward_three_connections_at_once(self):
        with forwarded_web_session() as (web, local, peer, d):
            results = {}

            def fetch(path):
                url = "http://127.0.0.1:%d%s" % (local, path)
                with urllib.request.urlopen(url, timeout=20) as reply:
                    results[path] = reply.read()

            paths = ["/one", "/two", "/big"]
            threads = [threading.Thread(target=fetch, args=(p,)) for p in paths]
            for t in threads:
                t.start()
            for t in threads:
                t.join(30)
            self.assertEqual(results.get("/one"), b"page /one\n")
            self.assertEqual(results.get("/two"), b"page /two\n")
            self.assertEqual(results.get("/big"), Handler.big)

            log = peer_log(peer)
            opens = [l for l in log.splitlines() if "PORT_OPEN" in l]
            self.assertEqual(len(opens), 3, log)
            for line in opens:
                self.assertIn("to 127.0.0.1:%d, 0 trailing bytes" % web.server_port, line)

            # sesslist marks the forwarding console; forward lists it.
            system_command(d, "sesslist")
            d.wait_for("[forward]")
            system_command(d, "forward")
            d.wait_for("con1: -L 127.0.0.1:%d:127.0.0.1:%d" % (local, web.server_port))
            # A fourth request still works after the others closed.
            fetch("/four")
            self.assertEqual(results.get("/four"), b"page /four\n")

            # The forward command adds one to the running session ...
            second = free_port()
            system_command(d, "forward 1 %d:localhost:%d" % (second, web.server_port))
            wait_log(d, r"con1: forward: listening on 127\.0\.0\.1:%d" % second, back_to=1)
            with urllib.request.urlopen("http://127.0.0.1:%d/five" % second, timeout=20) as reply:
                self.assertEqual(reply.read(), b"page /five\n")
            # ... and off closes them all.
            system_command(d, "forward 1 off")
            d.wait_for("forward 1 off")

            def closed():
                try:
                    socket.create_connection(("127.0.0.1", local), timeout=1).close()
                except OSError:
                    return True
                return False
            wait_until(closed, "the forward's port closed after forward off")

            # Port 0 takes a port the system chooses; the log names it.
            system_command(d, "forward 1 0:localhost:%d" % web.server_port)
            listening = r"con1: forward: listening on 127\.0\.0\.1:(\d+):localhost:%d" % web.server_port
            # The earlier forward to localhost is in the log too: this one is the second line.
            def logged_ports():
                ports = re.findall(listening, log_text(d).replace("\n", ""))
                return ports if len(ports) >= 2 else None
            chosen = int(wait_until(logged_ports, "the port-0 forward in the log")[-1])
            d.send_keys("M-F1")
            self.assertNotIn(chosen, (0, second))
            with urllib.request.urlopen("http://127.0.0.1:%d/six" % chosen, timeout=20) as reply:
                self.assertEqual(reply.read(), b"page /six\n")


class SlowReaderTest(unittest.TestCase):
    def test_a_client_that_does_not_read_pauses_the_session_and_loses_nothing(self):
        with forwarded_web_session() as (web, local, peer, d):
            client = socket.socket()
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.connect(("127.0.0.1", local))
            client.sendall(b"GET /huge HTTP/1.0\r\n\r\n")
            # Nothing is read until the session has stopped reading.
            wait_log(d, r"con1: forward: a channel is full, session input paused", timeout=20, back_to=1)
            client.settimeout(20)
            data = b""
            while True:
                piece = client.recv(65536)
                if not piece:
                    break
                data += piece
            client.close()
            body = data.split(b"\r\n\r\n", 1)[1]
            self.assertEqual(len(body), len(Handler.huge))
            self.assertEqual(body, Handler.huge)
            # The session reads again: the shell still answers.
            run_remote(d, "echo after-$((6*7))", "after-42")

    def test_a_lock_over_a_paused_forward_reads_again_once_both_are_gone(self):
        """The output lock and a full forward each stop the session's reading:
        a forward that drains while the output is locked leaves the socket
        unread (no busy loop), and the unlock reads on with nothing lost."""
        with forwarded_web_session() as (web, local, peer, d):
            client = socket.socket()
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.connect(("127.0.0.1", local))
            client.sendall(b"GET /huge HTTP/1.0\r\n\r\n")
            wait_log(d, r"con1: forward: a channel is full, session input paused", timeout=20, back_to=1)
            d.send_keys("C-S-l")
            d.wait_for("Output locked")
            # The client takes all the forward holds, so the forward resumes
            # while the lock still holds the socket.
            data = b""
            client.settimeout(2)
            try:
                while True:
                    piece = client.recv(65536)
                    if not piece:
                        break
                    data += piece
            except socket.timeout:
                pass
            self.assertLess(len(data), len(Handler.huge), "the whole reply came through the lock")
            pid = d.program_pid()

            def busy_share(seconds):
                before, start = cpu_seconds(pid), time.time()
                time.sleep(seconds)
                return (cpu_seconds(pid) - before) / (time.time() - start)
            self.assertLess(busy_share(3), 0.02, "busy while the output is locked")

            d.send_keys("C-S-l")
            client.settimeout(20)
            while True:
                piece = client.recv(65536)
                if not piece:
                    break
                data += piece
            client.close()
            body = data.split(b"\r\n\r\n", 1)[1]
            self.assertEqual(len(body), len(Handler.huge))
            self.assertEqual(body, Handler.huge)
            self.assertLess(busy_share(10), 0.02, "busy after the unlock")
            run_remote(d, "echo after-$((6*7))", "after-42")


class ForwardCloseTest(unittest.TestCase):
    """A channel ends when each side has ended both of its directions; the
    server waits for that before the shell's exit status."""

    page = bytes(range(256)) * 4096  # 1 MiB

    @contextlib.contextmanager
    def web_session(self):
        """`python3 -m http.server` with the page, and a session forwarding a
        free local port to it: yields (local port, peer, program)."""
        folder = tempfile.mkdtemp(prefix="dovrel-web-")
        with open(os.path.join(folder, "page.bin"), "wb") as out:
            out.write(self.page)
        local = free_port()
        with http_server(folder) as web_port, Peer() as peer, \
                Dovrel(args=["-L", "%d:127.0.0.1:%d" % (local, web_port), "test@127.0.0.1:%d" % peer.port]) as d:
            answer_host_key(d)
            d.wait_for("password:")
            d.send_line("secret")
            wait_prompt(d)
            wait_log(d, r"con1: forward: listening on 127\.0\.0\.1:%d" % local, back_to=1)
            yield local, peer, d

    def test_exit_after_a_fetch_through_a_forward_is_back_at_the_prompt_at_once(self):
        with self.web_session() as (local, peer, d):
            with urllib.request.urlopen("http://127.0.0.1:%d/page.bin" % local, timeout=20) as reply:
                self.assertEqual(reply.read(), self.page)
            # The channel is closed both ways: the shell's end ends the session.
            d.send_line("exit")
            d.wait_for_title("(no connection) [1]", timeout=2)
            d.wait_for("Enter address:", timeout=2)
            self.assertNotIn("Waiting for forwarded connections", d.screen())
            self.assertIn("channel 100 closed both ways; freed", peer_log(peer))

    def test_exit_with_a_connection_open_waits_for_it_then_ends(self):
        with self.web_session() as (local, peer, d):
            client = socket.create_connection(("127.0.0.1", local), timeout=20)
            wait_peer_log(peer, "channel 100 open")
            d.send_line("exit")
            d.wait_for("Waiting for forwarded connections to terminate...")
            time.sleep(0.3)
            self.assertEqual(d.title(), "127.0.0.1 [1]")
            # The last connection ends: so does the session.
            client.close()
            d.wait_for_title("(no connection) [1]", timeout=2)

    def test_a_client_that_ends_its_sending_half_gets_the_whole_reply(self):
        with self.web_session() as (local, peer, d):
            client = socket.create_connection(("127.0.0.1", local), timeout=20)
            client.sendall(b"GET /page.bin HTTP/1.0\r\n\r\n")
            client.shutdown(socket.SHUT_WR)
            data = b""
            while piece := client.recv(65536):
                data += piece
            client.close()
            head, _, body = data.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.0 200"), head[:200])
            self.assertEqual(len(body), len(self.page))
            self.assertEqual(body, self.page)
            run_remote(d, "echo after-$((6*7))", "after-42")


class CompressionTest(unittest.TestCase):
    def test_compressed_session_and_the_server_confirms(self):
        with Peer() as peer, Dovrel(args=["-C", "test@127.0.0.1:%d" % peer.port]) as d:
            answer_host_key(d)
            d.wait_for("password:")
            d.send_line("secret")
            wait_prompt(d)
            wait_peer_log(peer, "compression level 6 on")
            run_remote(d, "seq 1 2000 | tail -n 1; echo squeezed-$((6*7))", "squeezed-42")
            wait_log(d, r"con1: compression on, level 6", back_to=1)
            d.send_line("exit")
            d.wait_for("Dovrel connection console", timeout=15)
            log = wait_peer_log(peer, "bytes received inflated to")
            self.assertIn("compression level 6 on", log)


class SessionLogTest(unittest.TestCase):
    def test_raw_and_asciicast_logs(self):
        folder = tempfile.mkdtemp(prefix="dovrel-log-")
        raw = os.path.join(folder, "session.log")
        cast = os.path.join(folder, "session.cast")
        with Peer() as peer, Dovrel() as d:
            d.send_line("test@127.0.0.1:%d" % peer.port)
            answer_host_key(d)
            d.wait_for("password:")
            d.send_line("secret")
            wait_prompt(d)
            system_command(d, "log 1 " + raw, back_to=1)
            run_remote(d, "echo raw-$((6*7))", "raw-42")
            system_command(d, "sesslist")
            d.wait_for("[log]")
            system_command(d, "log 1 " + cast, back_to=1)
            for n in range(3):
                run_remote(d, "echo cast-%d-$((6*7))" % n, "cast-%d-42" % n)
            system_command(d, "log 1 off", back_to=1)

        with open(raw, "rb") as f:
            self.assertIn(b"raw-42", f.read())
        self.assertEqual(os.stat(raw).st_mode & 0o777, 0o600)
        with open(cast) as f:
            lines = f.read().splitlines()
        header = json.loads(lines[0])
        self.assertEqual(header["version"], 2)
        self.assertEqual((header["width"], header["height"]), (80, 25))
        events = [json.loads(line) for line in lines[1:]]
        self.assertTrue(events)
        times = [e[0] for e in events]
        self.assertEqual(times, sorted(times))
        self.assertTrue(all(e[1] == "o" for e in events))
        self.assertIn("cast-2-42", "".join(e[2] for e in events))


class Ipv6Test(unittest.TestCase):
    def test_session_to_a_server_on_ipv6_loopback(self):
        with Peer("--bind", "::1") as peer, Dovrel(args=["test@[::1]:%d" % peer.port]) as d:
            answer_host_key(d)
            d.wait_for("test@::1's password:")
            d.send_line("secret")
            wait_prompt(d)
            run_remote(d, "echo six-$((6*7))", "six-42")
            self.assertIn("accepted from ::1", peer_log(peer))
            # The session list names the host as it was typed.
            system_command(d, "sesslist")
            d.wait_for("test@[::1]:%d" % peer.port)


class CommandLineTest(unittest.TestCase):
    def test_exit_statuses_without_a_terminal(self):
        cases = [
            (["-x"], 2, "", "dovrel: unknown option -- x\nUsage: dovrel [-C]"),
            (["-l"], 2, "", "dovrel: option requires an argument -- l\nUsage: dovrel"),
            (["-h"], 0, "Usage: dovrel [-C] [-c cipher] [-i identity_file]", ""),
            (["--help"], 0, "  -L [bind_address:]port:host:hostport", ""),
            (["-V"], 0, "Dovrel ", ""),
            # Without a terminal it runs one command, and wants an address.
            ([], 2, "", "Usage: dovrel [-C]"),
        ]
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        env = dict(os.environ, HOME=home.name, XDG_CONFIG_HOME=os.path.join(home.name, ".config"))
        for args, status, out, err in cases:
            done = subprocess.run([BIN] + args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=10, env=env)
            self.assertEqual(done.returncode, status, args)
            self.assertIn(out, done.stdout, args)
            self.assertIn(err, done.stderr, args)
            if err:
                self.assertNotIn(err.strip(), done.stdout, args)
            if status == 2:
                self.assertEqual(done.stdout, "", args)

    def test_bad_arguments_are_echoed_without_their_controls(self):
        evil = "\x1b]0;owned\x07\x1b[2J\x9b1m"
        shown = "?]0;owned??[2J?1m"
        cases = [
            (["-p", evil], "dovrel: bad port: " + shown + "\n"),
            (["-p" + evil], "dovrel: bad port: " + shown + "\n"),
            (["-c", evil], "dovrel: unknown cipher: " + shown + " (supported are des, 3des, blowfish)\n"),
            (["-L", evil], "dovrel: bad forward (want [bind_address:]port:host:hostport): " + shown + "\n"),
            (["-\x1b"], "dovrel: unknown option -- ?\n"),
        ]
        for args, err in cases:
            done = subprocess.run([os.fsencode(BIN)] + [a.encode("latin-1") for a in args], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=10)
            self.assertEqual(done.returncode, 2, args)
            stderr = done.stderr.decode("latin-1")
            self.assertTrue(stderr.startswith(err), (args, stderr))
            self.assertNotIn("\x1b", stderr, args)
            self.assertNotIn("\x07", stderr, args)
            self.assertNotIn("\x9b", stderr, args)

    def test_login_and_port_options_apply_to_the_addresses_after_them(self):
        with Peer() as peer, Dovrel(args=["-l", "test", "-p", str(peer.port), "-c", "blowfish",
                                          "127.0.0.1"]) as d:
            answer_host_key(d)
            d.wait_for("test@127.0.0.1's password:")
            d.send_line("secret")
            wait_prompt(d)
            self.assertIn("session key: cipher blowfish", peer_log(peer))
        # A user and port written in the address win over -l and -p.
        with Peer() as peer, Dovrel(args=["-l", "nobody", "-p", "1", "test@127.0.0.1:%d" % peer.port]) as d:
            answer_host_key(d)
            d.wait_for("test@127.0.0.1's password:")
            d.send_line("secret")
            wait_prompt(d)


if __name__ == "__main__":
    unittest.main()
