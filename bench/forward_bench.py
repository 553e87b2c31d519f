#!/usr/bin/env python3
"""Bulk data through forwards, and many forwarded connections at once.

Bulk: MEGABYTES through a local forward (-L), a remote one (-R) and a
dynamic one (-D, SOCKS 5), with Blowfish and triple DES. The real dovrel runs in its ssh mode (-T, a
command that sleeps) against the peer server with its native pump, which
carries the channels' data on the server's side. -L: a local reader
connects to dovrel's port; the server connects to a source that writes the
bytes and closes, and dovrel decrypts them. -R: the reader connects to the
server's port; dovrel connects to the same source here and encrypts them.
-D: as -L, the reader asking the SOCKS 5 server for 127.0.0.1:SOURCE; the
time runs from its connect, through the request, to the end of the stream.
The time runs from the reader's connect until it reads the end of the
stream; dovrel's CPU time meanwhile comes from its threads' schedstat.

The references: the native pump alone carrying the same channel to a client
that does only what it must (peer_pump --alone channel-send for -L and -D,
channel-receive for -R), and our cipher alone decrypting (-L, -D) or
encrypting (-R) the same bytes (decrypt_time).

Typing: keys typed one at a time on the system console, the time from each
key until the console shows it, first with the session idle, then while a
forward on console 1 carries an endless stream at full speed.

Connections: CONNECTIONS (default 200) local clients connect to a forward on
console 1 at once, each reading 1 MB; every one must arrive byte-exact. The
keys' latency on the system console meanwhile, and dovrel's peak memory
(VmHWM) against 256 KiB per channel plus 20 MB.

Last, "ratio NAME VALUE" lines: forward-DIRECTION-CIPHER-time (dovrel's
wall time over the pump's alone), forward-DIRECTION-CIPHER-cpu (dovrel's
CPU time over the cipher's own), forward-typing-p95, and for the
connections forward-many-typing-p95 and forward-many-memory (peak over the
limit).

Usage: forward_bench.py BUILD_FOLDER [MEGABYTES] [RUNS] [CONNECTIONS]
  BUILD_FOLDER holds dovrel, bench/peer_pump and bench/decrypt_time (a
  release build with the benchmarks). MEGABYTES default 100 (FORWARD_MB);
  RUNS per side, default 2.
"""

import hashlib
import os
import shlex
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
sys.path.insert(0, os.path.join(HERE, "../tests/peer"))

import harness  # noqa: E402
from flood_bench import key_latencies, percentile  # noqa: E402
from harness import cpu_seconds  # noqa: E402
from session_steps import console_key, login, system_command, wait_log  # noqa: E402

COLS, ROWS = 80, 24
CIPHERS = ("blowfish", "3des")
# (name, the pump's reference mode, what our cipher does)
DIRECTIONS = (("L", "channel-send", "decrypt"), ("R", "channel-receive", "encrypt"), ("D", "channel-send", "decrypt"))

# Writes SIZE bytes of FILE (or of a repeated pattern) to each connection,
# each on a thread of its own, and closes it (SIZE 0: until the reader goes
# away). Prints its port first.
SOURCE = r"""
import socket, sys, threading
size, path = int(sys.argv[1]), sys.argv[2]
listener = socket.create_server(("127.0.0.1", 0), backlog=1024)
print(listener.getsockname()[1], flush=True)
if path:
    with open(path, "rb") as f:
        block = memoryview(f.read())
else:
    block = memoryview(bytes(range(256)) * 4096)
def serve(sock):
    left = size
    try:
        while size == 0 or left > 0:
            n = len(block) if size == 0 else min(left, len(block))
            sock.sendall(block[:n])
            left -= n
    except OSError:
        pass
    sock.close()
while True:
    sock, _ = listener.accept()
    threading.Thread(target=serve, args=(sock,), daemon=True).start()
"""


class Source:
    def __init__(self, size, path=""):
        self.proc = subprocess.Popen([sys.executable, "-c", SOURCE, str(size), path], stdout=subprocess.PIPE,
                                     text=True)
        self.port = int(self.proc.stdout.readline())

    def close(self):
        self.proc.kill()
        self.proc.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def read_all(port, stop=None, digest=None):
    """Bytes read from 127.0.0.1:port up to the end of the stream (or until
    `stop` is set); with `digest`, they are hashed into it too."""
    sock = socket.create_connection(("127.0.0.1", port))
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    total = 0
    with sock:
        while stop is None or not stop.is_set():
            n = sock.recv_into(buffer)
            if n == 0:
                break
            if digest is not None:
                digest.update(view[:n])
            total += n
    return total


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


def add_forward(d, target_port):
    local = free_port()
    system_command(d, "forward 1 %d:127.0.0.1:%d" % (local, target_port), back_to=1)
    wait_log(d, r"con1: forward: listening on 127\.0\.0\.1:%d" % local, back_to=1)
    return local


def cipher_seconds(build, cipher, size, way):
    """Our cipher's time for the bytes, the best of three."""
    argv = [os.path.join(build, "bench", "decrypt_time"), cipher, str(size)]
    if way == "encrypt":
        argv.append("encrypt")
    return min(float(subprocess.run(argv, stdout=subprocess.PIPE, text=True, check=True).stdout.split()[-1])
               for _ in range(3))


def pump_alone(pump, mode, cipher, path):
    out = subprocess.run([pump, "--alone", mode, cipher, path], stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    return float(out.split()[-1])


class SshForwards:
    """dovrel in its ssh mode with -L and -R to the source and -D, a sleeping
    command keeping the session (and its forwards) open."""

    def __init__(self, build, peer, cipher, source, home):
        self.local, self.remote, self.dynamic = free_port(), free_port(), free_port()
        self.source = source
        argv = [os.path.join(build, "dovrel"), "-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                "-o", "Cipher=%s" % cipher, "-p", str(peer.port),
                "-L", "%d:127.0.0.1:%d" % (self.local, source.port),
                "-R", "%d:127.0.0.1:%d" % (self.remote, source.port), "-D", str(self.dynamic),
                "test@127.0.0.1", "sleep 3600"]
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=dict(os.environ, HOME=home))
        deadline = time.time() + 20
        while not (listening(self.local) and listening(self.remote) and listening(self.dynamic)):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("%s: the forwards did not start: %s"
                                   % (shlex.join(argv), self.proc.stderr.read().decode("utf-8", "replace")))
            time.sleep(0.05)

    def read(self, direction):
        if direction == "D":
            return socks_read_all(self.dynamic, self.source.port)
        return read_all(self.local if direction == "L" else self.remote)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stderr.close()


def run_seconds(pid):
    """CPU time of a process's live threads in nanoseconds (schedstat), as
    seconds: /proc/PID/stat counts in clock ticks, a tenth of these runs."""
    try:
        total = 0
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        return total / 1e9
    except (OSError, ValueError, IndexError):
        return cpu_seconds(pid)


def through_dovrel(session, direction, size):
    """Seconds from the reader's connect to its end of stream, and dovrel's CPU seconds."""
    pid = session.proc.pid
    cpu = run_seconds(pid)
    start = time.time()
    got = session.read(direction)
    seconds = time.time() - start
    cpu = run_seconds(pid) - cpu
    if got != size:
        raise RuntimeError("the reader got %d of %d bytes" % (got, size))
    return seconds, cpu


def carried_by_pump(peer):
    with open(peer.log, errors="replace") as f:
        return f.read().count("data through the pipe pump")


def bulk(build, size, runs, ratios):
    pump = os.path.join(build, "bench", "peer_pump")
    folder = tempfile.mkdtemp(prefix="forward-bench-")
    home = os.path.join(folder, "home")
    os.mkdir(home)
    path = os.path.join(folder, "random.bin")
    with open(path, "wb") as f:
        for at in range(0, size, 1 << 20):
            f.write(os.urandom(min(1 << 20, size - at)))
    source = Source(size, path)
    peer = harness.Peer("--pump", pump, "--no-password")
    try:
        for cipher in CIPHERS:
            session = SshForwards(build, peer, cipher, source, home)
            try:
                for direction, mode, way in DIRECTIONS:
                    ours, cpu, alone = 1e30, 0.0, 1e30
                    for _ in range(runs):
                        before = carried_by_pump(peer)
                        seconds, used = through_dovrel(session, direction, size)
                        if direction != "R" and carried_by_pump(peer) == before:
                            raise RuntimeError("the peer server did not hand the channel to %s" % pump)
                        if seconds < ours:
                            ours, cpu = seconds, used
                        alone = min(alone, pump_alone(pump, mode, cipher, path))
                    own = cipher_seconds(build, cipher, size, way)
                    print("forward -%s %-8s %5.1f MB  dovrel %6.2f s (%5.1f MB/s), CPU %5.2f s  the native pump "
                          "alone %6.2f s (%5.1f MB/s)  our %s %ss it in %.2f s"
                          % (direction, cipher, size / 1e6, ours, size / 1e6 / ours, cpu, alone,
                             size / 1e6 / alone, cipher, way, own), flush=True)
                    ratios.append("ratio forward-%s-%s-time %.2f" % (direction, cipher, ours / alone))
                    ratios.append("ratio forward-%s-%s-cpu %.2f" % (direction, cipher, cpu / own))
            finally:
                session.close()
    finally:
        peer.close()
        source.close()
        subprocess.run(["rm", "-rf", folder])


def console_session(peer):
    d = harness.Dovrel(cols=COLS, rows=ROWS)
    system_command(d, "cipher blowfish", back_to=1)
    d.wait_for("Enter address:")
    login(d, peer.port)
    return d


def typing(peer, count):
    """p95 of the key latency with the session idle, and while its forward runs at full speed."""
    endless = Source(0)
    try:
        with console_session(peer) as d:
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


def peak_memory(pid):
    """The process's peak resident size in bytes (VmHWM)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def many(peer, connections, count, ratios):
    """`connections` clients of one forward at once, each reading 1 MB, and
    the keys' latency idle (`count` keys) and while they run."""
    each = 1000 * 1000
    expected = hashlib.sha256((bytes(range(256)) * 4096)[:each]).hexdigest()
    source = Source(each)
    try:
        with console_session(peer) as d:
            local = add_forward(d, source.port)
            idle = key_latencies(d, count)
            d.send_keys(console_key(1))
            d.wait_for_title("127.0.0.1 [1]")
            pid = d.program_pid()
            results = [None] * connections
            go = threading.Barrier(connections + 1)

            def fetch(i):
                digest = hashlib.sha256()
                go.wait()
                try:
                    results[i] = (read_all(local, digest=digest), digest.hexdigest())
                except OSError as error:
                    results[i] = (0, str(error))

            threads = [threading.Thread(target=fetch, args=(i,), daemon=True) for i in range(connections)]
            for t in threads:
                t.start()
            start = time.time()
            go.wait()
            # Keys in rounds for as long as the connections run.
            during = key_latencies(d, 10)
            while any(t.is_alive() for t in threads) and time.time() - start < 300:
                during += key_latencies(d, 10)
            for t in threads:
                t.join(300)
            seconds = time.time() - start
            peak = peak_memory(pid)
    finally:
        source.close()
    exact = sum(1 for r in results if r == (each, expected))
    limit = connections * 256 * 1024 + 20 * 1000 * 1000
    p_idle, p_during = percentile(idle, 95), percentile(during, 95)
    print("many     %d connections of %.1f MB at once: %d complete and byte-exact, all done in %.1f s; dovrel's "
          "peak memory %.1f MB (limit %.1f MB); keys' 95th percentile %.1f ms idle, %.1f ms meanwhile"
          % (connections, each / 1e6, exact, seconds, peak / 1e6, limit / 1e6, p_idle * 1e3, p_during * 1e3),
          flush=True)
    if exact != connections:
        raise RuntimeError("%d of %d connections were not byte-exact" % (connections - exact, connections))
    ratios.append("ratio forward-many-typing-p95 %.2f" % (p_during / p_idle))
    ratios.append("ratio forward-many-memory %.2f" % (peak / limit))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else float(os.environ.get("FORWARD_MB", "100"))
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    connections = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    harness.BIN = os.path.join(build, "dovrel")
    if not os.access(os.path.join(build, "bench", "peer_pump"), os.X_OK):
        print("forward_bench: %s/bench/peer_pump is missing (build with -DDOVREL_BENCH=ON)" % build)
        return 1
    size = int(megabytes * 1000 * 1000)

    ratios = []
    bulk(build, size, runs, ratios)
    # The consoles' sessions have a pty, whose output the native pump would
    # take over: their forwards go through the peer server's Python.
    peer = harness.Peer()
    try:
        idle, during, busy = typing(peer, 60)
        p_idle, p_during = percentile(idle, 95), percentile(during, 95)
        print("typing   keys on the system console: 95th percentile %.1f ms idle, %.1f ms while the forward "
              "runs (median %.1f / %.1f ms; meanwhile dovrel used %.0f %% of a CPU)"
              % (p_idle * 1e3, p_during * 1e3, percentile(idle, 50) * 1e3, percentile(during, 50) * 1e3,
                 busy * 100), flush=True)
        ratios.append("ratio forward-typing-p95 %.2f" % (p_during / p_idle))
        many(peer, connections, 60, ratios)
    finally:
        peer.close()
    for r in ratios:
        print(r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
