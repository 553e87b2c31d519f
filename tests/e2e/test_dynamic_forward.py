"""Dynamic forwards end to end against the peer server: curl fetches from
`python3 -m http.server` through -D with each SOCKS version, malformed and
refused requests close only their own connection, -g listens on every
address and says so, the forward command adds, lists and closes them, and
the ssh mode takes -D too."""

import contextlib
import os
import socket
import subprocess
import tempfile
import unittest

from harness import BIN, Dovrel, Peer, free_port, http_server, wait_until
from session_steps import answer_host_key, peer_log, system_command, wait_log, wait_prompt

PAGE = bytes(range(256)) * 256  # 64 KiB


@contextlib.contextmanager
def web_server():
    """`python3 -m http.server` serving PAGE as /page.bin on 127.0.0.1: yields its port."""
    folder = tempfile.mkdtemp(prefix="dovrel-web-")
    with open(os.path.join(folder, "page.bin"), "wb") as out:
        out.write(PAGE)
    with http_server(folder) as port:
        yield port


def connects(port, host="127.0.0.1"):
    try:
        socket.create_connection((host, port), timeout=1).close()
        return True
    except OSError:
        return False


def curl(proxy_switch, socks_port, url):
    """curl through the SOCKS server: (exit code, body)."""
    done = subprocess.run(["curl", "-s", "--max-time", "20", proxy_switch, "127.0.0.1:%d" % socks_port, url],
                          capture_output=True, timeout=30)
    return done.returncode, done.stdout


def listening_address(port):
    """The address a TCP socket of this host listens on at `port`, from
    /proc/net/tcp ("0.0.0.0", "127.0.0.1"), or None."""
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            address, hex_port = fields[1].split(":")
            if int(hex_port, 16) == port and fields[3] == "0A":
                return socket.inet_ntoa(bytes.fromhex(address)[::-1])
    return None


def socks_exchange(port, request):
    """Sends `request` on a new connection and reads until the server
    closes it: the bytes it answered."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request)
        got = b""
        while True:
            try:
                piece = s.recv(4096)
            except ConnectionResetError:
                return got
            if not piece:
                return got
            got += piece


@contextlib.contextmanager
def session(*args):
    """A program logged in to the peer server with `args` before the address."""
    with Peer() as peer, Dovrel(args=list(args) + ["test@127.0.0.1:%d" % peer.port]) as d:
        answer_host_key(d)
        d.wait_for("password:")
        d.send_line("secret")
        wait_prompt(d)
        yield peer, d


class DynamicForwardTest(unittest.TestCase):
    def test_curl_through_each_socks_version(self):
        socks = free_port()
        with web_server() as web, session("-D", str(socks)) as (peer, d):
            wait_log(d, r"con1: forward: listening on 127\.0\.0\.1:%d \(SOCKS\)" % socks, back_to=1)
            self.assertEqual(listening_address(socks), "127.0.0.1")
            self.assertNotIn("other hosts can connect", d.screen())
            # curl resolves the name itself for SOCKS 4 and 5; 4a and
            # 5-hostname hand the name to the server.
            cases = [("--socks4", "127.0.0.1"), ("--socks4a", "localhost"), ("--socks5", "127.0.0.1"),
                     ("--socks5-hostname", "localhost")]
            for switch, host in cases:
                with self.subTest(switch=switch):
                    code, body = curl(switch, socks, "http://%s:%d/page.bin" % (host, web))
                    self.assertEqual(code, 0)
                    self.assertEqual(body, PAGE)
            opens = [l for l in peer_log(peer).splitlines() if "PORT_OPEN" in l]
            self.assertEqual([l.split(" to ")[1] for l in opens],
                             ["%s:%d, 0 trailing bytes" % (host, web) for _, host in cases])

            # sesslist and the status box mark the forward; forward lists it.
            system_command(d, "sesslist")
            d.wait_for("[forward]")
            # Each channel closes both ways once curl and the web server are done.
            def all_closed():
                system_command(d, "clear")
                system_command(d, "forward")
                try:
                    d.wait_for("con1: -D 127.0.0.1:%d (SOCKS), 0 channels open" % socks, timeout=1)
                    return True
                except Exception:
                    return False
            wait_until(all_closed, "the SOCKS channels closed", detail=d.screen)
            d.send_keys("M-F1")
            d.send_keys("C-F12")
            d.wait_for("\u255a")
            box = d.screen().splitlines()[0][80 - 25:]
            self.assertEqual(box[20:23], "  D", box)
            d.send_keys("C-F12")

    def test_malformed_and_refused_requests_close_their_own_connection_only(self):
        socks = free_port()
        with web_server() as web, session("-D", str(socks)) as (peer, d):
            wait_log(d, r"con1: forward: listening on 127\.0\.0\.1:%d" % socks, back_to=1)
            # A client half-way through its request waits meanwhile.
            waiting = socket.create_connection(("127.0.0.1", socks), timeout=10)
            waiting.sendall(b"\x05\x01")
            cases = [
                (b"GET / HTTP/1.0\r\n\r\n", b""),  # not SOCKS: closed unanswered
                (b"\x05\x01\x02", b"\x05\xff"),  # no method without authentication
                (b"\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", b"\x05\x00\x05\x07\x00\x01" + bytes(6)),  # BIND
                (b"\x05\x01\x00\x05\x01\x00\x07", b"\x05\x00\x05\x08\x00\x01" + bytes(6)),  # address type 7
                (b"\x04\x01\x00\x50\x7f\x00\x00\x01" + b"u" * 300, b""),  # a user name without its end
                # The peer server refuses channels beyond this host: OPEN_FAILURE.
                (b"\x05\x01\x00\x05\x01\x00\x01\xc0\x00\x02\x01\x00\x50", b"\x05\x00\x05\x01\x00\x01" + bytes(6)),
                (b"\x04\x01\x00\x50\xc0\x00\x02\x01\x00", b"\x00\x5b" + bytes(6)),
            ]
            for request, answer in cases:
                with self.subTest(request=request[:12]):
                    self.assertEqual(socks_exchange(socks, request), answer)
            self.assertIn("forward to 192.0.2.1 refused", peer_log(peer))
            # The one waiting is served once it finishes, and so is curl.
            waiting.sendall(b"\x00\x05\x01\x00\x03\x09localhost" + web.to_bytes(2, "big"))
            self.assertEqual(waiting.recv(2), b"\x05\x00")
            got = b""
            while len(got) < 10:
                got += waiting.recv(10 - len(got))
            self.assertEqual(got, b"\x05\x00\x00\x01" + bytes(6))
            waiting.sendall(b"GET /page.bin HTTP/1.0\r\n\r\n")
            reply = b""
            while True:
                piece = waiting.recv(65536)
                if not piece:
                    break
                reply += piece
            waiting.close()
            self.assertTrue(reply.endswith(PAGE))
            self.assertEqual(curl("--socks5", socks, "http://127.0.0.1:%d/page.bin" % web), (0, PAGE))
            wait_log(d, r"con1: forward: channel \d+: malformed SOCKS request, connection closed", back_to=1)

    def test_all_addresses_with_g_said_once_and_the_forward_command(self):
        socks, local = free_port(), free_port()
        with web_server() as web, session("-g", "-D", str(socks), "-L", "%d:127.0.0.1:%d" % (local, web)) as (peer, d):
            wait_log(d, r"con1: forward: listening on 0\.0\.0\.0:%d \(SOCKS\)" % socks, back_to=1)
            self.assertEqual(listening_address(socks), "0.0.0.0")
            self.assertEqual(listening_address(local), "0.0.0.0")
            screen = d.screen()
            self.assertEqual(screen.count("Forward -D %d listens on 0.0.0.0: other hosts can connect" % socks), 1,
                             screen)
            self.assertEqual(screen.count("Forward -L %d:127.0.0.1:%d listens on 0.0.0.0: other hosts can connect"
                                          % (local, web)), 1, screen)
            self.assertEqual(curl("--socks5-hostname", socks, "http://localhost:%d/page.bin" % web), (0, PAGE))
            d.send_keys("C-F12")
            d.wait_for("\u255a")
            self.assertEqual(d.screen().splitlines()[0][80 - 25:][19:23], " L D")
            d.send_keys("C-F12")

            # forward adds a dynamic forward to the running session, -g still
            # in force for it; -R comes too late once the shell runs.
            second = free_port()
            system_command(d, "forward 1 -D %d" % second)
            wait_log(d, r"con1: forward: listening on 0\.0\.0\.0:%d \(SOCKS\)" % second, back_to=1)
            d.wait_for("Forward -D %d listens on 0.0.0.0: other hosts can connect" % second)
            self.assertEqual(curl("--socks4a", second, "http://localhost:%d/page.bin" % web), (0, PAGE))
            system_command(d, "forward 1 -R 8080:localhost:80")
            d.wait_for("Remote forwards must be given before the login in protocol 1")
            system_command(d, "forward")
            d.wait_for("con1: -D 0.0.0.0:%d (SOCKS), 0 channels open" % socks)
            d.wait_for("con1: -D 0.0.0.0:%d (SOCKS), " % second)
            d.wait_for("con1: -L 0.0.0.0:%d:127.0.0.1:%d, 0 channels open" % (local, web))
            system_command(d, "forward 1 off")
            d.wait_for("forward 1 off")
            wait_until(lambda: not connects(socks) and not connects(second), "the dynamic forwards closed")

    def test_ssh_mode_takes_d(self):
        socks = free_port()
        home = tempfile.mkdtemp(prefix="dovrel-home-")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), TERM="xterm")
        with web_server() as web, Peer("--no-password") as peer:
            run = subprocess.Popen([BIN, "-T", "-q", "-o", "StrictHostKeyChecking=accept-new", "-p", str(peer.port),
                                    "-D", str(socks), "test@127.0.0.1", "sleep 4"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=env, start_new_session=True)
            try:
                wait_until(lambda: connects(socks), "the ssh mode's SOCKS port")
                self.assertEqual(curl("--socks5-hostname", socks, "http://localhost:%d/page.bin" % web), (0, PAGE))
                _, err = run.communicate(timeout=20)
                self.assertEqual(run.returncode, 0, err)
            finally:
                if run.poll() is None:
                    run.kill()
                    run.wait()


if __name__ == "__main__":
    unittest.main()
