#!/usr/bin/env python3
"""Bulk data through a local forward: MEGABYTES from a TCP source on the
server's side, through the real dovrel, to a local reader that discards them.

The real dovrel runs in tmux, logged in to the peer server on 127.0.0.1,
with a forward (`forward 1 PORT:127.0.0.1:SOURCE`) added to its session. A
local reader connects to PORT; the peer server's PORT_OPEN connects to the
source, a Python process that writes the bytes and closes. The time runs
from the reader's connect until it reads the end of the stream; dovrel's CPU
time meanwhile comes from /proc/PID/stat.

The reference is the same transfer with no client in between: a minimal
client (the peer server's self-test client) logs in with the same cipher,
opens the same channel and reads the packets off the socket without
decrypting them, so the time is the peer server's sending rate alone. The
peer server sends CHANNEL_DATA from Python (its native sender does not yet
frame channel data), so that is the rate it sets. Also printed: the time our
cipher alone needs to decrypt the same bytes (decrypt_time).

The same bytes through a dynamic forward (`forward 1 -D PORT`): the reader
asks the SOCKS 5 server for 127.0.0.1:SOURCE, and the time runs from its
connect, through the request, to the end of the stream.

Then typing: keys typed one at a time on the system console, the time from
each key until the console shows it, first with the session idle, then while
a forward on console 1 carries an endless stream at full speed; the 95th
percentiles and their ratio.

Last, "ratio NAME VALUE" lines for each cipher: dovrel's CPU time over the
cipher's own time (forward-CIPHER-cpu), dovrel's wall time over the peer
server's alone (forward-CIPHER-time), the same for the dynamic forward
(dynamic-CIPHER-cpu, dynamic-CIPHER-time), and forward-typing-p95.

Usage: forward_bench.py BUILD_FOLDER [MEGABYTES] [RUNS]
  BUILD_FOLDER holds dovrel and bench/decrypt_time (a release build).
  MEGABYTES default 100 (FORWARD_MB); RUNS per side, default 2.
"""

import os
import re
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
sys.path.insert(0, os.path.join(HERE, "../tests/peer"))

import harness  # noqa: E402
import ssh1wire as w  # noqa: E402
from flood_bench import key_latencies, percentile, server_cpu  # noqa: E402
from harness import cpu_seconds  # noqa: E402
from selftest import Client  # noqa: E402
from session_steps import console_key, login, system_command, wait_log  # noqa: E402

COLS, ROWS = 80, 24
CIPHERS = {"blowfish": w.CIPHER_BLOWFISH, "3des": w.CIPHER_3DES}

# Writes SIZE bytes to each connection and closes it (SIZE 0: until the
# reader goes away). Prints its port first.
SOURCE = r"""
import socket, sys
size = int(sys.argv[1])
listener = socket.create_server(("127.0.0.1", 0))
print(listener.getsockname()[1], flush=True)
block = memoryview(bytes(range(256)) * 4096)
while True:
    sock, _ = listener.accept()
    left = size
    try:
        while size == 0 or left > 0:
            n = len(block) if size == 0 else min(left, len(block))
            sock.sendall(block[:n])
            left -= n
    except OSError:
        pass
    sock.close()
"""


class Source:
    def __init__(self, size):
        self.proc = subprocess.Popen([sys.executable, "-c", SOURCE, str(size)], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def close(self):
        self.proc.kill()
        self.proc.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_all(port, stop=None):
    """Bytes read from 127.0.0.1:port up to the end of the stream (or until `stop` is set)."""
    sock = socket.create_connection(("127.0.0.1", port))
    buffer = bytearray(1 << 20)
    total = 0
    with sock:
        while stop is None or not stop.is_set():
            n = sock.recv_into(buffer)
            if n == 0:
                break
            total += n
    return total


def add_forward(d, target_port):
    local = free_port()
    system_command(d, "forward 1 %d:127.0.0.1:%d" % (local, target_port), back_to=1)
    wait_log(d, r"con1: forward: listening on 127\.0\.0\.1:%d" % local, back_to=1)
    return local


def through_dovrel(d, local, size):
    """Seconds from the reader's connect to its end of stream, and dovrel's CPU seconds."""
    pid = d.program_pid()
    cpu = cpu_seconds(pid)
    start = time.time()
    got = read_all(local)
    seconds = time.time() - start
    cpu = cpu_seconds(pid) - cpu
    if got != size:
        raise RuntimeError("the reader got %d of %d bytes" % (got, size))
    return seconds, cpu


def ends_logged(peer, size):
    with open(peer.log, encoding="utf-8", errors="replace") as f:
        return len(re.findall(r"the target's end after %d bytes" % size, f.read()))


def server_alone(peer, cipher, source, size):
    """Seconds the peer server needs to send the channel's bytes to a client
    that only takes them off the socket, and its CPU seconds meanwhile."""
    client = Client(peer.port)
    client.identify()
    if client.key_exchange(CIPHERS[cipher]) != w.SMSG_SUCCESS:
        raise RuntimeError("session key refused")
    if client.login("test", ("secret",))[-1] != w.SMSG_SUCCESS:
        raise RuntimeError("login refused")
    if client.request_pty("vt100", ROWS, COLS) != w.SMSG_SUCCESS:
        raise RuntimeError("pty refused")
    client.stream.send(w.CMSG_EXEC_SHELL)
    ended = ends_logged(peer, size)
    cpu = server_cpu(peer)
    start = time.time()
    client.stream.send(w.MSG_PORT_OPEN, w.u32(1) + w.string(b"127.0.0.1") + w.u32(source.port))
    while True:
        kind, _ = client.stream.recv()
        if kind == w.MSG_CHANNEL_OPEN_CONFIRMATION:
            break
        if kind == w.MSG_CHANNEL_OPEN_FAILURE:
            raise RuntimeError("the peer server did not open the channel")
    last = [time.time()]
    stop = threading.Event()

    def discard():
        buffer = bytearray(1 << 20)
        client.sock.settimeout(0.05)
        while not stop.is_set():
            try:
                if client.sock.recv_into(buffer) > 0:
                    last[0] = time.time()
            except socket.timeout:
                pass
            except OSError:
                return

    reader = threading.Thread(target=discard, daemon=True)
    reader.start()
    deadline = time.time() + 60 + size / 1e6
    while ends_logged(peer, size) == ended:
        if time.time() > deadline:
            raise RuntimeError("the peer server did not reach the source's end")
        time.sleep(0.01)
    # What the server sent last may still be on its way through the sockets.
    while time.time() - last[0] < 0.3:
        time.sleep(0.05)
    seconds = last[0] - start
    cpu = server_cpu(peer) - cpu
    stop.set()
    reader.join()
    client.close()
    return seconds, cpu


def socks_read_all(port, target_port):
    """Bytes read through the SOCKS 5 server on 127.0.0.1:port from
    127.0.0.1:target_port, up to the end of the stream."""
    sock = socket.create_connection(("127.0.0.1", port))
    with sock:
        sock.sendall(b"\x05\x01\x00" + b"\x05\x01\x00\x01\x7f\x00\x00\x01" + target_port.to_bytes(2, "big"))
        answer = b""
        while len(answer) < 12:
            piece = sock.recv(12 - len(answer))
            if not piece:
                raise RuntimeError("the SOCKS server closed after %r" % answer)
            answer += piece
        if answer[:4] != b"\x05\x00\x05\x00":
            raise RuntimeError("the SOCKS server answered %r" % answer)
        buffer = bytearray(1 << 20)
        total = 0
        while True:
            n = sock.recv_into(buffer)
            if n == 0:
                return total
            total += n


def dynamic_forward_runs(peer, source, size, runs, decrypt):
    """The bytes of the source through a dynamic forward (SOCKS 5), for each
    cipher: prints the figures and returns the ratio lines."""
    ratios = []
    for cipher in CIPHERS:
        with harness.Dovrel(cols=COLS, rows=ROWS) as d:
            system_command(d, "cipher %s" % cipher, back_to=1)
            d.wait_for("Enter address:")
            login(d, peer.port)
            socks = free_port()
            system_command(d, "forward 1 -D %d" % socks, back_to=1)
            wait_log(d, r"con1: forward: listening on 127\.0\.0\.1:%d \(SOCKS\)" % socks, back_to=1)
            pid = d.program_pid()
            ours, cpu, alone, alone_cpu = 1e30, 0, 1e30, 0
            for _ in range(runs):
                seconds, used = server_alone(peer, cipher, source, size)
                if seconds < alone:
                    alone, alone_cpu = seconds, used
                before = cpu_seconds(pid)
                start = time.time()
                got = socks_read_all(socks, source.port)
                seconds = time.time() - start
                used = cpu_seconds(pid) - before
                if got != size:
                    raise RuntimeError("the reader got %d of %d bytes" % (got, size))
                if seconds < ours:
                    ours, cpu = seconds, used
        print("dynamic  %-8s %5.1f MB  dovrel %6.2f s (%5.1f MB/s), CPU %5.2f s  the peer server alone "
              "%6.2f s (%5.1f MB/s, its CPU %5.2f s)  our %s decrypts it in %.2f s"
              % (cipher, size / 1e6, ours, size / 1e6 / ours, cpu, alone, size / 1e6 / alone, alone_cpu,
                 cipher, decrypt[cipher]), flush=True)
        ratios.append("ratio dynamic-%s-cpu %.2f" % (cipher, cpu / decrypt[cipher]))
        ratios.append("ratio dynamic-%s-time %.2f" % (cipher, ours / alone))
    return ratios


def decrypt_seconds(build, cipher, size):
    times = []
    for _ in range(3):
        out = subprocess.run([os.path.join(build, "bench", "decrypt_time"), cipher, str(size)],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
        times.append(float(out.split()[-1]))
    return min(times)


def typing(peer, count):
    """p95 of the key latency with the session idle, and while its forward runs at full speed."""
    endless = Source(0)
    try:
        with harness.Dovrel(cols=COLS, rows=ROWS) as d:
            system_command(d, "cipher blowfish", back_to=1)
            d.wait_for("Enter address:")
            login(d, peer.port)
            local = add_forward(d, endless.port)
            idle = key_latencies(d, count)
            # Back to the session, so the next keys start on a fresh line.
            d.send_keys(console_key(1))
            d.wait_for_title("127.0.0.1 [1]")
            stop = threading.Event()
            carried = []
            reader = threading.Thread(target=lambda: carried.append(read_all(local, stop)), daemon=True)
            reader.start()
            time.sleep(1)
            pid = d.program_pid()
            busy = cpu_seconds(pid), time.time()
            during = key_latencies(d, count)
            busy = (cpu_seconds(pid) - busy[0]) / (time.time() - busy[1])
            stop.set()
            reader.join(10)
    finally:
        endless.close()
    return idle, during, busy


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else float(os.environ.get("FORWARD_MB", "100"))
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    harness.BIN = os.path.join(build, "dovrel")
    size = int(megabytes * 1000 * 1000)

    decrypt = {cipher: decrypt_seconds(build, cipher, size) for cipher in CIPHERS}
    print("peer server: channel data framed and encrypted in Python (its native sender does not "
          "carry channels yet)", flush=True)
    ratios = []
    source = Source(size)
    peer = harness.Peer()
    try:
        for cipher in CIPHERS:
            with harness.Dovrel(cols=COLS, rows=ROWS) as d:
                system_command(d, "cipher %s" % cipher, back_to=1)
                d.wait_for("Enter address:")
                login(d, peer.port)
                local = add_forward(d, source.port)
                ours, cpu, alone, alone_cpu = 1e30, 0, 1e30, 0
                for _ in range(runs):
                    seconds, used = server_alone(peer, cipher, source, size)
                    if seconds < alone:
                        alone, alone_cpu = seconds, used
                    seconds, used = through_dovrel(d, local, size)
                    if seconds < ours:
                        ours, cpu = seconds, used
            print("forward  %-8s %5.1f MB  dovrel %6.2f s (%5.1f MB/s), CPU %5.2f s  the peer server alone "
                  "%6.2f s (%5.1f MB/s, its CPU %5.2f s)  our %s decrypts it in %.2f s"
                  % (cipher, size / 1e6, ours, size / 1e6 / ours, cpu, alone, size / 1e6 / alone, alone_cpu,
                     cipher, decrypt[cipher]), flush=True)
            ratios.append("ratio forward-%s-cpu %.2f" % (cipher, cpu / decrypt[cipher]))
            ratios.append("ratio forward-%s-time %.2f" % (cipher, ours / alone))
        ratios += dynamic_forward_runs(peer, source, size, runs, decrypt)
        idle, during, busy = typing(peer, 60)
        p_idle, p_during = percentile(idle, 95), percentile(during, 95)
        print("typing   keys on the system console: 95th percentile %.1f ms idle, %.1f ms while the forward "
              "runs (median %.1f / %.1f ms; meanwhile dovrel used %.0f %% of a CPU)"
              % (p_idle * 1e3, p_during * 1e3, percentile(idle, 50) * 1e3, percentile(during, 50) * 1e3,
                 busy * 100))
        ratios.append("ratio forward-typing-p95 %.2f" % (p_during / p_idle))
    finally:
        peer.close()
        source.close()
    print("(the time ratios are against the peer server's Python sender)")
    for r in ratios:
        print(r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
