#!/usr/bin/python3
"""Peer SSH protocol 1.5 server for Dovrel's end-to-end tests.

Serves on 127.0.0.1 (a free port unless --port is given), writes the port to
--port-file and prints it on stdout once it is ready, and runs one thread per
connection: identification, public key (persistent host key, fresh server
key), session key with DES, triple DES or Blowfish, user and password check,
pty and shell on a real pty, and the interactive session up to the exit
status. Switches select server behaviours and hostile inputs; see README.md.
"""

import argparse
import hashlib
import os
import signal
import socket
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import native_pump  # noqa: E402
import peer_shell  # noqa: E402
import ssh1wire as w  # noqa: E402
from Cryptodome.PublicKey import RSA  # noqa: E402

IDENT_SOFTWARE = "DovrelPeer"
DEFAULT_CIPHER_MASK = (1 << w.CIPHER_DES) | (1 << w.CIPHER_3DES) | (1 << w.CIPHER_BLOWFISH)

# Modes where a download's remote side (`scp -f`) sends bad control lines
# (scp_hostile.py).
SCP_HOSTILE_MODES = ("scp-dotdot", "scp-absolute", "scp-folder", "scp-other-name", "scp-huge-size")
SCP_HOSTILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scp_hostile.py")
HOSTILE_MODES = ("big-length", "tiny-length", "bad-crc", "truncated-key", "inconsistent-key",
                 "close-keys", "long-string", "garbage-ident", "garbage-after-ident", "stall",
                 "compress-unasked", "repeat-blocks") + SCP_HOSTILE_MODES
# Modes that may be placed at a phase with --hostile-at.
PHASED_MODES = ("big-length", "tiny-length", "bad-crc", "stall", "repeat-blocks")


class Log:
    """Line log shared by all connections; each line is flushed at once."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.start = time.monotonic()
        if path is None:
            self.out = None
        elif path == "-":
            self.out = sys.stderr
        else:
            self.out = open(path, "a", buffering=1, encoding="utf-8", errors="backslashreplace")

    def __call__(self, text):
        if self.out is None:
            return
        with self.lock:
            self.out.write("%8.3f %s\n" % (time.monotonic() - self.start, text))
            self.out.flush()


def key_text(key):
    """Host key as the client's cache writes it: 16-bit groups, least significant first."""
    def words(value, bits):
        count = (bits + 15) // 16
        return "".join("%04x" % ((value >> (16 * i)) & 0xFFFF) for i in range(count))
    return words(key.e, key.e.bit_length()) + "/" + words(key.n, key.n.bit_length())


def load_or_create_key(path, bits, log):
    """Reads a PEM private key, or creates one (mode 0600, written atomically)."""
    try:
        with open(path, "rb") as handle:
            return RSA.import_key(handle.read())
    except FileNotFoundError:
        pass
    key = w.make_rsa_key(bits)
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=directory, prefix=".hostkey.")
    with os.fdopen(fd, "wb") as handle:
        handle.write(key.export_key())
    os.chmod(temp, 0o600)
    try:
        # A server started at the same moment may have won the race: keep its key.
        os.link(temp, path)
    except FileExistsError:
        os.unlink(temp)
        with open(path, "rb") as handle:
            return RSA.import_key(handle.read())
    os.unlink(temp)
    log("created host key %s (%d bits)" % (path, bits))
    return key


class Closed(Exception):
    """The connection is over (the client went away or the server ended it)."""


class Connection:
    """Server side of one client connection."""

    def __init__(self, server, sock, number, host_key):
        self.server = server
        self.host_key = host_key
        self.opts = server.opts
        self.sock = sock
        self.number = number
        self.stream = w.PacketStream(sock, self.log)
        self.user = None
        self.pty = None  # (term, rows, cols) once granted
        self.pending_size = None
        self.shell = None
        self.exit_sent = threading.Event()
        self.status_sent = False  # the exit status went out
        self.confirmed = False  # the client confirmed it
        self.input_ended = False  # the client's EOF came
        self.end_reason = None  # why the server itself closed the connection
        self.pipe_pump = None  # peer_pump carrying a command on pipes, both ways
        self.hostile_pending = self.opts.hostile
        self.session_id = None
        self.forwards = Forwards(self)

    def log(self, text):
        self.server.log("[conn %d] %s" % (self.number, text))

    # ------------------------------------------------------------ helpers

    def hostile_now(self, phase):
        """True once, when the hostile mode is due at this phase."""
        if self.hostile_pending is None:
            return False
        mode = self.hostile_pending
        if mode == "long-string":
            due = "shell"
        else:
            due = self.opts.hostile_at if mode in PHASED_MODES else None
        if due != phase:
            return False
        self.hostile_pending = None
        return True

    def send_hostile_packet(self, kind, data):
        """Sends the phased hostile packet in place of (or before) kind/data.

        Returns True when the connection should continue normally afterwards.
        """
        mode = self.opts.hostile
        if mode == "big-length":
            length = self.opts.length_value or 0x40000000
            self.log("hostile: length field %d, then silence" % length)
            self.stream.send_body(length, os.urandom(64), mute_after=True)
            return False
        if mode == "tiny-length":
            length = self.opts.length_value if self.opts.length_value is not None else 4
            self.log("hostile: packet with length field %d" % length)
            self.stream.send_body(length, os.urandom(length + 8 - length % 8))
            self.stream.send(kind, data)
            return True
        if mode == "stall":
            self.log("hostile: %s cut off halfway, then silence" % w.msg_name(kind))
            self.stream.send(kind, data, stall=True)
            return False
        if mode == "repeat-blocks":
            self.log("hostile: %s with a repeated cipher block inserted" % w.msg_name(kind))
            self.stream.send(kind, data, repeat_block=True)
            return False
        if mode == "bad-crc":
            self.log("hostile: %s with a bad CRC" % w.msg_name(kind))
            self.stream.send(kind, data, crc_xor=1)
            return True
        raise AssertionError(mode)

    def recv(self, phase):
        """Next packet; a DISCONNECT ends the connection, or is ignored with --never-close."""
        while True:
            if self.pipe_pump is not None:
                kind, data = self.pipe_pump.recv(self)
            else:
                kind, data = self.stream.recv()
            if kind != w.MSG_DISCONNECT:
                return kind, data
            reader = w.Reader(data)
            reason = reader.string("reason") if reader.left() >= 4 else b""
            self.log("DISCONNECT from client %r %s" % (reason, phase))
            if not self.opts.never_close:
                raise Closed("client disconnected %s" % phase)
            self.log("DISCONNECT ignored")

    def send_disconnect(self, reason):
        self.log("sending DISCONNECT %r" % reason)
        try:
            self.stream.send(w.MSG_DISCONNECT, w.string(reason))
        except OSError:
            pass

    def disconnect_now(self, phase):
        """--disconnect: the DISCONNECT with its reason at the chosen phase, then the close."""
        if self.opts.disconnect is None or self.opts.disconnect_at != phase:
            return
        self.send_disconnect(self.opts.disconnect)
        raise Closed("disconnected (%s)" % phase)

    def hold(self, why):
        """Keeps the connection open, reading and logging, until the client closes it."""
        self.log("holding the connection (%s)" % why)
        self.sock.settimeout(self.opts.hold_seconds)
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    self.log("client closed the connection")
                    break
                self.log("client sent %d bytes while held" % len(data))
        except socket.timeout:
            self.log("hold timed out after %ds" % self.opts.hold_seconds)
        except OSError as error:
            self.log("connection error while held: %s" % error)
        raise Closed("held (%s)" % why)

    # ------------------------------------------------------------ phases

    def identify(self):
        """Sends the identification (with the public key for garbage-ident), reads the client's."""
        ident = ("SSH-%s-%s\n" % (self.opts.version, self.opts.software)).encode("latin-1")
        if self.opts.hostile == "garbage-ident":
            junk = (b" \x1b[2J\x1b]0;owned\x07\x00\x01\x7f\x80\x9b\xff" + bytes(range(0xa0, 0xc0))
                    + b"x" * 80)
            ident = ident[:-1] + junk + b"\r\n"
            self.log("hostile: identification of %d bytes with control and high bytes, "
                     "sent in one write with the public key" % len(ident))
            # The key goes before the client has answered, so both arrive together.
            self.public_key(prefix=ident)
        else:
            self.stream.send_raw(ident)
        if self.opts.hostile == "garbage-after-ident":
            self.log("hostile: text after the identification")
            self.stream.send_raw(b"this is not a packet\r\n" + os.urandom(32))
            self.hold("garbage after identification")
        line = self.stream.read_line()
        text = line.rstrip(b"\r\n").decode("latin-1")
        self.log("client identification %r" % text)
        if not text.startswith("SSH-") or "-" not in text[4:]:
            raise Closed("not an SSH identification")
        client_version = text[4:].split("-", 1)[0]
        if not client_version.startswith("1."):
            self.stream.send_raw(b"Protocol major versions differ.\n")
            raise Closed("client protocol version %s" % client_version)
        if self.opts.hostile != "garbage-ident":
            self.disconnect_now("key")
            self.public_key()

    def public_key(self, prefix=None):
        """Sends the public key message (after prefix bytes in the same write, when given)."""
        opts = self.opts
        host = self.host_key
        srv = self.server.server_key
        self.cookie = os.urandom(8)
        host_bits = host.n.bit_length()
        srv_bits = srv.n.bit_length()
        host_announced, srv_announced = host_bits, srv_bits
        if opts.hostile == "inconsistent-key":
            host_announced, srv_announced = host_bits * 2, srv_bits + 256
            self.log("hostile: announced key sizes %d/%d for moduli of %d/%d bits"
                     % (srv_announced, host_announced, srv_bits, host_bits))
        data = (self.cookie
                + w.u32(srv_announced) + w.mpint(srv.e) + w.mpint(srv.n)
                + w.u32(host_announced) + w.mpint(host.e))
        if opts.hostile == "truncated-key":
            # The host modulus claims its full size, but the message ends 16 bytes into it.
            data += w.mpint(host.n)[:2 + 16]
            self.log("hostile: public key message cut inside the host modulus")
            self.stream.send(w.SMSG_PUBLIC_KEY, data)
            self.hold("truncated key sent")
        auths = 1 << w.AUTH_PASSWORD
        if self.server.authorized_keys:
            auths |= 1 << w.AUTH_RSA
        data += w.mpint(host.n) + w.u32(0) + w.u32(opts.cipher_mask) + w.u32(auths)
        self.host_modulus = w.int_to_bytes(host.n, w.modulus_bytes(host))
        self.server_modulus = w.int_to_bytes(srv.n, w.modulus_bytes(srv))
        self.log("public key: server key %d bits, host key %d bits, cipher mask 0x%x"
                 % (srv_bits, host_bits, opts.cipher_mask))
        if prefix is not None:
            field, body = w.frame(w.SMSG_PUBLIC_KEY, data)
            self.stream.send_raw(prefix + field + body)
            return
        if self.hostile_now("key"):
            if not self.send_hostile_packet(w.SMSG_PUBLIC_KEY, data):
                self.hold("hostile packet sent")
            return
        self.stream.send(w.SMSG_PUBLIC_KEY, data)

    def session_key(self):
        kind, data = self.recv("before the session key")
        if kind != w.CMSG_SESSION_KEY:
            self.send_disconnect("Protocol error: expected the session key")
            raise Closed("got %s instead of the session key" % w.msg_name(kind))
        reader = w.Reader(data)
        cipher = reader.u8("cipher type")
        cookie = reader.take(8, "cookie")
        bits, blob = reader.mpint_raw("session key")
        flags = reader.u32("protocol flags")
        if reader.left():
            self.log("session key message has %d extra bytes" % reader.left())
        name = w.CIPHER_NAMES.get(cipher, "unknown %d" % cipher)
        self.log("session key: cipher %s, integer of %d bits (%d bytes), flags %d"
                 % (name, bits, len(blob), flags))
        if cookie != self.cookie:
            self.send_disconnect("Bad anti-spoofing cookie")
            raise Closed("cookie mismatch")
        if cipher not in w.CIPHER_NAMES or cipher == w.CIPHER_NONE:
            self.send_disconnect("Cipher %s not supported" % name)
            raise Closed("unknown cipher %s" % name)
        host, srv = self.host_key, self.server.server_key
        # The client encrypts with the key of the shorter modulus first.
        if w.modulus_bytes(host) > w.modulus_bytes(srv):
            inner, outer, order = srv, host, "server key inside host key"
        else:
            inner, outer, order = host, srv, "host key inside server key"
        try:
            value = int.from_bytes(blob, "big")
            if value.bit_length() > outer.n.bit_length():
                raise w.ProtocolError("session key integer larger than the modulus")
            middle, pad_outer = w.rsa_private(outer, w.int_to_bytes(value, w.modulus_bytes(outer)))
            if len(middle) != w.modulus_bytes(inner):
                raise w.ProtocolError("inner block of %d bytes, expected %d"
                                      % (len(middle), w.modulus_bytes(inner)))
            plain, pad_inner = w.rsa_private(inner, middle)
            if len(plain) != 32:
                raise w.ProtocolError("session key of %d bytes" % len(plain))
        except w.ProtocolError as error:
            self.send_disconnect("Bad session key")
            raise Closed("session key: %s" % error)
        self.log("session key decrypted (%s; padding %d and %d bytes)"
                 % (order, pad_inner, pad_outer))
        sid = w.session_id(self.host_modulus, self.server_modulus, self.cookie)
        self.session_id = sid
        key = bytes(a ^ b for a, b in zip(plain[:16], sid)) + plain[16:]
        self.stream.start_cipher(cipher, key)
        if not self.opts.cipher_mask & (1 << cipher):
            # Known but not offered: the refusal goes out encrypted, as the client expects.
            self.send_disconnect("Cipher %s not supported" % name)
            raise Closed("cipher %s not offered" % name)
        self.log("cipher %s on" % name)
        self.disconnect_now("auth")
        reply = (w.SMSG_SUCCESS, b"")
        if self.hostile_now("auth"):
            if not self.send_hostile_packet(*reply):
                self.hold("hostile packet sent")
            return
        self.stream.send(*reply)

    def authenticate(self):
        kind, data = self.expect_packet((w.CMSG_USER,), "the user name")
        self.user = w.Reader(data).string("user name").decode("latin-1")
        self.log("user %r" % self.user)
        if self.opts.no_password:
            self.log("authenticated without password")
            self.stream.send(w.SMSG_SUCCESS)
            return
        self.stream.send(w.SMSG_FAILURE)
        # The last byte before the client's password prompt has gone: the
        # moment on CLOCK_MONOTONIC (time.monotonic), for bench/prompt_bench.py.
        self.log("password asked at monotonic %.6f" % time.monotonic())
        failures = 0
        while True:
            kind, data = self.recv("during authentication")
            if kind == w.CMSG_AUTH_RSA:
                if self.rsa_authentication(data):
                    self.stream.send(w.SMSG_SUCCESS)
                    return
                self.stream.send(w.SMSG_FAILURE)
                continue
            if kind != w.CMSG_AUTH_PASSWORD:
                self.log("refused %s" % w.msg_name(kind))
                self.stream.send(w.SMSG_FAILURE)
                continue
            # A client may pad the password with zero bytes to hide its
            # length: it ends at the first zero.
            password = w.Reader(data).string("password").split(b"\0", 1)[0].decode("latin-1")
            self.log("password packet, length field %d" % self.stream.last_length)
            good = self.server.users.get(self.user)
            if good is not None and password == good:
                self.log("password accepted")
                self.stream.send(w.SMSG_SUCCESS)
                return
            failures += 1
            self.log("password refused (attempt %d)" % failures)
            self.stream.send(w.SMSG_FAILURE)
            if self.opts.max_auth_tries and failures >= self.opts.max_auth_tries:
                self.send_disconnect("Too many authentication failures for %s" % self.user)
                raise Closed("too many authentication failures")

    def rsa_authentication(self, data):
        """AUTH_RSA: a challenge to a key of the authorized keys file; True when answered."""
        reader = w.Reader(data)
        n = reader.mpint("public modulus")
        if reader.left():
            self.log("AUTH_RSA has %d extra bytes" % reader.left())
        key = self.server.authorized_keys.get(n)
        if key is None:
            self.log("RSA key of %d bits is not authorized" % n.bit_length())
            return False
        e, comment = key
        challenge = os.urandom(32)
        public = RSA.construct((n, e))
        encrypted = int.from_bytes(w.rsa_public(public, challenge), "big")
        self.log("RSA challenge for key %r (%d bits)" % (comment, n.bit_length()))
        self.stream.send(w.SMSG_AUTH_RSA_CHALLENGE, w.mpint(encrypted))
        kind, data = self.recv("during RSA authentication")
        if kind != w.CMSG_AUTH_RSA_RESPONSE:
            self.log("expected AUTH_RSA_RESPONSE, got %s" % w.msg_name(kind))
            return False
        if len(data) != 16:
            self.log("AUTH_RSA_RESPONSE of %d bytes" % len(data))
            return False
        expected = hashlib.md5(challenge + self.session_id).digest()
        if data != expected:
            self.log("RSA response wrong")
            return False
        self.log("RSA authentication accepted (key %r)" % comment)
        return True

    def expect_packet(self, kinds, what):
        kind, data = self.recv("while %s was due" % what)
        if kind not in kinds:
            self.send_disconnect("Protocol error: expected %s" % what)
            raise Closed("got %s while %s was due" % (w.msg_name(kind), what))
        return kind, data

    def prepare(self):
        """Preparatory phase: pty and window size requests until the shell or a command."""
        while True:
            kind, data = self.recv("before the shell")
            reader = w.Reader(data)
            if kind == w.CMSG_REQUEST_PTY:
                term = reader.string("terminal type").decode("latin-1")
                rows, cols = reader.u32("rows"), reader.u32("columns")
                xpix, ypix = reader.u32("pixel width"), reader.u32("pixel height")
                modes = reader.rest()
                self.log("pty request: term %r, %d rows, %d columns, pixels %dx%d, modes %s"
                         % (term, rows, cols, xpix, ypix, modes.hex() or "none"))
                if self.opts.hostile == "compress-unasked":
                    self.log("hostile: compressing from the pty reply on, unasked")
                    self.stream.start_compression(6, outgoing_only=True)
                if self.opts.refuse_pty:
                    self.log("pty refused")
                    self.stream.send(w.SMSG_FAILURE)
                else:
                    self.pty = (term, rows, cols)
                    self.stream.send(w.SMSG_SUCCESS)
            elif kind == w.CMSG_WINDOW_SIZE:
                rows, cols = reader.u32("rows"), reader.u32("columns")
                self.log("window size %d rows, %d columns (before the shell)" % (rows, cols))
                self.pending_size = (rows, cols)
            elif kind == w.CMSG_REQUEST_COMPRESSION:
                level = reader.u32("compression level")
                if self.opts.refuse_compression or not 1 <= level <= 9:
                    self.log("compression level %d refused" % level)
                    self.stream.send(w.SMSG_FAILURE)
                else:
                    # The SUCCESS goes out uncompressed; everything after it is compressed.
                    self.stream.send(w.SMSG_SUCCESS)
                    self.stream.start_compression(level)
                    self.log("compression level %d on" % level)
            elif kind == w.CMSG_PORT_FORWARD_REQUEST:
                port = reader.u32("server port")
                host = reader.string("host").decode("latin-1")
                host_port = reader.u32("host port")
                self.stream.send(w.SMSG_SUCCESS if self.forwards.listen(port, host, host_port)
                                 else w.SMSG_FAILURE)
            elif kind in (w.CMSG_EXEC_SHELL, w.CMSG_EXEC_CMD):
                command = None
                if kind == w.CMSG_EXEC_CMD:
                    command = reader.string("command").decode("latin-1")
                self.start_shell(command)
                return
            else:
                self.log("refused %s" % w.msg_name(kind))
                self.stream.send(w.SMSG_FAILURE)

    def start_shell(self, command):
        if self.opts.hostile in SCP_HOSTILE_MODES and command and " -f -- " in command \
                and command.startswith("scp "):
            # The path keeps the client's quoting: the shell reads it as scp would.
            path = command.split(" -f -- ", 1)[1]
            self.log("hostile: %s answers the download of %s" % (self.opts.hostile, path))
            command = "exec /usr/bin/python3 %s %s %s" % (SCP_HOSTILE, self.opts.hostile, path)
        if self.pty:
            term, rows, cols = self.pty
            if self.pending_size:
                rows, cols = self.pending_size
            self.shell = peer_shell.Shell(self.shell_output, self.shell_exit, self.log)
            if self.pump_usable():
                binary = self.opts.pump
                self.shell.output_pump = lambda master, ended: native_pump.run(
                    binary, self.stream, master, ended, self.log)
            self.shell.start_pty(term, rows, cols, command)
            self.log("shell started on a pty (pid %d, TERM=%s, %dx%d)%s"
                     % (self.shell.pid, term, rows, cols,
                        " command %r" % command if command else "")
                     + (", output through %s" % self.opts.pump if self.shell.output_pump else ""))
        else:
            self.shell = peer_shell.Shell(self.shell_output, self.shell_exit, self.log)
            if self.pump_usable(pipes=True):
                self.shell.pipe_pump = self.start_pipe_pump
            self.shell.start_pipes(command)
            self.log("shell started without a pty (pid %d)%s"
                     % (self.shell.pid, " command %r" % command if command else "")
                     + (", pipes and connection through %s" % self.opts.pump
                        if self.pipe_pump else ""))

    def start_pipe_pump(self, stdout_fd, stderr_fd, stdin_fd):
        """Hands the command's pipes and both directions of the connection to
        peer_pump; False when it did not start (the pipes stay with Python)."""
        pump = native_pump.PipePump(self.opts.pump, self.stream, self.log)
        if not pump.start(stdout_fd, stderr_fd, stdin_fd):
            return False
        self.pipe_pump = pump
        return True

    def pump_usable(self, pipes=False):
        """--pump takes the shell's output only where nothing else must go out
        meanwhile: no hostile packet or disconnect due during the shell. On
        pipes it reads the connection too, so not where the server itself
        closes it or keeps it open unlike a client's end."""
        if not self.opts.pump or not native_pump.usable(self.stream):
            return False
        if pipes and (self.opts.never_close or self.opts.exit_without_status):
            return False
        return not (self.opts.hostile and self.opts.hostile_at == "shell"
                    or self.opts.hostile == "long-string"
                    or self.opts.disconnect and self.opts.disconnect_at == "shell")

    def shell_output(self, kind, data):
        message = w.SMSG_STDOUT_DATA if kind == "stdout" else w.SMSG_STDERR_DATA
        try:
            self.stream.send(message, w.string(data))
        except OSError:
            pass

    def shell_exit(self, status):
        self.log("shell exited with status %d" % status)
        waiting = self.forwards.open_list()
        if waiting:
            # The exit status waits until every forwarded connection is closed both ways.
            self.log("waiting for %d forwarded connection%s" % (len(waiting), "" if len(waiting) == 1 else "s"))
            text = "Waiting for forwarded connections to terminate...\r\n" \
                + "The following connections are open:\r\n" \
                + "".join(line + "\r\n" for line in waiting)
            self.shell_output("stderr", text.encode())
            if not self.forwards.wait_all_closed():
                return
            self.log("forwarded connections closed")
        if self.opts.exit_without_status:
            self.close_without_status()
            return
        # Set first: the client's confirmation may come before send() returns.
        self.status_sent = True
        try:
            self.stream.send(w.SMSG_EXITSTATUS, w.u32(status))
        except OSError:
            return
        self.exit_sent.set()
        if not self.opts.never_close:
            # A client that never confirms loses the connection after a while.
            def drop():
                if not self.exit_sent.is_set() or self.sock.fileno() < 0:
                    return
                self.log("no exit confirmation; closing")
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            timer = threading.Timer(10.0, drop)
            timer.daemon = True
            timer.start()

    def close_without_status(self):
        """--exit-without-status: the end of our output (every byte sent), then
        the close once the client has closed too (or after 10 s)."""
        self.log("command ended; closing without an exit status")
        self.end_reason = "closed without an exit status"
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass

        def drop():
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        timer = threading.Timer(10.0, drop)
        timer.daemon = True
        timer.start()

    def interactive(self):
        """The session: each client message through its handler; one that the
        session does not expect is a protocol error."""
        # Connections to the remote forwards' ports come back as channels now.
        self.forwards.start_remote()
        channel_kinds = (w.MSG_PORT_OPEN, w.MSG_CHANNEL_DATA, w.MSG_CHANNEL_CLOSE,
                         w.MSG_CHANNEL_CLOSE_CONFIRMATION, w.MSG_CHANNEL_OPEN_CONFIRMATION,
                         w.MSG_CHANNEL_OPEN_FAILURE)
        handlers = {
            w.CMSG_STDIN_DATA: self.on_stdin_data,
            w.CMSG_WINDOW_SIZE: self.on_window_size,
            w.CMSG_EOF: self.on_eof,
            w.CMSG_EXIT_CONFIRMATION: self.on_exit_confirmation,
            w.MSG_PORT_OPEN: self.forwards.message,
            w.MSG_CHANNEL_DATA: self.forwards.message,
            w.MSG_CHANNEL_CLOSE: self.forwards.message,
            w.MSG_CHANNEL_CLOSE_CONFIRMATION: self.forwards.message,
            w.MSG_CHANNEL_OPEN_CONFIRMATION: self.forwards.message,
            w.MSG_CHANNEL_OPEN_FAILURE: self.forwards.message,
        }
        while True:
            kind, data = self.recv("in the session")
            handler = handlers.get(kind)
            if handler is None:
                self.fault("%s in the session" % w.msg_name(kind))
            if kind in channel_kinds:
                handler(kind, w.Reader(data))
            else:
                handler(w.Reader(data))

    def fault(self, text):
        """A message a strict server does not accept here ends the connection."""
        self.log("protocol error: " + text)
        raise w.ProtocolError(text)

    def on_stdin_data(self, reader):
        payload = reader.string("input data")
        if self.input_ended:
            self.fault("STDIN_DATA after EOF")
        self.disconnect_now("shell")
        if self.hostile_now("shell"):
            self.send_shell_hostile()
        self.shell.write(payload)

    def on_window_size(self, reader):
        rows, cols = reader.u32("rows"), reader.u32("columns")
        applied = self.shell.resize(rows, cols)
        self.log("window size %d rows, %d columns%s"
                 % (rows, cols, "" if applied else " (no pty)"))

    def on_eof(self, reader):
        if self.input_ended:
            self.fault("second EOF")
        self.input_ended = True
        self.log("EOF from client")
        self.shell.end_input()

    def on_exit_confirmation(self, reader):
        if not self.status_sent:
            self.fault("EXIT_CONFIRMATION before the exit status")
        if self.confirmed:
            self.fault("second EXIT_CONFIRMATION")
        self.confirmed = True
        self.log("exit confirmed")
        self.exit_sent.clear()
        if not self.opts.never_close:
            raise Closed("session finished")

    def send_shell_hostile(self):
        mode = self.opts.hostile
        if mode == "long-string":
            text = b"long-string\r\n"
            self.log("hostile: STDOUT_DATA string length 1000 with %d bytes" % len(text))
            self.stream.send(w.SMSG_STDOUT_DATA, w.u32(1000) + text)
            return
        if not self.send_hostile_packet(w.SMSG_STDOUT_DATA, w.string(b"hostile packet\r\n")):
            self.hold("hostile packet sent")

    # ------------------------------------------------------------ driver

    def run(self):
        reason = "done"
        try:
            if self.opts.no_ident:
                self.hold("no identification")
            self.identify()
            self.session_key()
            self.authenticate()
            self.prepare()
            self.interactive()
        except Closed as closed:
            reason = str(closed) or "closed"
        except EOFError:
            reason = self.end_reason or "client closed the connection"
        except w.ProtocolError as error:
            reason = "protocol error: %s" % error
            self.send_disconnect("Protocol error: %s" % error)
        except OSError as error:
            reason = self.end_reason or "connection error: %s" % error
        finally:
            if self.pipe_pump is not None:
                # Sends what it still holds (a DISCONNECT, say) before the close.
                self.pipe_pump.stop()
            if self.opts.never_close and reason != "client closed the connection":
                self.linger()
            self.drain_before_close()
            try:
                # Wakes an output thread blocked on a client that stopped reading.
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            # First the forwards: an exit status waiting for them gives up.
            self.forwards.close_all()
            if self.shell:
                self.shell.close()
            self.sock.close()
            if self.stream.compressed_in:
                self.log("compression: %d bytes received inflated to %d"
                         % (self.stream.compressed_in, self.stream.inflated_in))
            self.log("connection ended: %s" % reason)

    def drain_before_close(self):
        """Ends our side first and reads what the client still sends, briefly:
        closing with unread bytes in the receive buffer makes the kernel send a
        reset, which can destroy the DISCONNECT still on its way to the client."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
            deadline = time.monotonic() + 2.0
            while (left := deadline - time.monotonic()) > 0:
                self.sock.settimeout(left)
                if not self.sock.recv(65536):
                    break
        except OSError:
            pass

    def linger(self):
        """--never-close: the server never closes first; wait for the client to do it."""
        self.log("not closing; waiting for the client to close")
        try:
            self.sock.settimeout(self.opts.hold_seconds)
            while self.sock.recv(65536):
                pass
        except OSError:
            pass


class Channel:
    """One forwarded connection and the state of each of its directions.

    Input is what the target sends, towards the client: "open", "close-sent"
    (our CHANNEL_CLOSE, "my input has ended", went out) and "closed" (the
    client's CLOSE_CONFIRMATION came as well). Output is what the client
    sends, towards the target: "open", "confirmed-early" (writing to the
    target failed, our CLOSE_CONFIRMATION, "my output is closed", went out
    before the client's CHANNEL_CLOSE) and "closed" (both).
    """

    def __init__(self, ours, theirs, sock, target):
        self.ours = ours
        self.theirs = theirs
        self.sock = sock
        self.target = target
        self.input = "open"
        self.output = "open"
        # The client's output closed while ours was open: the pump stops reading.
        self.input_unwanted = False
        self.bytes_in = 0  # from the client
        self.bytes_out = 0  # to the client
        # A remote forward's channel: our PORT_OPEN awaits the client's answer.
        self.opening = False
        # Its data moves through the pipe pump.
        self.native = False

    def done(self):
        return self.input == "closed" and self.output == "closed"


class Forwards:
    """The server's ends of the client's port forwards: each PORT_OPEN connects to a
    local port and relays both ways. Each direction closes on its own: when the
    target's socket reaches its end the server sends CHANNEL_CLOSE; on the
    client's CHANNEL_CLOSE it shuts down its writing half to the target and
    answers CLOSE_CONFIRMATION. A channel is freed only when both directions
    are closed both ways, and the exit status waits for every channel."""

    def __init__(self, connection):
        self.connection = connection
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.channels = {}  # our channel -> Channel
        self.ended = False
        self.next = 100
        self.remote = []  # (listening socket, server port, host, host port)

    def log(self, text):
        self.connection.log(text)

    def send(self, kind, data):
        try:
            self.connection.stream.send(kind, data)
        except OSError:
            pass

    def fault(self, text):
        """A channel message that a strict server does not accept ends the session."""
        self.log("protocol error: " + text)
        raise w.ProtocolError(text)

    def message(self, kind, reader):
        if kind == w.MSG_PORT_OPEN:
            self.open(reader)
            return
        number = reader.u32("channel")
        with self.lock:
            channel = self.channels.get(number)
        if channel is None:
            self.fault("%s for unknown channel %d" % (w.msg_name(kind), number))
        if kind in (w.MSG_CHANNEL_OPEN_CONFIRMATION, w.MSG_CHANNEL_OPEN_FAILURE):
            self.open_answered(kind, channel, reader)
            return
        if channel.opening:
            self.fault("%s for channel %d before the client answered its PORT_OPEN"
                       % (w.msg_name(kind), number))
        if kind == w.MSG_CHANNEL_DATA:
            self.client_data(channel, reader.string("channel data"))
        elif kind == w.MSG_CHANNEL_CLOSE:
            self.client_input_ended(channel)
        elif kind == w.MSG_CHANNEL_CLOSE_CONFIRMATION:
            self.client_output_closed(channel)

    # The output direction (client to target) is handled on the connection's
    # thread alone, in the order the client's messages come.

    def client_data(self, channel, data):
        if channel.output == "closed":
            self.fault("CHANNEL_DATA for channel %d after its CHANNEL_CLOSE" % channel.ours)
        if channel.output == "confirmed-early":
            return  # on its way before the client saw our confirmation
        channel.bytes_in += len(data)
        try:
            channel.sock.sendall(data)
        except OSError as error:
            self.log("channel %d: write to the target failed: %s; output closed"
                     % (channel.ours, error))
            self.shutdown(channel, socket.SHUT_WR)
            with self.lock:
                channel.output = "confirmed-early"
            self.send(w.MSG_CHANNEL_CLOSE_CONFIRMATION, w.u32(channel.theirs))

    def client_input_ended(self, channel):
        if channel.output == "closed":
            self.fault("second CHANNEL_CLOSE for channel %d" % channel.ours)
        early = channel.output == "confirmed-early"
        self.log("channel %d: CHANNEL_CLOSE from the client after %d bytes"
                 % (channel.ours, channel.bytes_in))
        if not early:
            # Everything the client sent has been written: the target reads its end.
            self.shutdown(channel, socket.SHUT_WR)
        with self.lock:
            channel.output = "closed"
        if not early:
            self.send(w.MSG_CHANNEL_CLOSE_CONFIRMATION, w.u32(channel.theirs))
        self.free_if_done(channel)

    # The input direction (target to client): DATA and CHANNEL_CLOSE go out on
    # the channel's pump thread only, so nothing follows the close.

    def client_output_closed(self, channel):
        with self.lock:
            state = channel.input
            again = state == "closed" or channel.input_unwanted
            if not again and state == "close-sent":
                channel.input = "closed"
            elif not again:
                channel.input_unwanted = True
        if again:
            self.fault("second CLOSE_CONFIRMATION for channel %d" % channel.ours)
        if state == "open":
            # The client takes nothing more: the pump stops and says our input ended.
            self.log("channel %d: the client's output closed first" % channel.ours)
            self.shutdown(channel, socket.SHUT_RD)
        else:
            self.log("channel %d: CLOSE_CONFIRMATION from the client" % channel.ours)
        self.free_if_done(channel)

    def target_ended(self, ours):
        """The pipe pump read the end of a carried channel's target; its
        CHANNEL_CLOSE follows."""
        with self.lock:
            channel = self.channels.get(ours)
            if channel is None:
                return
            channel.input = "closed" if channel.input_unwanted else "close-sent"
        self.log("channel %d: the target's end (through the pipe pump); CHANNEL_CLOSE" % ours)
        self.free_if_done(channel)

    def pump(self, channel):
        """Target to client until the target's socket reaches its end."""
        while True:
            try:
                data = channel.sock.recv(16384)
            except OSError:
                data = b""
            with self.lock:
                stop = not data or channel.input_unwanted
            if stop:
                break
            channel.bytes_out += len(data)
            self.send(w.MSG_CHANNEL_DATA, w.u32(channel.theirs) + w.string(data))
        with self.lock:
            channel.input = "closed" if channel.input_unwanted else "close-sent"
        self.log("channel %d: the target's end after %d bytes; CHANNEL_CLOSE"
                 % (channel.ours, channel.bytes_out))
        self.send(w.MSG_CHANNEL_CLOSE, w.u32(channel.theirs))
        self.free_if_done(channel)

    @staticmethod
    def shutdown(channel, how):
        try:
            channel.sock.shutdown(how)
        except OSError:
            pass

    def free_if_done(self, channel):
        with self.lock:
            if not channel.done() or self.channels.get(channel.ours) is not channel:
                return
            del self.channels[channel.ours]
            self.changed.notify_all()
        self.log("channel %d closed both ways; freed" % channel.ours)
        self.shutdown(channel, socket.SHUT_RDWR)
        channel.sock.close()

    def open(self, reader):
        theirs = reader.u32("channel")
        host = reader.string("host").decode("latin-1")
        port = reader.u32("port")
        extra = reader.left()
        self.log("PORT_OPEN channel %d to %s:%d, %d trailing bytes" % (theirs, host, port, extra))
        if not self.connection.opts.forward_any and host not in ("127.0.0.1", "localhost", "::1"):
            self.log("forward to %s refused (local ports only)" % host)
            self.send(w.MSG_CHANNEL_OPEN_FAILURE, w.u32(theirs))
            return
        try:
            sock = socket.create_connection((host, port), timeout=10)
            sock.settimeout(None)
        except OSError as error:
            self.log("forward to %s:%d failed: %s" % (host, port, error))
            self.send(w.MSG_CHANNEL_OPEN_FAILURE, w.u32(theirs))
            return
        with self.lock:
            ours = self.next
            self.next += 1
            channel = Channel(ours, theirs, sock, "%s:%d" % (host, port))
            self.channels[ours] = channel
        self.log("channel %d open (client channel %d) to %s:%d" % (ours, theirs, host, port))
        pump = self.connection.pipe_pump
        if pump is not None:
            # The native pump moves its data; the states stay here.
            channel.native = True
            self.log("channel %d: data through the pipe pump" % ours)
            pump.carry(ours, theirs, sock, w.MSG_CHANNEL_OPEN_CONFIRMATION, w.u32(theirs) + w.u32(ours))
            return
        self.send(w.MSG_CHANNEL_OPEN_CONFIRMATION, w.u32(theirs) + w.u32(ours))
        threading.Thread(target=self.pump, args=(channel,), daemon=True).start()

    # Remote forwards: the server listens for the client and opens channels to it.

    def listen(self, port, host, host_port):
        """A PORT_FORWARD_REQUEST: True once the server listens on 127.0.0.1:port."""
        opts = self.connection.opts
        if opts.refuse_remote_forward:
            self.log("remote forward of port %d refused (--refuse-remote-forward)" % port)
            return False
        if not 1 <= port <= 65535 or (port < 1024 and os.geteuid() != 0):
            self.log("remote forward of port %d refused (privileged or not a port)" % port)
            return False
        try:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind(("127.0.0.1", port))
            sock.listen(256)
        except OSError as error:
            sock.close()
            self.log("remote forward of port %d refused: %s" % (port, error))
            return False
        self.log("remote forward: listening on 127.0.0.1:%d for %s:%d" % (port, host, host_port))
        with self.lock:
            self.remote.append((sock, port, host, host_port))
        return True

    def start_remote(self):
        with self.lock:
            remote = list(self.remote)
        for entry in remote:
            threading.Thread(target=self.accept_remote, args=entry, daemon=True).start()

    def accept_remote(self, listener, port, host, host_port):
        while True:
            try:
                sock, address = listener.accept()
            except OSError:
                return  # closed with the connection
            with self.lock:
                if self.ended:
                    sock.close()
                    return
                ours = self.next
                self.next += 1
                channel = Channel(ours, None, sock, "%s:%d" % (host, host_port))
                channel.opening = True
                self.channels[ours] = channel
            named, named_port = host, host_port
            if self.connection.opts.port_open_as:
                # A server that opens what the client never asked for.
                named, _, text = self.connection.opts.port_open_as.rpartition(":")
                named_port = int(text)
            self.log("PORT_OPEN channel %d for %s:%d (port %d, from %s:%d)"
                     % (ours, named, named_port, port, address[0], address[1]))
            # No originator: neither side announces the host-in-forward-open flag.
            packet = w.u32(ours) + w.string(named.encode("latin-1")) + w.u32(named_port)
            pump = self.connection.pipe_pump
            if pump is not None:
                channel.native = True
                pump.carry(ours, native_pump.UNKNOWN_CHANNEL, sock, w.MSG_PORT_OPEN, packet)
            else:
                self.send(w.MSG_PORT_OPEN, packet)

    def open_answered(self, kind, channel, reader):
        if not channel.opening:
            self.fault("%s for channel %d, which is open already" % (w.msg_name(kind), channel.ours))
        if kind == w.MSG_CHANNEL_OPEN_FAILURE:
            self.log("channel %d: the client refused it" % channel.ours)
            with self.lock:
                del self.channels[channel.ours]
                self.changed.notify_all()
            self.shutdown(channel, socket.SHUT_RDWR)
            channel.sock.close()
            return
        theirs = reader.u32("sender channel")
        with self.lock:
            channel.theirs = theirs
            channel.opening = False
        self.log("channel %d open (client channel %d)" % (channel.ours, theirs))
        if not channel.native:
            threading.Thread(target=self.pump, args=(channel,), daemon=True).start()

    def open_list(self):
        """One line per channel not yet closed both ways."""
        with self.lock:
            channels = sorted(self.channels.values(), key=lambda c: c.ours)
            return ["  #%d to %s (client channel %s, input %s, output %s)"
                    % (c.ours, c.target, "?" if c.theirs is None else c.theirs, c.input, c.output)
                    for c in channels]

    def wait_all_closed(self):
        """Blocks until every channel is closed both ways; False when the
        connection ended first."""
        with self.lock:
            while self.channels and not self.ended:
                self.changed.wait()
            return not self.ended

    def close_all(self):
        with self.lock:
            channels = list(self.channels.values())
            self.channels.clear()
            self.ended = True
            self.changed.notify_all()
            remote, self.remote = self.remote, []
        for listener, _, _, _ in remote:
            try:
                # Wakes the accepting thread.
                listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            listener.close()
        for channel in channels:
            self.shutdown(channel, socket.SHUT_RDWR)
            try:
                channel.sock.close()
            except OSError:
                pass


def read_authorized_keys(path):
    """Protocol 1 public keys, one a line: bits, exponent, modulus (decimal), comment."""
    keys = {}
    if not path:
        return keys
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            fields = line.split(None, 3)
            if len(fields) < 3 or line.startswith("#"):
                continue
            e, n = int(fields[1]), int(fields[2])
            keys[n] = (e, fields[3].strip() if len(fields) > 3 else "")
    return keys


class Server:
    def __init__(self, opts):
        self.opts = opts
        self.log = Log(opts.log)
        self.users = dict(opts.users)
        self.authorized_keys = read_authorized_keys(opts.authorized_keys)
        key_path = opts.host_key + ".changed" if opts.changed_host_key else opts.host_key
        self.host_key = load_or_create_key(key_path, opts.host_key_bits, self.log)
        server_bits = opts.server_key_bits
        if server_bits is None:
            server_bits = self.host_key.n.bit_length() - 64 if opts.hostile == "close-keys" \
                else 768
        self.server_key = w.make_rsa_key(server_bits)
        self.log("host key %s: %d bits, text %s" % (key_path, self.host_key.n.bit_length(),
                                                      key_text(self.host_key)))
        self.log("server key: %d bits" % server_bits)
        self.second_key = None
        if opts.second_port_file:
            # Another server on the same address: a port of its own, a key of its own.
            second_path = key_path + ".second"
            self.second_key = load_or_create_key(second_path, opts.host_key_bits, self.log)
            self.log("second host key %s: %d bits, text %s"
                     % (second_path, self.second_key.n.bit_length(), key_text(self.second_key)))
        self.count = 0
        self.count_lock = threading.Lock()

    @staticmethod
    def listen(port, bind="127.0.0.1"):
        family = socket.AF_INET6 if ":" in bind else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((bind, port))
        listener.listen(32)
        return listener, listener.getsockname()[1]

    @staticmethod
    def write_port(path, port):
        temp = path + ".tmp"
        with open(temp, "w") as handle:
            handle.write("%d\n" % port)
        os.replace(temp, path)

    def serve(self):
        listener, port = self.listen(self.opts.port, self.opts.bind)
        if self.second_key is not None:
            second, second_port = self.listen(0)
            self.write_port(self.opts.second_port_file, second_port)
            self.log("listening on 127.0.0.1:%d with the second host key" % second_port)
            threading.Thread(target=self.accept_loop, args=(second, self.second_key),
                             daemon=True).start()
        if self.opts.port_file:
            self.write_port(self.opts.port_file, port)
        self.log("listening on %s port %d" % (self.opts.bind, port))
        print(port, flush=True)
        self.accept_loop(listener, self.host_key)

    def accept_loop(self, listener, host_key):
        while True:
            sock, address = listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.count_lock:
                self.count += 1
                number = self.count
            connection = Connection(self, sock, number, host_key)
            connection.log("accepted from %s:%d on port %d"
                           % (address[0], address[1], listener.getsockname()[1]))
            if self.opts.once:
                listener.close()
                connection.run()
                return
            threading.Thread(target=connection.run, daemon=True).start()


def parse_user(text):
    name, sep, password = text.partition(":")
    if not sep or not name:
        raise argparse.ArgumentTypeError("expected NAME:PASSWORD")
    return name, password


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: any free)")
    parser.add_argument("--port-file", help="file that receives the port number")
    parser.add_argument("--host-key", default=os.path.join(tempfile.gettempdir(),
                                                           "dovrel-peer-host-key.pem"),
                        help="PEM file of the persistent host key, created when missing")
    parser.add_argument("--host-key-bits", type=int, default=1024,
                        help="size of a host key that has to be created (default 1024)")
    parser.add_argument("--server-key-bits", type=int, default=None,
                        help="size of the server key (default 768)")
    parser.add_argument("--changed-host-key", action="store_true",
                        help="use the key in HOST_KEY.changed instead of HOST_KEY")
    parser.add_argument("--cipher-mask", type=lambda s: int(s, 0), default=DEFAULT_CIPHER_MASK,
                        help="offered ciphers, bit n = cipher n (default 0x4c: des, 3des, "
                             "blowfish)")
    parser.add_argument("--user", dest="users", action="append", type=parse_user,
                        metavar="NAME:PASSWORD", help="account (repeatable; default test:secret)")
    parser.add_argument("--no-password", action="store_true",
                        help="accept every user name without a password")
    parser.add_argument("--max-auth-tries", type=int, default=0,
                        help="disconnect after this many wrong passwords (default: no limit)")
    parser.add_argument("--refuse-pty", action="store_true", help="refuse the pty request")
    parser.add_argument("--authorized-keys", metavar="FILE",
                        help="accept RSA authentication with the keys of FILE (protocol 1 "
                             "public keys, one a line)")
    parser.add_argument("--refuse-compression", action="store_true",
                        help="refuse REQUEST_COMPRESSION")
    parser.add_argument("--forward-any", action="store_true",
                        help="let port forwards reach any host (default: local ports only)")
    parser.add_argument("--refuse-remote-forward", action="store_true",
                        help="answer every PORT_FORWARD_REQUEST with FAILURE")
    parser.add_argument("--port-open-as", metavar="HOST:PORT",
                        help="name HOST:PORT in the PORT_OPEN of every remote forward's connection")
    parser.add_argument("--bind", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1; ::1 for IPv6)")
    parser.add_argument("--never-close", action="store_true",
                        help="ignore disconnect messages and never close a connection first")
    parser.add_argument("--no-ident", action="store_true", help="never send the identification")
    parser.add_argument("--version", default="1.5", help="protocol version announced (default 1.5)")
    parser.add_argument("--software", default=IDENT_SOFTWARE,
                        help="software version in the identification (default %s)" % IDENT_SOFTWARE)
    parser.add_argument("--hostile", choices=HOSTILE_MODES, help="send one kind of bad input")
    parser.add_argument("--hostile-at", choices=("key", "auth", "shell"), default="key",
                        help="where big-length, tiny-length and bad-crc strike (default key)")
    parser.add_argument("--length-value", type=int, default=None,
                        help="length field of big-length (default 0x40000000) or tiny-length "
                             "(default 4)")
    parser.add_argument("--hold-seconds", type=int, default=60,
                        help="how long a held connection waits for the client (default 60)")
    parser.add_argument("--second-port-file",
                        help="also listen on a second free port, with a second host key "
                             "(HOST_KEY.second), and write that port here")
    parser.add_argument("--disconnect", metavar="REASON",
                        help="send DISCONNECT with this reason at --disconnect-at, then close")
    parser.add_argument("--disconnect-at", choices=("key", "auth", "shell"), default="key",
                        help="where --disconnect strikes: instead of the public key (default), "
                             "of the reply to the session key, or at the first STDIN_DATA")
    parser.add_argument("--exit-without-status", action="store_true",
                        help="when the command has ended, close the connection without "
                             "sending its exit status")
    parser.add_argument("--pump", metavar="PEER_PUMP",
                        help="send the shell's output on a pty through this peer_pump program "
                             "(Blowfish or triple DES without compression; for the flood "
                             "benchmark)")
    parser.add_argument("--log", help="debug log file ('-' for stderr)")
    parser.add_argument("--once", action="store_true", help="serve one connection, then exit")
    opts = parser.parse_args(argv)
    if opts.pump and not os.access(opts.pump, os.X_OK):
        parser.error("--pump: %s is not an executable program" % opts.pump)
    if not opts.users:
        opts.users = [("test", "secret")]
    return opts


def main(argv=None):
    opts = parse_args(sys.argv[1:] if argv is None else argv)

    def stop(signum, frame):
        peer_shell.kill_all()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGHUP, stop)
    try:
        Server(opts).serve()
    finally:
        peer_shell.kill_all()


if __name__ == "__main__":
    main()
