"""The shell's output through peer_pump (bench/peer_pump.cpp) instead of Python.

Promises: `usable` says whether a stream's cipher can be handed over (Blowfish
or triple DES, without compression); `run` holds the stream's send lock while
peer_pump reads the pty, frames, encrypts and sends every SMSG_STDOUT_DATA,
then resumes the stream's encryption from the chaining state peer_pump hands
back, so packets sent before and after continue one chain. Used only when the
server is started with --pump; the flood benchmark does, so that the client
and not this Python server sets the pace.
"""

import select
import socket
import subprocess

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
