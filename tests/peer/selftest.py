#!/usr/bin/python3
"""Self-test of the peer server: a small SSH-1 client of its own drives real sessions.

Checks the cipher arrangements against their definitions, then logs in with
each cipher and both key-size orders, runs a command on the pty and checks
its output, window size and exit status; checks password refusal, the
server behaviour switches, nine concurrent sessions, the close of each
direction of a port forward channel, remote forwards, and that every hostile
mode sends what it promises. Exit status 0 when everything passed.

    /usr/bin/python3 tests/peer/selftest.py [-v]
"""

import concurrent.futures
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)

import ssh1wire as w  # noqa: E402
from Cryptodome.Cipher import Blowfish, DES, DES3  # noqa: E402
from Cryptodome.PublicKey import RSA  # noqa: E402

SERVER = os.path.join(HERE, "peer_server.py")
COMMAND = b"echo hello $TERM; stty size; exit 3\n"
VERBOSE = "-v" in sys.argv
# The native output pump (bench/peer_pump, built with the benchmarks): its
# check runs when PEER_PUMP names it, alone with --pump-only.
PUMP = os.environ.get("PEER_PUMP") or None
PUMP_ONLY = "--pump-only" in sys.argv


class Check(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Check(text)


# ---------------------------------------------------------------- client

class PublicKey:
    """The public key message as a client reads it."""

    def __init__(self, data):
        r = w.Reader(data)
        self.cookie = r.take(8, "cookie")
        self.server_bits_announced = r.u32()
        self.server_e = r.mpint("server exponent")
        self.server_n_bytes = r.mpint_raw("server modulus")[1]
        self.host_bits_announced = r.u32()
        self.host_e = r.mpint("host exponent")
        self.host_n_bytes = r.mpint_raw("host modulus")[1]
        self.flags = r.u32("protocol flags")
        self.cipher_mask = r.u32("cipher mask")
        self.auth_mask = r.u32("auth mask")
        expect(r.left() == 0, "public key message has trailing bytes")
        self.server_key = RSA.construct((int.from_bytes(self.server_n_bytes, "big"), self.server_e))
        self.host_key = RSA.construct((int.from_bytes(self.host_n_bytes, "big"), self.host_e))


class Client:
    """Minimal client: handshake, login, pty, shell."""

    def __init__(self, port):
        self.sock = w.connect(port)
        self.stream = w.PacketStream(self.sock)

    def close(self):
        self.sock.close()

    def identify(self):
        self.server_ident = self.stream.read_line()
        expect(self.server_ident.startswith(b"SSH-1.5-"), "identification %r" % self.server_ident)
        self.stream.send_raw(b"SSH-1.5-PeerSelftest\n")

    def key_exchange(self, cipher):
        kind, data = self.stream.recv()
        expect(kind == w.SMSG_PUBLIC_KEY, "expected public key, got %s" % w.msg_name(kind))
        pk = self.pk = PublicKey(data)
        sid = hashlib.md5(pk.host_n_bytes + pk.server_n_bytes + pk.cookie).digest()
        session_key = os.urandom(32)
        block = bytes(a ^ b for a, b in zip(session_key[:16], sid)) + session_key[16:]
        first, second = pk.server_key, pk.host_key
        if len(pk.host_n_bytes) <= len(pk.server_n_bytes):
            first, second = pk.host_key, pk.server_key
        blob = w.rsa_public(second, w.rsa_public(first, block))
        self.stream.send(w.MSG_IGNORE, w.string(b""))  # a keepalive before the cipher is on
        self.stream.send(w.CMSG_SESSION_KEY, bytes([cipher]) + pk.cookie
                         + w.mpint(int.from_bytes(blob, "big"), len(blob) * 8) + w.u32(0))
        self.stream.start_cipher(cipher, session_key)
        kind, _ = self.stream.recv()
        return kind

    def login(self, user, passwords):
        """Sends the user name, then passwords while refused; returns the replies."""
        self.stream.send(w.CMSG_USER, w.string(user))
        replies = [self.stream.recv()[0]]
        for password in passwords:
            if replies[-1] != w.SMSG_FAILURE:
                break
            self.stream.send(w.CMSG_AUTH_PASSWORD, w.string(password))
            replies.append(self.stream.recv()[0])
        return replies

    def request_pty(self, term, rows, cols):
        self.stream.send(w.CMSG_REQUEST_PTY, w.string(term) + w.u32(rows) + w.u32(cols)
                         + w.u32(0) + w.u32(0) + b"\x00")
        return self.stream.recv()[0]

    def run_shell(self, stdin, size=None, timeout=10.0):
        """Starts the shell, types stdin, collects output until the exit status."""
        self.stream.send(w.CMSG_EXEC_SHELL)
        if size:
            self.stream.send(w.CMSG_WINDOW_SIZE, w.u32(size[0]) + w.u32(size[1])
                             + w.u32(0) + w.u32(0))
        self.stream.send(w.MSG_DEBUG, w.string(b"selftest"))
        self.stream.send(w.CMSG_STDIN_DATA, w.string(stdin))
        self.sock.settimeout(timeout)
        out, err = b"", b""
        while True:
            kind, data = self.stream.recv()
            if kind == w.SMSG_STDOUT_DATA:
                out += w.Reader(data).string()
            elif kind == w.SMSG_STDERR_DATA:
                err += w.Reader(data).string()
            elif kind == w.SMSG_EXITSTATUS:
                status = w.Reader(data).u32()
                break
            else:
                raise Check("unexpected %s in the session" % w.msg_name(kind))
        self.stream.send(w.CMSG_EXIT_CONFIRMATION)
        try:
            self.stream.recv_any()
            raise Check("server sent more after the exit confirmation")
        except EOFError:
            pass
        return out, err, status


def full_session(port, cipher, passwords=("secret",), size=(33, 101), term="vt100"):
    client = Client(port)
    try:
        client.identify()
        expect(client.key_exchange(cipher) == w.SMSG_SUCCESS, "session key not accepted")
        replies = client.login("test", passwords)
        expect(replies[-1] == w.SMSG_SUCCESS, "login refused: %r" % replies)
        expect(client.request_pty(term, 24, 80) == w.SMSG_SUCCESS, "pty refused")
        out, err, status = client.run_shell(COMMAND, size)
        expect(("hello %s\r\n" % term).encode() in out, "no hello in %r" % out)
        expect(("%d %d\r\n" % size).encode() in out, "no window size in %r" % out)
        expect(status == 3, "exit status %d" % status)
        return client, replies
    finally:
        client.close()


# ---------------------------------------------------------------- servers

class Servers:
    """Starts peer servers in parallel and ends them all afterwards."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="peer-selftest-")
        self.host_key = os.path.join(self.dir, "host_key.pem")
        self.procs = {}

    def start(self, name, *args):
        port_file = os.path.join(self.dir, name + ".port")
        argv = [sys.executable, SERVER, "--port-file", port_file, "--host-key", self.host_key,
                "--log", os.path.join(self.dir, name + ".log"), "--hold-seconds", "5"]
        argv += list(args)
        self.procs[name] = (subprocess.Popen(argv, stdout=subprocess.DEVNULL), port_file)

    def port(self, name, timeout=15.0):
        proc, port_file = self.procs[name]
        deadline = time.monotonic() + timeout
        while not os.path.exists(port_file):
            if proc.poll() is not None:
                raise Check("server %s exited with %d" % (name, proc.returncode))
            if time.monotonic() > deadline:
                raise Check("server %s did not start" % name)
            time.sleep(0.01)
        with open(port_file) as handle:
            return int(handle.read())

    def log_text(self, name):
        with open(os.path.join(self.dir, name + ".log"), errors="replace") as handle:
            return handle.read()

    def stop(self):
        for proc, _ in self.procs.values():
            if proc.poll() is None:
                proc.terminate()
        for proc, _ in self.procs.values():
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------- cases

def check_cipher_arrangements():
    """The three ciphers follow their SSH-1 definitions, computed another way here."""
    expect(w.crc32(b"") == 0 and w.crc32(b"abc") == 0xCA6598D0
           and w.crc32(b"123456789") == 0x2DFD2D88, "CRC-32 (SSH-1 form)")
    data = os.urandom(64)
    key = os.urandom(32)

    # DES-CBC: FIPS 46 vector in the first block, chaining carried across calls.
    des_key = bytes.fromhex("0123456789abcdef")
    enc = w.make_cipher(w.CIPHER_DES, des_key + bytes(24), True)
    expect(enc(b"Now is t").hex() == "3fa40e8a984d4815", "DES known answer")

    # Triple DES, inner CBC: three whole CBC passes, computed block by block here.
    def des3_reference(k, blob):
        ecb = [DES.new(k[i:i + 8], DES.MODE_ECB) for i in (0, 8, 16)]
        ivs = [bytes(8)] * 3
        out = b""
        for pos in range(0, len(blob), 8):
            block = blob[pos:pos + 8]
            a = ecb[0].encrypt(bytes(x ^ y for x, y in zip(block, ivs[0])))
            b = bytes(x ^ y for x, y in zip(ecb[1].decrypt(a), ivs[1]))
            c = ecb[2].encrypt(bytes(x ^ y for x, y in zip(b, ivs[2])))
            ivs = [a, a, c]
            out += c
        return out

    enc = w.make_cipher(w.CIPHER_3DES, key, True)
    got = enc(data[:24]) + enc(data[24:])
    expect(got == des3_reference(key, data), "3DES inner CBC against the block-wise form")
    ede = DES3.new(DES3.adjust_key_parity(key[:24]), DES3.MODE_CBC, iv=bytes(8)).encrypt(data)
    expect(got[8:] != ede[8:], "3DES must not be outer-CBC EDE")
    dec = w.make_cipher(w.CIPHER_3DES, key, False)
    expect(dec(got[:8]) + dec(got[8:]) == data, "3DES decrypts what it encrypted")
    same = key[:8] * 3 + bytes(8)
    expect(w.make_cipher(w.CIPHER_3DES, same, True)(data)
           == w.make_cipher(w.CIPHER_DES, same, True)(data), "3DES with equal keys is DES-CBC")

    # Blowfish: left and right words little-endian, CBC over those words.
    ecb = Blowfish.new(key, Blowfish.MODE_ECB)
    iv = (0, 0)
    reference = b""
    for pos in range(0, len(data), 8):
        left, right = struct.unpack("<II", data[pos:pos + 8])
        block = struct.pack(">II", left ^ iv[0], right ^ iv[1])
        iv = struct.unpack(">II", ecb.encrypt(block))
        reference += struct.pack("<II", *iv)
    enc = w.make_cipher(w.CIPHER_BLOWFISH, key, True)
    got = enc(data[:8]) + enc(data[8:])
    expect(got == reference, "Blowfish with SSH-1 word order")
    dec = w.make_cipher(w.CIPHER_BLOWFISH, key, False)
    expect(dec(got[:40]) + dec(got[40:]) == data, "Blowfish decrypts what it encrypted")

    # A cipher started from another's chaining() goes on with the same bytes
    # (how the server takes its encryption back from the output pump).
    for kind in (w.CIPHER_3DES, w.CIPHER_BLOWFISH):
        for encrypting in (True, False):
            whole = w.make_cipher(kind, key, encrypting)(data)
            first = w.make_cipher(kind, key, encrypting)
            head = first(data[:24])
            rest = w.make_cipher(kind, key, encrypting, first.chaining())(data[24:])
            expect(head + rest == whole, "%s %s continued from chaining()"
                   % (w.CIPHER_NAMES[kind], "encryption" if encrypting else "decryption"))


def check_sessions(servers, name, bits):
    """Every cipher against one key-size order; the first login also tries a wrong password."""
    port = servers.port(name)
    ciphers = [w.CIPHER_3DES, w.CIPHER_BLOWFISH, w.CIPHER_DES]
    for index, cipher in enumerate(ciphers):
        passwords = ("wrong", "secret") if index == 0 else ("secret",)
        client, replies = full_session(port, cipher, passwords)
        if index == 0:
            expect(replies == [w.SMSG_FAILURE, w.SMSG_FAILURE, w.SMSG_SUCCESS],
                   "wrong then right password: %r" % replies)
        expect(len(client.pk.server_n_bytes) * 8 == bits, "server key of %d bits"
               % (len(client.pk.server_n_bytes) * 8))
    log = servers.log_text(name)
    order = "server key inside host key" if bits < 1024 else "host key inside server key"
    expect(order in log, "log does not name the order %r" % order)
    expect("secret" not in log and "wrong" not in log, "a password reached the log")


def check_concurrent(servers, name, count=9):
    port = servers.port(name)
    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        futures = [pool.submit(full_session, port, w.CIPHER_3DES, ("secret",), (20 + i, 70 + i),
                               "xterm") for i in range(count)]
        for future in futures:
            future.result()


def check_switches(servers):
    # --no-password: the user name alone is enough.
    client = Client(servers.port("nopass"))
    client.identify()
    client.key_exchange(w.CIPHER_BLOWFISH)
    expect(client.login("anyone", ()) == [w.SMSG_SUCCESS], "--no-password")
    client.close()

    # --refuse-pty and a 3DES-only mask: the shell runs on pipes, stderr kept apart.
    port = servers.port("nopty")
    client = Client(port)
    client.identify()
    expect(client.key_exchange(w.CIPHER_3DES) == w.SMSG_SUCCESS, "3des")
    expect(client.pk.cipher_mask == 1 << w.CIPHER_3DES, "cipher mask 0x%x" % client.pk.cipher_mask)
    expect(client.login("test", ("secret",))[-1] == w.SMSG_SUCCESS, "login")
    expect(client.request_pty("vt100", 24, 80) == w.SMSG_FAILURE, "--refuse-pty")
    out, err, status = client.run_shell(b"echo hello; echo oops >&2; exit 4\n")
    expect(out == b"hello\n" and err == b"oops\n" and status == 4,
           "shell without pty: %r %r %d" % (out, err, status))
    client.close()

    # A cipher outside the mask is refused with a disconnect.
    client = Client(port)
    client.identify()
    expect(client.key_exchange(w.CIPHER_BLOWFISH) == w.MSG_DISCONNECT, "cipher outside the mask")
    client.close()

    # The host key persists in its file (mode 0600); --changed-host-key presents another one.
    keys = {}
    for name in ("main", "big", "changed"):
        client = Client(servers.port(name))
        client.identify()
        client.key_exchange(w.CIPHER_3DES)
        client.close()
        keys[name] = client.pk.host_n_bytes
    expect(keys["main"] == keys["big"], "two servers on one key file show different keys")
    expect(keys["main"] != keys["changed"], "--changed-host-key")
    for path in (servers.host_key, servers.host_key + ".changed"):
        expect(os.stat(path).st_mode & 0o777 == 0o600, "mode of %s" % path)

    # --never-close: a disconnect leaves the connection open.
    client = Client(servers.port("neverclose"))
    client.identify()
    client.key_exchange(w.CIPHER_DES)
    client.stream.send(w.MSG_DISCONNECT, w.string(b""))
    client.sock.settimeout(0.3)
    try:
        client.sock.recv(1)
        raise Check("--never-close closed the connection")
    except TimeoutError:
        pass
    client.close()


def check_output_pump(servers):
    """--pump: the pump's packets continue the server's chain and the server's
    continue the pump's (SUCCESS replies before, EXITSTATUS after), with
    output of many full packets arriving whole, for both ciphers it takes;
    and a background job that keeps the pty open does not keep the pump (and
    the exit status) waiting once the shell has ended."""
    port = servers.port("pump")
    many = b"".join(b"%d\r\n" % i for i in range(1, 40001))
    cases = [(w.CIPHER_3DES, b"seq 1 40000; exit 5\n", many, 5),
             (w.CIPHER_BLOWFISH, b"seq 1 40000; exit 5\n", many, 5),
             (w.CIPHER_BLOWFISH, b"sleep 30 & echo in the background; exit 4\n",
              b"in the background\r\n", 4)]
    for cipher, command, expected, code in cases:
        client = Client(port)
        try:
            client.identify()
            expect(client.key_exchange(cipher) == w.SMSG_SUCCESS, "session key not accepted")
            expect(client.login("test", ("secret",))[-1] == w.SMSG_SUCCESS, "login refused")
            expect(client.request_pty("vt100", 24, 80) == w.SMSG_SUCCESS, "pty refused")
            out, _, status = client.run_shell(command, timeout=20.0)
            what = "%s, %r" % (w.CIPHER_NAMES[cipher], command)
            expect(expected in out, "%s: output lost or changed (%d bytes)" % (what, len(out)))
            expect(status == code, "%s: exit status %d after the pump" % (what, status))
        finally:
            client.close()
    log = servers.log_text("pump")
    expect(log.count("output through") == len(cases) and log.count("output pump: bytes") == len(cases),
           "the pump did not carry every session:\n" + log)


class CommandRun:
    """A command by EXEC_CMD, its input sent on a thread of its own while its
    output is read, as a client must (the server stops reading the connection
    while the command does not read its input)."""

    def __init__(self, port, cipher, command, pty=False):
        self.client = Client(port)
        self.client.identify()
        expect(self.client.key_exchange(cipher) == w.SMSG_SUCCESS, "session key not accepted")
        expect(self.client.login("test", ("secret",))[-1] == w.SMSG_SUCCESS, "login refused")
        if pty:
            expect(self.client.request_pty("vt100", 24, 80) == w.SMSG_SUCCESS, "pty refused")
        self.client.sock.settimeout(20)
        self.stream = self.client.stream
        self.stream.send(w.CMSG_EXEC_CMD, w.string(command))
        self.out, self.err = b"", b""

    def feed(self, data, eof=True, piece=24000):
        """Sends data as STDIN_DATA in pieces of various sizes, then EOF."""
        def run():
            at, size = 0, 1
            while at < len(data):
                self.stream.send(w.CMSG_STDIN_DATA, w.string(data[at:at + size]))
                at, size = at + size, size * 7 % piece + 1
            if eof:
                self.stream.send(w.CMSG_EOF)
        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread

    def until(self, stop):
        """Output until a message for which stop(kind, data) is true; that
        message's type and data."""
        while True:
            kind, data = self.stream.recv()
            if kind == w.SMSG_STDOUT_DATA:
                self.out += w.Reader(data).string()
            elif kind == w.SMSG_STDERR_DATA:
                self.err += w.Reader(data).string()
            if stop(kind, data):
                return kind, data
            if kind not in (w.SMSG_STDOUT_DATA, w.SMSG_STDERR_DATA):
                raise Check("unexpected %s in the session" % w.msg_name(kind))

    def status(self):
        """The exit status, confirmed; the server then closes."""
        _, data = self.until(lambda kind, _: kind == w.SMSG_EXITSTATUS)
        self.stream.send(w.CMSG_EXIT_CONFIRMATION)
        closed_after(self.client, "the exit confirmation")
        return w.Reader(data).u32()

    def disconnect_reason(self):
        _, data = self.until(lambda kind, _: kind == w.MSG_DISCONNECT)
        return w.Reader(data).string()

    def close(self):
        self.client.close()


def closed_after(client, what):
    try:
        kind, _ = client.stream.recv_any()
        raise Check("server sent %s after %s" % (w.msg_name(kind), what))
    except EOFError:
        pass


BINARY = os.urandom(1 << 20)


def descendants(ancestor, name):
    """Pids of the processes called name that descend from ancestor."""
    parents, names = {}, {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as handle:
                head, tail = handle.read().rsplit(")", 1)
        except OSError:
            continue
        pid = int(entry)
        parents[pid], names[pid] = int(tail.split()[1]), head.split("(", 1)[1]

    def descends(pid):
        while pid in parents and pid != ancestor:
            pid = parents[pid]
        return pid == ancestor
    return [pid for pid in names if names[pid] == name and descends(pid)]


def check_commands(servers, name):
    """EXEC_CMD: without a pty the command's stdin, stdout and stderr are
    pipes of their own, binary safe; EOF closes its input; the exit status
    (128 + signal for a signal) comes once the command has ended and both
    outputs have reached their end; with a pty everything it writes comes as
    STDOUT_DATA."""
    port = servers.port(name)
    # (cipher, command, input, pty, stdout, stderr, status)
    cases = [
        (w.CIPHER_3DES, "cat; echo err >&2; exit 7", b"hi\n", False, b"hi\n", b"err\n", 7),
        (w.CIPHER_BLOWFISH, "kill -TERM $$", b"", False, b"", b"", 128 + 15),
        (w.CIPHER_BLOWFISH, "(sleep 0.3; echo late; echo later >&2) & echo early", b"", False,
         b"early\nlate\n", b"later\n", 0),
        (w.CIPHER_3DES, "cat", BINARY, False, BINARY, b"", 0),
        (w.CIPHER_BLOWFISH, "cat >&2; printf '\\0\\377'", BINARY, False, b"\0\377", BINARY, 0),
        (w.CIPHER_BLOWFISH, "echo out; echo err >&2; exit 3", b"", True, b"out\r\nerr\r\n", b"", 3),
        # The command's bytes reach the shell as sent (UTF-8 here).
        (w.CIPHER_3DES, "printf %s привет".encode(), b"", False, "привет".encode(), b"", 0),
        (w.CIPHER_3DES, "echo привет".encode(), b"", True, "привет\r\n".encode(), b"", 0),
    ]
    for cipher, command, data, pty, out, err, code in cases:
        run = CommandRun(port, cipher, command, pty)
        try:
            run.feed(data)
            status = run.status()
            what = "%s: %r" % (name, command)
            expect(run.out == out, "%s: stdout %d bytes %r" % (what, len(run.out), run.out[:40]))
            expect(run.err == err, "%s: stderr %d bytes %r" % (what, len(run.err), run.err[:40]))
            expect(status == code, "%s: exit status %d" % (what, status))
        finally:
            run.close()

    # The command's input stays open until EOF: what was sent so far is
    # echoed, then the EOF ends cat and the status follows.
    run = CommandRun(port, w.CIPHER_BLOWFISH, "cat; echo done")
    try:
        run.feed(b"abc", eof=False).join()
        run.until(lambda kind, _: run.out == b"abc")
        run.stream.send(w.CMSG_EOF)
        expect(run.status() == 0 and run.out == b"abcdone\n", "%s: after EOF %r" % (name, run.out))
    finally:
        run.close()

    # A client that reads nothing holds the command back: what it has written
    # stays within the pipe and the connection's buffers, nothing queues
    # without bound in the server.
    run = CommandRun(port, w.CIPHER_BLOWFISH, "dd if=/dev/zero bs=64k count=768 status=none")
    try:
        deadline = time.monotonic() + 10
        while not (pids := descendants(servers.procs[name][0].pid, "dd")):
            expect(time.monotonic() < deadline, "%s: dd did not start" % name)
            time.sleep(0.05)
        time.sleep(1.0)
        with open("/proc/%d/io" % pids[0]) as handle:
            written = int(dict(line.split(": ") for line in handle)["wchar"])
        expect(written < 24 << 20, "%s: %d bytes written for a client that reads nothing"
               % (name, written))
    finally:
        run.close()

    # What the session does not allow ends it with a DISCONNECT naming it.
    strict = [
        ("cat", [(w.CMSG_EOF, b""), (w.CMSG_STDIN_DATA, w.string(b"late"))], b"STDIN_DATA after EOF"),
        ("cat", [(w.CMSG_EOF, b""), (w.CMSG_EOF, b"")], b"second EOF"),
        ("sleep 5", [(w.CMSG_EXIT_CONFIRMATION, b"")], b"EXIT_CONFIRMATION before the exit status"),
        ("sleep 5", [(w.CMSG_REQUEST_PTY, w.string(b"vt100") + w.u32(24) + w.u32(80) + w.u32(0)
                      + w.u32(0) + b"\x00")], b"CMSG_REQUEST_PTY in the session"),
        ("sleep 5", [(w.CMSG_STDIN_DATA, w.u32(100) + b"short")], b"input data runs past the message"),
    ]
    for command, packets, reason in strict:
        run = CommandRun(port, w.CIPHER_3DES, command)
        try:
            for kind, data in packets:
                run.stream.send(kind, data)
            got = run.disconnect_reason()
            expect(reason in got, "%s: %r: disconnect %r" % (name, reason, got))
            closed_after(run.client, "its DISCONNECT")
        finally:
            run.close()


def check_exit_without_status(servers):
    """--exit-without-status: all the output, then the close, no exit status."""
    run = CommandRun(servers.port("no-status"), w.CIPHER_BLOWFISH, "echo bye")
    try:
        run.until(lambda kind, _: run.out == b"bye\n")
        closed_after(run.client, "the output")
    finally:
        run.close()


def check_pipe_pump(servers):
    """--pump on pipes: the pump carries every command session (the checks of
    check_commands ran through it), and packets it hands back or is given
    keep working meanwhile: MSG_IGNORE, MSG_DEBUG and a window size in the
    middle of the input, a port forward opened and used while the command
    runs, and a bad CRC from the client is a protocol error."""
    port = servers.port("pump")
    target = Target()
    run = CommandRun(port, w.CIPHER_3DES, "cat")
    try:
        run.stream.send(w.CMSG_STDIN_DATA, w.string(b"one "))
        run.stream.send(w.MSG_IGNORE, w.string(b"keepalive"))
        run.stream.send(w.MSG_DEBUG, w.string(b"in the middle"))
        run.stream.send(w.CMSG_WINDOW_SIZE, w.u32(30) + w.u32(90) + w.u32(0) + w.u32(0))
        run.stream.send(w.MSG_PORT_OPEN, w.u32(3) + w.string(b"127.0.0.1") + w.u32(target.port))
        _, data = run.until(lambda kind, _: kind == w.MSG_CHANNEL_OPEN_CONFIRMATION)
        reader = w.Reader(data)
        expect(reader.u32() == 3, "open confirmation for another channel")
        theirs = reader.u32()
        run.stream.send(w.MSG_CHANNEL_DATA, w.u32(theirs) + w.string(b"ping"))
        run.stream.send(w.MSG_CHANNEL_CLOSE, w.u32(theirs))
        reply, closes = b"", 0
        while closes < 2:
            kind, data = run.until(lambda kind, _: kind in (
                w.MSG_CHANNEL_DATA, w.MSG_CHANNEL_CLOSE, w.MSG_CHANNEL_CLOSE_CONFIRMATION))
            reader = w.Reader(data)
            reader.u32()
            if kind == w.MSG_CHANNEL_DATA:
                reply += reader.string()
            else:
                closes += 1
        run.stream.send(w.MSG_CHANNEL_CLOSE_CONFIRMATION, w.u32(theirs))
        expect(reply == b"reply:ping", "forward during the pump: %r" % reply)
        run.stream.send(w.CMSG_STDIN_DATA, w.string(b"two"))
        run.stream.send(w.CMSG_EOF)
        expect(run.status() == 0 and run.out == b"one two", "around the pump's hand-backs: %r" % run.out)
    finally:
        run.close()
        target.close()

    run = CommandRun(port, w.CIPHER_BLOWFISH, "cat")
    try:
        run.stream.send(w.CMSG_STDIN_DATA, w.string(b"x"), crc_xor=1)
        reason = run.disconnect_reason()
        expect(b"bad CRC" in reason, "bad CRC through the pump: disconnect %r" % reason)
    finally:
        run.close()
    log = servers.log_text("pump")
    expect("received MSG_DEBUG b'in the middle'" in log and "window size 30 rows, 90 columns (no pty)" in log,
           "the pump's hand-backs are not in the log:\n" + log)
    started = log.count("shell started without a pty")
    expect(started > 0 and log.count("pipes and connection through") == started,
           "the pump did not carry every session on pipes:\n" + log)


def check_second_port_and_disconnects(servers):
    """--second-port-file serves a second key on a second port; --disconnect gives a reason."""
    second_file = os.path.join(servers.dir, "second.port.2")
    servers.port("second")
    deadline = time.monotonic() + 10
    while not os.path.exists(second_file):
        expect(time.monotonic() < deadline, "no second port file")
        time.sleep(0.01)
    with open(second_file) as handle:
        second_port = int(handle.read())
    keys = []
    for port in (servers.port("second"), second_port, servers.port("main")):
        client = Client(port)
        client.identify()
        expect(client.key_exchange(w.CIPHER_3DES) == w.SMSG_SUCCESS, "session key on port %d" % port)
        keys.append(client.pk.host_n_bytes)
        client.close()
    expect(keys[0] == keys[2], "the first port of --second-port-file keeps the main key")
    expect(keys[1] != keys[0], "the second port shows the same host key")
    expect(os.stat(servers.host_key + ".second").st_mode & 0o777 == 0o600, "mode of the second key")

    def disconnect_reason(client):
        kind, data = client.stream.recv()
        expect(kind == w.MSG_DISCONNECT, "expected DISCONNECT, got %s" % w.msg_name(kind))
        reason = w.Reader(data).string()
        try:
            client.stream.recv_any()
            raise Check("server sent more after its DISCONNECT")
        except EOFError:
            pass
        return reason

    client = Client(servers.port("disconnect-key"))
    client.identify()
    expect(disconnect_reason(client) == b"Go away", "reason instead of the public key")
    client.close()

    client = Client(servers.port("disconnect-shell"))
    client.identify()
    client.key_exchange(w.CIPHER_3DES)
    client.login("test", ("secret",))
    client.request_pty("vt100", 24, 80)
    client.stream.send(w.CMSG_EXEC_SHELL)
    client.stream.send(w.CMSG_STDIN_DATA, w.string(b"echo hi\n"))
    # Shell output may come first.
    while True:
        kind, data = client.stream.recv()
        if kind != w.SMSG_STDOUT_DATA:
            break
    expect(kind == w.MSG_DISCONNECT and w.Reader(data).string() == b"Shutting down",
           "reason in the shell: %s" % w.msg_name(kind))
    client.close()


class Target:
    """A local service behind a forward: reads one request up to its end, answers
    "reply:" and the request, then closes."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            with sock:
                request = b""
                while piece := sock.recv(4096):
                    request += piece
                sock.sendall(b"reply:" + request)

    def close(self):
        self.listener.close()


def forward_session(port):
    client = Client(port)
    client.identify()
    expect(client.key_exchange(w.CIPHER_BLOWFISH) == w.SMSG_SUCCESS, "session key not accepted")
    expect(client.login("test", ("secret",))[-1] == w.SMSG_SUCCESS, "login refused")
    expect(client.request_pty("vt100", 24, 80) == w.SMSG_SUCCESS, "pty refused")
    client.stream.send(w.CMSG_EXEC_SHELL)
    client.sock.settimeout(10)
    return client


def channel_messages(client, until):
    """Channel messages (and the exit status or a disconnect) up to one of a type in
    `until`, as (type, first field, rest): the data of CHANNEL_DATA, the server's
    channel of OPEN_CONFIRMATION, the reason of DISCONNECT. Shell output is skipped."""
    got = []
    while True:
        kind, data = client.stream.recv()
        if kind in (w.SMSG_STDOUT_DATA, w.SMSG_STDERR_DATA):
            continue
        r = w.Reader(data)
        if kind == w.MSG_DISCONNECT:
            got.append((kind, None, r.string()))
        elif kind == w.MSG_CHANNEL_DATA:
            got.append((kind, r.u32(), r.string()))
        elif kind == w.MSG_CHANNEL_OPEN_CONFIRMATION:
            got.append((kind, r.u32(), r.u32()))
        elif kind == w.MSG_PORT_OPEN:
            got.append((kind, r.u32(), r.string()))
        else:
            got.append((kind, r.u32(), None))
        if kind in until:
            return got


def open_channel(client, target, ours):
    """PORT_OPEN to the target; returns the server's channel."""
    client.stream.send(w.MSG_PORT_OPEN, w.u32(ours) + w.string(b"127.0.0.1") + w.u32(target.port))
    kind, channel, theirs = channel_messages(client, (w.MSG_CHANNEL_OPEN_CONFIRMATION,
                                                      w.MSG_CHANNEL_OPEN_FAILURE))[-1]
    expect(kind == w.MSG_CHANNEL_OPEN_CONFIRMATION and channel == ours, "channel %d not opened" % ours)
    return theirs


def check_forward_channels(servers):
    """Each direction of a channel closes on its own (CHANNEL_CLOSE: my input ended;
    CLOSE_CONFIRMATION: my output is closed); the exit status waits until every channel
    is closed both ways; data for a closed direction or a message for an unknown
    channel ends the session."""
    target = Target()
    port = servers.port("main")
    try:
        client = forward_session(port)
        theirs = open_channel(client, target, 7)
        # The request, then our end: the target still answers, and the server
        # confirms our close once it has shut its writing half.
        client.stream.send(w.MSG_CHANNEL_DATA, w.u32(theirs) + w.string(b"abc"))
        client.stream.send(w.MSG_CHANNEL_CLOSE, w.u32(theirs))
        # The two directions end on their own: either may come first.
        got = channel_messages(client, (w.MSG_CHANNEL_CLOSE, w.MSG_CHANNEL_CLOSE_CONFIRMATION))
        got += channel_messages(client, (w.MSG_CHANNEL_CLOSE, w.MSG_CHANNEL_CLOSE_CONFIRMATION))
        kinds = [kind for kind, _, _ in got]
        expect(all(channel == 7 for _, channel, _ in got), "messages for another channel: %r" % got)
        expect(b"".join(data for kind, _, data in got if kind == w.MSG_CHANNEL_DATA) == b"reply:abc",
               "reply after our close: %r" % got)
        expect(kinds.count(w.MSG_CHANNEL_CLOSE_CONFIRMATION) == 1, "confirmation of our close: %r" % got)
        expect(kinds.count(w.MSG_CHANNEL_CLOSE) == 1, "close: %r" % got)
        expect(kinds.index(w.MSG_CHANNEL_DATA) < kinds.index(w.MSG_CHANNEL_CLOSE), "data after the close: %r" % got)
        # Their close is not confirmed yet: the shell's end waits for it.
        client.stream.send(w.CMSG_STDIN_DATA, w.string(b"exit 5\n"))
        stderr = b""
        while b"Waiting for forwarded connections to terminate...\r\n" not in stderr:
            kind, data = client.stream.recv()
            expect(kind in (w.SMSG_STDOUT_DATA, w.SMSG_STDERR_DATA),
                   "%s while a channel is half open" % w.msg_name(kind))
            if kind == w.SMSG_STDERR_DATA:
                stderr += w.Reader(data).string()
        client.stream.send(w.MSG_CHANNEL_CLOSE_CONFIRMATION, w.u32(theirs))
        got = channel_messages(client, (w.SMSG_EXITSTATUS,))
        expect(got == [(w.SMSG_EXITSTATUS, 5, None)], "after the last close: %r" % got)
        client.stream.send(w.CMSG_EXIT_CONFIRMATION)
        client.close()

        # Strict: data after our own close, a second close, a channel never opened.
        for case in ("data after close", "second close", "unknown channel"):
            client = forward_session(port)
            theirs = open_channel(client, target, 1)
            if case == "unknown channel":
                client.stream.send(w.MSG_CHANNEL_CLOSE, w.u32(theirs + 1000))
                text = b"CHANNEL_CLOSE for unknown channel %d" % (theirs + 1000)
            else:
                client.stream.send(w.MSG_CHANNEL_CLOSE, w.u32(theirs))
                if case == "data after close":
                    client.stream.send(w.MSG_CHANNEL_DATA, w.u32(theirs) + w.string(b"late"))
                    text = b"CHANNEL_DATA for channel %d after its CHANNEL_CLOSE" % theirs
                else:
                    client.stream.send(w.MSG_CHANNEL_CLOSE, w.u32(theirs))
                    text = b"second CHANNEL_CLOSE for channel %d" % theirs
            kind, _, reason = channel_messages(client, (w.MSG_DISCONNECT,))[-1]
            expect(text in reason, "%s: disconnect %r" % (case, reason))
            client.close()
    finally:
        target.close()


def remote_forward_session(port, server_port, reply, host=b"localhost", host_port=80):
    """A login that asks for a remote forward before the shell; the reply must be `reply`."""
    client = Client(port)
    client.identify()
    expect(client.key_exchange(w.CIPHER_BLOWFISH) == w.SMSG_SUCCESS, "session key not accepted")
    expect(client.login("test", ("secret",))[-1] == w.SMSG_SUCCESS, "login refused")
    expect(client.request_pty("vt100", 24, 80) == w.SMSG_SUCCESS, "pty refused")
    client.sock.settimeout(10)
    client.stream.send(w.CMSG_PORT_FORWARD_REQUEST, w.u32(server_port) + w.string(host) + w.u32(host_port))
    kind, _ = client.stream.recv()
    expect(kind == reply, "forward request answered %s" % w.msg_name(kind))
    client.stream.send(w.CMSG_EXEC_SHELL)
    return client


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check_remote_forwards(servers):
    """PORT_FORWARD_REQUEST before the shell: SUCCESS once the server listens,
    FAILURE for a port it cannot take or with --refuse-remote-forward. A
    connection to the port is a PORT_OPEN naming the host and port asked for
    and nothing more; the client's OPEN_CONFIRMATION opens the channel both
    ways, its OPEN_FAILURE closes the connection, and a second answer ends
    the session."""
    port = servers.port("main")
    server_port = free_port()
    client = remote_forward_session(port, server_port, w.SMSG_SUCCESS)
    try:
        outside = socket.create_connection(("127.0.0.1", server_port), timeout=10)
        kind, data = client.stream.recv()
        while kind in (w.SMSG_STDOUT_DATA, w.SMSG_STDERR_DATA):
            kind, data = client.stream.recv()
        expect(kind == w.MSG_PORT_OPEN, "%s for a connection to the forward" % w.msg_name(kind))
        reader = w.Reader(data)
        theirs, host, host_port = reader.u32(), reader.string(), reader.u32()
        expect((host, host_port, reader.left()) == (b"localhost", 80, 0), "PORT_OPEN %r" % data)
        client.stream.send(w.MSG_CHANNEL_OPEN_CONFIRMATION, w.u32(theirs) + w.u32(9))
        outside.sendall(b"hello")
        got = channel_messages(client, (w.MSG_CHANNEL_DATA,))[-1]
        expect(got == (w.MSG_CHANNEL_DATA, 9, b"hello"), "data from the connection: %r" % (got,))
        client.stream.send(w.MSG_CHANNEL_DATA, w.u32(theirs) + w.string(b"world"))
        expect(outside.recv(100) == b"world", "data to the connection")
        # Each side ends: the connection first, then the client.
        outside.shutdown(socket.SHUT_WR)
        got = channel_messages(client, (w.MSG_CHANNEL_CLOSE,))[-1]
        expect(got == (w.MSG_CHANNEL_CLOSE, 9, None), "the connection's end: %r" % (got,))
        client.stream.send(w.MSG_CHANNEL_CLOSE_CONFIRMATION, w.u32(theirs))
        client.stream.send(w.MSG_CHANNEL_CLOSE, w.u32(theirs))
        got = channel_messages(client, (w.MSG_CHANNEL_CLOSE_CONFIRMATION,))[-1]
        expect(got == (w.MSG_CHANNEL_CLOSE_CONFIRMATION, 9, None), "our end confirmed: %r" % (got,))
        expect(outside.recv(100) == b"", "the connection reads its end")
        outside.close()
        # Refused by the client: the connection closes.
        outside = socket.create_connection(("127.0.0.1", server_port), timeout=10)
        _, refused, _ = channel_messages(client, (w.MSG_PORT_OPEN,))[-1]
        client.stream.send(w.MSG_CHANNEL_OPEN_FAILURE, w.u32(refused))
        expect(outside.recv(100) == b"", "the connection refused by the client stays open")
        outside.close()
        # A port taken already is refused, and so is every request with the switch.
        remote_forward_session(port, server_port, w.SMSG_FAILURE).close()
        remote_forward_session(servers.port("noremote"), free_port(), w.SMSG_FAILURE).close()
        # A second answer is a protocol error.
        outside = socket.create_connection(("127.0.0.1", server_port), timeout=10)
        kind, theirs, _ = channel_messages(client, (w.MSG_PORT_OPEN,))[-1]
        client.stream.send(w.MSG_CHANNEL_OPEN_CONFIRMATION, w.u32(theirs) + w.u32(10))
        client.stream.send(w.MSG_CHANNEL_OPEN_CONFIRMATION, w.u32(theirs) + w.u32(10))
        kind, _, reason = channel_messages(client, (w.MSG_DISCONNECT,))[-1]
        expect(b"which is open already" in reason, "second answer: disconnect %r" % reason)
        outside.close()
    finally:
        client.close()
    log = servers.log_text("main")
    expect("closed both ways; freed" in log and "the client refused it" in log, "remote channels:\n" + log)


def hostile_client(servers, name):
    client = Client(servers.port(name))
    client.sock.settimeout(5)
    client.identify()
    return client


def raises(function, text):
    try:
        function()
    except w.ProtocolError as error:
        expect(text in str(error), "expected %r, got %r" % (text, str(error)))
        return
    raise Check("expected a protocol error %r" % text)


def check_hostile(servers):
    """Each hostile mode sends the fault it promises, where it promises it."""
    client = hostile_client(servers, "big-length")
    raises(client.stream.recv, "bad packet length 1073741824")

    client = hostile_client(servers, "tiny-length")  # first packet after the session key
    raises(lambda: client.key_exchange(w.CIPHER_BLOWFISH), "bad packet length 4")

    client = hostile_client(servers, "bad-crc")
    client.key_exchange(w.CIPHER_DES)
    client.login("test", ("secret",))
    client.request_pty("vt100", 24, 80)
    client.stream.send(w.CMSG_EXEC_SHELL)
    client.stream.send(w.CMSG_STDIN_DATA, w.string(b"echo x\n"))
    raises(lambda: [client.stream.recv() for _ in range(100)], "bad CRC")
    client.close()

    # repeat-blocks, in the reply to the session key: the ciphertext as
    # received holds its first block twice, so the CRC no longer matches.
    client = hostile_client(servers, "repeat-blocks")
    received = []
    start_cipher = client.stream.start_cipher

    def recording_start(kind, key):
        start_cipher(kind, key)
        decrypt = client.stream.decrypt
        client.stream.decrypt = lambda body: (received.append(body), decrypt(body))[1]
    client.stream.start_cipher = recording_start
    raises(lambda: client.key_exchange(w.CIPHER_3DES), "bad CRC")
    expect(received and received[0][:8] == received[0][8:16],
           "repeat-blocks: ciphertext %r" % (received[0][:16] if received else None))
    client.close()

    client = hostile_client(servers, "truncated-key")
    kind, data = client.stream.recv()
    raises(lambda: PublicKey(data), "host modulus runs past the message")

    client = hostile_client(servers, "inconsistent-key")
    client.key_exchange(w.CIPHER_3DES)
    pk = client.pk
    expect(pk.host_bits_announced != len(pk.host_n_bytes) * 8, "inconsistent-key")
    client.close()

    client = hostile_client(servers, "close-keys")
    kind, data = client.stream.recv()
    pk = PublicKey(data)
    expect(0 < len(pk.host_n_bytes) - len(pk.server_n_bytes) < 11, "close-keys")

    client = hostile_client(servers, "long-string")
    client.key_exchange(w.CIPHER_3DES)
    client.login("test", ("secret",))
    client.request_pty("vt100", 24, 80)
    client.stream.send(w.CMSG_EXEC_SHELL)
    client.stream.send(w.CMSG_STDIN_DATA, w.string(b"\n"))
    while True:
        kind, data = client.stream.recv()
        if kind == w.SMSG_STDOUT_DATA and b"long-string" in data:
            break
    raises(lambda: w.Reader(data).string("output"), "output runs past the message")
    client.close()

    client = Client(servers.port("garbage-ident"))
    line = client.stream.read_line()
    expect(len(line) > 79 and b"\x1b" in line and line.endswith(b"\r\n"),
           "garbage-ident line %r" % line)
    client.stream.send_raw(b"SSH-1.5-PeerSelftest\n")
    expect(client.key_exchange(w.CIPHER_3DES) == w.SMSG_SUCCESS, "session after garbage-ident")
    client.close()

    client = hostile_client(servers, "garbage-after-ident")
    raises(client.stream.recv, "bad packet length")

    client = hostile_client(servers, "stall")  # in the public key message
    client.sock.settimeout(0.5)
    try:
        client.stream.recv()
        raise Check("stall sent a whole packet")
    except TimeoutError:
        pass
    got = client.stream.buffer
    expect(len(got) > 4 and len(got) < 4 + int.from_bytes(got[:4], "big"),
           "stall sent %d bytes" % len(got))
    client.close()

    client = hostile_client(servers, "compress-unasked")
    client.key_exchange(w.CIPHER_BLOWFISH)
    client.login("test", ("secret",))
    kind = client.request_pty("vt100", 24, 80)
    expect(kind == 0x78, "compress-unasked: pty reply of type %d, not zlib's first byte" % kind)
    client.close()

    # A download's remote side sends a bad control line after the client's
    # first byte; the path keeps the client's quoting.
    for mode, line in (("scp-dotdot", b"C0644 5 ../evil\n"), ("scp-folder", b"D0755 0 it's\n"),
                       ("scp-huge-size", b"C0644 12345678901234567890 it's\n")):
        run = CommandRun(servers.port(mode), w.CIPHER_BLOWFISH, b"scp -f -- 'dir/it'\\''s'")
        run.feed(b"\0", eof=False)
        run.until(lambda kind, _: run.out.endswith(b"\n"))
        expect(run.out == line, "%s sent %r" % (mode, run.out))
        run.client.close()

    client = Client(servers.port("no-ident"))
    client.sock.settimeout(0.3)
    try:
        client.sock.recv(1)
        raise Check("--no-ident sent something")
    except TimeoutError:
        pass
    client.close()


def main():
    started = time.monotonic()
    servers = Servers()
    if PUMP and not os.access(PUMP, os.X_OK):
        print("FAIL output pump: %s is not an executable" % PUMP)
        return 1
    if PUMP_ONLY:
        if not PUMP:
            print("FAIL output pump: --pump-only without PEER_PUMP")
            return 1
        servers.start("pump", "--pump", PUMP)
        return run_cases(servers, started, [("output pump", lambda: check_output_pump(servers))]
                         + pipe_pump_cases(servers))
    # One server creates the shared host key first, so the others read the same one.
    servers.start("main")
    servers.port("main")
    servers.start("big", "--server-key-bits", "1152")
    servers.start("nopass", "--no-password")
    servers.start("nopty", "--refuse-pty", "--cipher-mask", "0x08")
    servers.start("noremote", "--refuse-remote-forward")
    servers.start("changed", "--changed-host-key", "--once")
    servers.start("neverclose", "--never-close", "--once")
    servers.start("no-ident", "--no-ident", "--once")
    servers.start("second", "--second-port-file", os.path.join(servers.dir, "second.port.2"))
    servers.start("no-status", "--exit-without-status", "--once")
    servers.start("disconnect-key", "--disconnect", "Go away", "--once")
    servers.start("disconnect-shell", "--disconnect", "Shutting down", "--disconnect-at", "shell",
                  "--once")
    phase = {"tiny-length": "auth", "bad-crc": "shell", "repeat-blocks": "auth"}
    for mode in ("big-length", "tiny-length", "bad-crc", "truncated-key", "inconsistent-key",
                 "close-keys", "long-string", "garbage-ident", "garbage-after-ident", "stall",
                 "compress-unasked", "repeat-blocks", "scp-dotdot", "scp-folder", "scp-huge-size"):
        servers.start(mode, "--hostile", mode, "--hostile-at", phase.get(mode, "key"), "--once")
    cases = [
        ("cipher arrangements", check_cipher_arrangements),
        ("sessions, 768-bit server key", lambda: check_sessions(servers, "main", 768)),
        ("sessions, 1152-bit server key", lambda: check_sessions(servers, "big", 1152)),
        ("nine concurrent sessions", lambda: check_concurrent(servers, "main")),
        ("behaviour switches", lambda: check_switches(servers)),
        ("second port, disconnect reasons", lambda: check_second_port_and_disconnects(servers)),
        ("hostile modes", lambda: check_hostile(servers)),
        ("port forward channels", lambda: check_forward_channels(servers)),
        ("remote forwards", lambda: check_remote_forwards(servers)),
        ("commands on pipes and pty", lambda: check_commands(servers, "main")),
        ("exit without status", lambda: check_exit_without_status(servers)),
    ]
    if PUMP:
        servers.start("pump", "--pump", PUMP)
        cases.append(("output pump", lambda: check_output_pump(servers)))
        cases += pipe_pump_cases(servers)
    else:
        print("skip output pump (PEER_PUMP does not name bench/peer_pump)")
    return run_cases(servers, started, cases)


def pipe_pump_cases(servers):
    """The commands' checks through the pump, then the pump's own."""
    def both():
        check_commands(servers, "pump")
        check_pipe_pump(servers)
    return [("commands through the pump", both)]


def run_cases(servers, started, cases):
    failed = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            futures = [(name, pool.submit(case)) for name, case in cases]
            for name, future in futures:
                try:
                    future.result()
                    print("ok   %s" % name)
                except Exception as error:  # a failed case is reported, the others go on
                    failed += 1
                    print("FAIL %s: %s" % (name, error))
                    if VERBOSE or not isinstance(error, Check):
                        traceback.print_exc()
    finally:
        if VERBOSE:
            for name in servers.procs:
                print("---- log of %s\n%s" % (name, servers.log_text(name)))
        servers.stop()
    print("%s: %d of %d cases passed in %.1f s"
          % ("FAILED" if failed else "passed", len(cases) - failed, len(cases),
             time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
