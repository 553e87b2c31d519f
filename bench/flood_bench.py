#!/usr/bin/env python3
"""The whole program in a terminal: a flood of output catted on the host,
against tmux showing the same file with no client in between.

For each file (coloured text: listings heavy in SGR sequences; plain lines)
and each cipher (Blowfish, triple DES) the real dovrel runs in an 80x24 tmux
pane, logged in to the peer server on 127.0.0.1, and the time is taken from
the Enter of `cat FILE; echo END-$((6*7))` until END-42 is on the pane. The
reference is an identical tmux pane (own server, same size, same options)
whose shell runs the same command directly. Both sides run alternately and
the best of the runs counts.

Also printed, from the kernel's per-process I/O counters (/proc/PID/io):
the bytes dovrel wrote (to the terminal) per byte of the file it received,
and how long our cipher alone needs to decrypt the file's bytes
(decrypt_time), the allowance of the triple DES target; and the CPU time
dovrel, the peer server and the pane's tmux server used meanwhile, beside
the CPU time of the tmux that shows the file directly: on a busy machine
they tell whose speed the time is.

The peer server is a Python program. When BUILD_FOLDER holds
bench/peer_pump, the server is started with --pump: the shell's output is
framed and encrypted by that native program instead (the peer server's CPU
time then includes it), and its time alone for each file, from a pty fed by
cat to /dev/null, is printed first. Without it the Python server encrypts
every byte and may set the pace itself; the output says which.

Then typing: keys typed one at a time on the system console, the time from
each key until the pane shows it, first with every session idle, then while
all nine sessions flood (each catting the plain file over and over); the
95th percentiles and their ratio are printed.

Last, "ratio NAME VALUE" lines: dovrel's time over tmux's, for triple DES
also dovrel's time less the decryption time over tmux's time (the triple
DES target: at most half of tmux's time plus the decryption), the bytes
written per byte received, the CPU time of dovrel and its tmux over that of
the tmux showing the file directly, and the typing percentiles' ratio.

Usage: flood_bench.py BUILD_FOLDER [MEGABYTES] [RUNS]
  BUILD_FOLDER holds dovrel and bench/decrypt_time (a release build).
  MEGABYTES per file, default 20 (FLOOD_MB); RUNS per side, default 2.
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/e2e"))
sys.path.insert(0, os.path.join(HERE, "workloads"))

import harness  # noqa: E402
from generate import Lcg, listing_workload, text_workload  # noqa: E402
from harness import cpu_seconds  # noqa: E402
from session_steps import connect_nine, console_key, login, system_command  # noqa: E402

COLS, ROWS = 80, 24
END = "END-42"
POLL = 0.01


def command_for(path):
    # $((6*7)) keeps the marker out of the command's own echo.
    return "cat %s; echo END-$((6*7))" % path


def wait_marker(screen, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if END in screen():
            return time.time()
        time.sleep(POLL)
    raise harness.Timeout("%s not shown within %.0f s:\n%s" % (END, timeout, screen()))


def clear_pane(tmux, screen):
    tmux("send-keys", "-l", "clear")
    tmux("send-keys", "Enter")
    deadline = time.time() + 10
    while time.time() < deadline and END in screen():
        time.sleep(POLL)


class DirectPane:
    """A tmux pane like the harness's, with a plain shell and no client."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="flood-direct-")
        self.name = "flood-direct-%d" % os.getpid()
        env = "HOME=%s LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color PS1='$ '" % self.home
        self.tmux("new-session", "-d", "-x", str(COLS), "-y", str(ROWS),
                  "env -i PATH=/usr/bin:/bin %s /bin/sh" % env)
        for option in (("set", "-s", "extended-keys", "on"), ("set", "-g", "status", "off"),
                       ("set", "-g", "allow-rename", "off"), ("set", "-g", "set-clipboard", "on")):
            self.tmux(*option)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.name, "-f", "/dev/null", *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)

    def screen(self):
        return self.tmux("capture-pane", "-p").stdout

    def run(self, path, timeout):
        """Seconds until the marker shows, and the tmux server's CPU seconds meanwhile."""
        clear_pane(self.tmux, self.screen)
        self.tmux("send-keys", "-l", command_for(path))
        server = tmux_server_pid(self.tmux)
        cpu = cpu_seconds(server)
        start = time.time()
        self.tmux("send-keys", "Enter")
        seconds = wait_marker(self.screen, timeout) - start
        return seconds, cpu_seconds(server) - cpu

    def close(self):
        self.tmux("kill-server")
        subprocess.run(["rm", "-rf", self.home])


def tmux_server_pid(tmux):
    return int(tmux("display", "-p", "#{pid}").stdout.strip())


def io_counters(pid):
    counters = {}
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            name, value = line.split(":")
            counters[name] = int(value)
    return counters


def pump_pids(peer):
    """The peer server's live peer_pump children."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                head, tail = f.read().rsplit(")", 1)
        except OSError:
            continue
        if head.endswith("(peer_pump") and int(tail.split()[1]) == peer.proc.pid:
            pids.append(int(name))
    return pids


def server_cpu(peer):
    """CPU seconds of the peer server and of the output pumps it runs now."""
    total = cpu_seconds(peer.proc.pid)
    for pid in pump_pids(peer):
        try:
            total += cpu_seconds(pid)
        except OSError:
            pass
    return total


def pump_alone(pump, cipher, path):
    """Seconds the native pump needs for a file: cat on a pty, packets to /dev/null."""
    master, slave = os.openpty()
    key = os.urandom(32 if cipher == "blowfish" else 24).hex()
    ivs = " ".join(["00" * 8] * (1 if cipher == "blowfish" else 3))
    with open(os.devnull, "wb") as sink:
        start = time.time()
        proc = subprocess.Popen([pump, str(master), str(sink.fileno())], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, pass_fds=(master, sink.fileno()))
        proc.stdin.write(("%s %s %s\n" % (cipher, key, ivs)).encode())
        proc.stdin.flush()
        cat = subprocess.Popen(["cat", path], stdout=slave)
        os.close(slave)
        cat.wait()
        out = proc.communicate()[0].decode()
        seconds = time.time() - start
    os.close(master)
    if proc.returncode != 0 or "bytes" not in out:
        raise RuntimeError("peer_pump failed: %r" % out)
    return seconds


def run_dovrel(d, peer, path, timeout):
    clear_pane(d.tmux, d.screen)
    pid = d.program_pid()
    d.send_text(command_for(path))
    before = io_counters(pid)
    server = tmux_server_pid(d.tmux)
    cpu = cpu_seconds(pid), server_cpu(peer), cpu_seconds(server)
    start = time.time()
    d.send_keys("Enter")
    seconds = wait_marker(d.screen, timeout) - start
    cpu = (cpu_seconds(pid) - cpu[0], server_cpu(peer) - cpu[1], cpu_seconds(server) - cpu[2])
    # Whatever the last frame still had to write.
    time.sleep(0.2)
    after = io_counters(pid)
    return seconds, after["wchar"] - before["wchar"], cpu


KEYS = "abcdefghijklmnopqrstuvwxyz0123456789"


def key_latencies(d, count):
    """Seconds from each typed key until the system console's line shows it."""
    system_command(d, "")
    typed, seconds = "", []
    for i in range(count):
        key = KEYS[i % len(KEYS)]
        typed += key
        start = time.time()
        d.send_text(key)
        deadline = start + 10
        while time.time() < deadline:
            if any(line.rstrip().endswith(typed) for line in d.screen().splitlines()):
                break
        else:
            raise harness.Timeout("typed %r not shown" % typed)
        seconds.append(time.time() - start)
    d.send_keys("Escape")
    return seconds


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def typing(peer, path, count):
    """p95 of the key latency when idle and during nine floods."""
    with harness.Dovrel(cols=COLS, rows=ROWS) as d:
        connect_nine(d, peer.port)
        idle = key_latencies(d, count)
        for n in range(1, 10):
            d.send_keys(console_key(n))
            d.wait_for_title("127.0.0.1 [%d]" % n)
            d.send_line("while :; do cat %s; done" % path)
        time.sleep(1)
        busy = cpu_seconds(d.program_pid()), server_cpu(peer), time.time()
        flood = key_latencies(d, count)
        busy = [(cpu_seconds(d.program_pid()) - busy[0]) / (time.time() - busy[2]),
                (server_cpu(peer) - busy[1]) / (time.time() - busy[2])]
    return idle, flood, busy


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else float(os.environ.get("FLOOD_MB", "20"))
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    harness.BIN = os.path.join(build, "dovrel")
    size = int(megabytes * 1000 * 1000)
    timeout = 60 + 30 * megabytes

    folder = tempfile.mkdtemp(prefix="flood-bench-")
    files = {}
    for name, make, seed in (("coloured", listing_workload, 2), ("plain", text_workload, 1)):
        path = os.path.join(folder, name + ".txt")
        with open(path, "wb") as f:
            # The host's tty turns each LF into CR LF on the way out.
            f.write(make(size, Lcg(seed)).replace(b"\r\n", b"\n"))
        files[name] = path

    # The best of three: on a busy machine one run can take far longer, and
    # a decryption time too long would flatter the triple DES ratio.
    decrypt = {}
    for cipher in ("blowfish", "3des"):
        times = []
        for _ in range(3):
            out = subprocess.run([os.path.join(build, "bench", "decrypt_time"), cipher, str(size)],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
            times.append(float(out.split()[-1]))
        decrypt[cipher] = min(times)

    pump = os.path.join(build, "bench", "peer_pump")
    switches = ()
    if os.access(pump, os.X_OK):
        switches = ("--pump", pump)
        print("peer server: shell output through the native %s" % pump, flush=True)
        for cipher in ("blowfish", "3des"):
            for name, path in files.items():
                print("         its %s alone sends the %s file in %.2f s (cat on a pty, to /dev/null)"
                      % (cipher, name, min(pump_alone(pump, cipher, path) for _ in range(runs))), flush=True)
    else:
        print("peer server: shell output framed and encrypted in Python (no %s)" % pump, flush=True)

    ratios = []
    direct = DirectPane()
    peer = harness.Peer(*switches)
    try:
        for cipher in ("blowfish", "3des"):
            with harness.Dovrel(cols=COLS, rows=ROWS) as d:
                system_command(d, "cipher %s" % cipher, back_to=1)
                d.wait_for("Enter address:")
                login(d, peer.port)
                for name, path in files.items():
                    ours, theirs, written, cpu, direct_cpu = 1e30, 1e30, 0, (0, 0, 0), 0
                    for _ in range(runs):
                        seconds, used = direct.run(path, timeout)
                        if seconds < theirs:
                            theirs, direct_cpu = seconds, used
                        seconds, wrote, used = run_dovrel(d, peer, path, timeout)
                        if seconds < ours:
                            ours, written, cpu = seconds, wrote, used
                    per_byte = written / os.path.getsize(path)
                    print("%-8s %-8s %5.1f MB  dovrel %6.2f s  tmux direct %6.2f s  ratio %5.2f  "
                          "%.3f bytes written per byte received  our %s decrypts it in %.2f s"
                          % (name, cipher, size / 1e6, ours, theirs, ours / theirs, per_byte, cipher,
                             decrypt[cipher]), flush=True)
                    print("         CPU meanwhile: dovrel %.2f s, the peer server %.2f s, tmux %.2f s "
                          "(tmux showing the file directly: %.2f s)" % (cpu + (direct_cpu,)), flush=True)
                    ratios.append("ratio flood-%s-%s %.2f" % (name, cipher, ours / theirs))
                    if cipher == "3des":
                        ratios.append("ratio flood-%s-3des-allowance %.2f"
                                      % (name, (ours - decrypt[cipher]) / theirs))
                    ratios.append("ratio flood-%s-%s-bytes-per-byte %.3f" % (name, cipher, per_byte))
                    if direct_cpu > 0:
                        ratios.append("ratio flood-%s-%s-cpu %.2f" % (name, cipher, (cpu[0] + cpu[2]) / direct_cpu))
        idle, flood, busy = typing(peer, files["plain"], 40)
        p_idle, p_flood = percentile(idle, 95), percentile(flood, 95)
        print("typing   keys on the system console: 95th percentile %.1f ms idle, %.1f ms while nine "
              "sessions flood (median %.1f / %.1f ms; meanwhile dovrel used %.0f %% of a CPU, the peer "
              "server %.0f %%)"
              % (p_idle * 1e3, p_flood * 1e3, percentile(idle, 50) * 1e3, percentile(flood, 50) * 1e3,
                 busy[0] * 100, busy[1] * 100))
        ratios.append("ratio typing-p95-flood-over-idle %.2f" % (p_flood / p_idle))
    finally:
        peer.close()
        direct.close()
        subprocess.run(["rm", "-rf", folder])
    for r in ratios:
        print(r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
