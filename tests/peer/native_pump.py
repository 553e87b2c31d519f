"""A session's bulk data through peer_pump (bench/peer_pump.cpp) instead of Python.

Promises: `usable` says whether a stream's cipher can be handed over (Blowfish
or triple DES, without compression); `run` holds the stream's send lock while
peer_pump reads the pty, frames, encrypts and sends every SMSG_STDOUT_DATA,
then resumes the stream's encryption from the chaining state peer_pump hands
back, so packets sent before and after continue one chain. `PipePump` gives
a command on pipes and both directions of the connection to peer_pump for
the rest of the session (see its own promises). Used only when the server is
started with --pump; the benchmarks do, so that the client and not this
Python server sets the pace.
"""

import select
import socket
import subprocess
import threading

import ssh1wire as w

CIPHER_WORDS = {w.CIPHER_BLOWFISH: "blowfish", w.CIPHER_3DES: "3des"}
KEY_SIZES = {w.CIPHER_BLOWFISH: 32, w.CIPHER_3DES: 24}

# How often the shell's end is looked for while the pump runs.
CHECK_SECONDS = 0.25


def usable(stream):
    return stream.cipher_kind in CIPHER_WORDS and stream.deflater is None and stream.encrypt is not None


def run(binary, stream, master, shell_ended, log):
    """Pumps the pty's output until its end; True when the stream can go on,
    False when it cannot, None when peer_pump did not start (nothing sent).

    shell_ended() is asked now and then; once it is true peer_pump stops when
    the pty has been quiet for a moment (a background job may hold it open).
    """
    with stream.send_lock:
        if stream.muted:
            return False
        kind = stream.cipher_kind
        state = " ".join(iv.hex() for iv in stream.encrypt.chaining())
        line = "%s %s %s\n" % (CIPHER_WORDS[kind], stream.session_key[:KEY_SIZES[kind]].hex(), state)
        sock = stream.sock.fileno()
        try:
            proc = subprocess.Popen([binary, str(master), str(sock)], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, pass_fds=(master, sock))
        except OSError as error:
            log("output pump not started (%s); the output goes the Python way" % error)
            return None
        try:
            proc.stdin.write(line.encode())
            proc.stdin.flush()
            told = False
            poller = select.poll()
            poller.register(proc.stdout, select.POLLIN)
            while not poller.poll(CHECK_SECONDS * 1000):
                if not told and shell_ended():
                    told = True
                    try:
                        proc.stdin.write(b"end\n")
                        proc.stdin.flush()
                    except BrokenPipeError:
                        pass  # it has just ended by itself; its reply is on the way
            reply = proc.stdout.read().decode("ascii", "replace").splitlines()
        except OSError as error:
            log("output pump: %s" % error)
            reply = []
        finally:
            try:
                proc.stdin.close()
            except OSError:
                pass
            status = proc.wait()
            proc.stdout.close()
        if status != 0 or len(reply) < 2:
            # The chain is lost with a packet half sent: nothing more can go out.
            log("output pump failed with status %d; connection closed" % status)
            stream.muted = True
            try:
                stream.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return False
        stream.resume_encryption([bytes.fromhex(iv) for iv in reply[0].split()])
        log("output pump: %s" % reply[1])
        return True


# What peer_pump --pipes and the server tell each other, one message each:
# a code byte, a u32 length, that many bytes.
TO_PUMP_PACKET = b"P"  # type and data of a packet to send
# A forwarded channel to carry (u32 ours, u32 theirs or UNKNOWN_CHANNEL) and
# the packet that opens it; its socket goes on the descriptor socket.
TO_PUMP_CHANNEL = b"F"
UNKNOWN_CHANNEL = 0xFFFFFFFF
FROM_PUMP_PACKET = b"P"  # a received packet the pump does not handle: type and data
FROM_PUMP_EOF = b"E"  # the client's EOF came; the command's input is closed
FROM_PUMP_OUTPUTS_ENDED = b"O"  # stdout and stderr reached their end, all sent
FROM_PUMP_LOG = b"L"  # a line for the log
FROM_PUMP_FAULT = b"X"  # a received packet broke the protocol: the reason
FROM_PUMP_CLOSED = b"C"  # the connection ended: "closed" or the error
FROM_PUMP_SUMMARY = b"S"  # at its end: what it moved
FROM_PUMP_TARGET_ENDED = b"T"  # u32 ours: a carried channel's target reached its end


class PipePump:
    """A command on pipes and both directions of the connection through peer_pump --pipes.

    Promises: `start` hands peer_pump the command's stdout, stderr and stdin,
    the socket, both cipher chains and the bytes already received but not yet
    read as packets; from then on every packet the server sends goes to
    peer_pump (the stream's delegate), framed and encrypted there in order
    with the command's output. `recv` gives the received packets peer_pump
    does not handle itself (it writes STDIN_DATA to the command and closes
    its input at the first EOF), as the stream's recv would; `stop` lets it
    send what it holds and end. `carry` hands it a forwarded channel's
    socket: from then on it moves that channel's data both ways, and the
    server keeps the states of the channel's directions from the other
    channel messages and the pump's report of the target's end.
    """

    def __init__(self, binary, stream, log):
        self.binary = binary
        self.stream = stream
        self.log = log
        self.proc = None

    def start(self, stdout_fd, stderr_fd, stdin_fd):
        stream = self.stream
        with stream.send_lock:
            if stream.muted:
                return False
            kind = stream.cipher_kind
            key = stream.session_key[:KEY_SIZES[kind]].hex()
            sending = " ".join(iv.hex() for iv in stream.encrypt.chaining())
            receiving = " ".join(iv.hex() for iv in stream.decrypt.chaining())
            sock = stream.sock.fileno()
            # Channels' sockets go to the pump on this pair.
            self.descriptors, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            fds = (stdout_fd, stderr_fd, stdin_fd, sock, theirs.fileno())
            try:
                self.proc = subprocess.Popen([self.binary, "--pipes"] + [str(fd) for fd in fds],
                                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                             pass_fds=fds)
            except OSError as error:
                self.log("pipe pump not started (%s); the pipes go the Python way" % error)
                self.descriptors.close()
                return False
            finally:
                theirs.close()
            buffered, stream.buffer = stream.buffer, b""
            word = CIPHER_WORDS[kind]
            header = "%s %s %s\n%s %s %s\nbuffered %d\n" % (word, key, sending, word, key,
                                                           receiving, len(buffered))
            try:
                self.proc.stdin.write(header.encode() + buffered)
                self.proc.stdin.flush()
            except OSError as error:
                self.log("pipe pump: %s" % error)
            stream.delegate = self.send
        return True

    def send(self, kind, data):
        """The stream's delegate (called with its send lock held)."""
        packet = bytes([kind]) + data
        try:
            self.proc.stdin.write(TO_PUMP_PACKET + w.u32(len(packet)) + packet)
            self.proc.stdin.flush()
        except (OSError, ValueError) as error:
            raise OSError("pipe pump gone: %s" % error)

    def carry(self, ours, theirs, sock, kind, data):
        """Hands the channel's socket over, then sends the packet `kind` that
        opens the channel; its data moves through the pump from then on."""
        packet = w.u32(ours) + w.u32(theirs) + bytes([kind]) + data
        with self.stream.send_lock:
            try:
                socket.send_fds(self.descriptors, [b"F"], [sock.fileno()])
                self.proc.stdin.write(TO_PUMP_CHANNEL + w.u32(len(packet)) + packet)
                self.proc.stdin.flush()
            except (OSError, ValueError) as error:
                raise OSError("pipe pump gone: %s" % error)

    def message(self):
        head = self.proc.stdout.read(5)
        if len(head) < 5:
            return None, b""
        body = self.proc.stdout.read(int.from_bytes(head[1:], "big"))
        return head[:1], body

    def recv(self, connection):
        """Next packet for the session's handlers; the pump's own reports are
        acted on here."""
        while True:
            code, body = self.message()
            if code == FROM_PUMP_PACKET:
                kind, data = body[0], body[1:]
                if kind == w.MSG_IGNORE:
                    self.log("received MSG_IGNORE (%d bytes)" % len(data))
                    continue
                if kind == w.MSG_DEBUG:
                    text = w.Reader(data).string("debug text") if len(data) >= 4 else data
                    self.log("received MSG_DEBUG %r" % text)
                    continue
                return kind, data
            if code == FROM_PUMP_EOF:
                return w.CMSG_EOF, b""
            if code == FROM_PUMP_TARGET_ENDED:
                connection.forwards.target_ended(int.from_bytes(body[:4], "big"))
            elif code == FROM_PUMP_OUTPUTS_ENDED:
                self.log("pipe pump: outputs ended (%s)" % body.decode("ascii", "replace"))
                connection.shell.outputs_ended()
            elif code == FROM_PUMP_LOG:
                self.log("pipe pump: %s" % body.decode("utf-8", "replace"))
            elif code == FROM_PUMP_FAULT:
                raise w.ProtocolError(body.decode("utf-8", "replace"))
            elif code == FROM_PUMP_CLOSED:
                text = body.decode("utf-8", "replace")
                if text == "closed":
                    raise EOFError("connection closed")
                raise OSError(text)
            elif code is None:
                # The chains are lost with it: nothing more can go out.
                self.stream.muted = True
                raise OSError("pipe pump ended unexpectedly")

    def stop(self):
        """Lets the pump send what it holds, then ends it; the stream sends nothing more."""
        if self.proc is None:
            return
        with self.stream.send_lock:
            self.stream.delegate = None
            self.stream.muted = True
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        # A client that reads nothing more must not hold the server's close.
        killer = threading.Timer(10.0, self.proc.kill)
        killer.daemon = True
        killer.start()
        while True:
            code, body = self.message()
            if code is None:
                break
            if code == FROM_PUMP_SUMMARY:
                self.log("pipe pump: %s" % body.decode("ascii", "replace"))
        status = self.proc.wait()
        killer.cancel()
        self.proc.stdout.close()
        self.descriptors.close()
        if status != 0:
            self.log("pipe pump ended with status %d" % status)
        self.proc = None

