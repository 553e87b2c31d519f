"""Drives the real dovrel program in a private tmux server.

Each Dovrel instance gets its own tmux server (tmux -L NAME -f /dev/null), a
temporary HOME and XDG_CONFIG_HOME, the locale C (so the program starts
with the defaults of a system that is not UTF-8, KOI8-R and TERM vt100;
pass env={"LANG": ..., "LC_ALL": ...} for another) and a fixed size. The
program is started from a shell in the pane, so the terminal can be checked
after it exits. Sanitizer reports written to the log folder fail the test.
"""

import contextlib
import glob
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import uuid

BIN = os.environ.get("DOVREL_BIN", os.path.join(os.path.dirname(__file__), "../../build/dovrel"))
PEER = os.environ.get("DOVREL_PEER", os.path.join(os.path.dirname(__file__), "../peer/peer_server.py"))


def free_port():
    """A loopback port nothing listens on, for a forward or a server a test
    starts. Taken below the system's range of ephemeral ports, so that no
    outgoing connection of another test running at the same time can take it
    between this check and its use."""
    low, high = 10000, 32767
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first = int(f.read().split()[0])
        if first > low + 1000:
            high = first - 1
    except (OSError, ValueError, IndexError):
        pass
    for _ in range(200):
        port = random.randint(low, high)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Timeout(AssertionError):
    pass


@contextlib.contextmanager
def http_server(folder):
    """`python3 -m http.server` serving `folder` on 127.0.0.1: yields its port."""
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                               "--directory", folder, str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_until(listening, "the web server listening on %d" % port)
        yield port
    finally:
        server.terminate()
        server.wait(10)


def wait_until(check, what, timeout=10.0, detail=None):
    """Polls `check` until it returns something true, which is returned; a
    Timeout naming `what` after `timeout` seconds, followed by what
    detail() returns then (the screen, a log) when it is given."""
    deadline = time.time() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.time() >= deadline:
            raise Timeout("%s: not after %.1fs%s" % (what, timeout, ":\n" + detail() if detail else ""))
        time.sleep(0.05)


def cpu_seconds(pid):
    """User plus system time of a process, all its threads."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Dovrel:
    def __init__(self, args=(), cols=80, rows=25, env=None, home=None, keep_home=False, start=True, prefix=()):
        """env values of None remove that variable; prefix is a command the
        program runs under (for example setpriv to change the user)."""
        self.args = list(args)
        self.prefix = list(prefix)
        self.cols = cols
        self.rows = rows
        self.name = "dovrel-" + uuid.uuid4().hex[:10]
        self.home = home or tempfile.mkdtemp(prefix="dovrel-e2e-")
        self.owns_home = home is None and not keep_home
        self.config_dir = os.path.join(self.home, ".config", "dovrel")
        self.log_dir = os.path.join(self.home, "sanitizer")
        os.makedirs(self.log_dir, exist_ok=True)
        self.extra_env = dict(env or {})
        self.started = False
        if start:
            self.start()

    # -- tmux plumbing -----------------------------------------------------
    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.name, "-f", "/dev/null", *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=check)

    def env(self):
        env = {
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "LANG": "C",
            "LC_ALL": "C",
            "TERM": "xterm-256color",
            "ASAN_OPTIONS": "log_path=%s/asan:detect_leaks=0" % self.log_dir,
            "UBSAN_OPTIONS": "log_path=%s/ubsan:print_stacktrace=1" % self.log_dir,
            "TSAN_OPTIONS": "log_path=%s/tsan" % self.log_dir,
        }
        env.update(self.extra_env)
        return {k: v for k, v in env.items() if v is not None}

    def start(self, wait=True):
        """Starts a shell in a new tmux server, then the program in it (and,
        with wait, waits for its first title)."""
        shell_env = " ".join("%s=%s" % (k, shquote(v)) for k, v in self.env().items())
        self.tmux("new-session", "-d", "-x", str(self.cols), "-y", str(self.rows),
                  "env -i PATH=/usr/bin:/bin %s /bin/sh" % shell_env)
        self.tmux("set", "-s", "extended-keys", "on")
        self.tmux("set", "-g", "status", "off")
        self.tmux("set", "-g", "allow-rename", "off")
        self.tmux("set", "-g", "set-clipboard", "on")
        self.run_program(wait=wait)

    def run_program(self, args=None, wait=True):
        if args is not None:
            self.args = list(args)
        cmd = " ".join(shquote(a) for a in self.prefix + [BIN] + self.args)
        # The marker line shows the program's exit status once it ends.
        self.tmux("send-keys", "-l", "clear; %s; echo \"DOVREL-EXIT=$?\"" % cmd)
        self.tmux("send-keys", "Enter")
        self.started = True
        if wait:
            self.wait_for_title(lambda t: "[" in t, timeout=10)

    def restart(self, args=None):
        """Waits for the running program to end (caller made it exit), starts it again."""
        self.wait_exit()
        self.tmux("send-keys", "-l", "clear")
        self.tmux("send-keys", "Enter")
        time.sleep(0.2)
        self.tmux("select-pane", "-T", "")
        self.run_program(args)

    def close(self):
        self.tmux("kill-server", check=False)
        reports = self.sanitizer_reports()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)
        if reports:
            raise AssertionError("sanitizer reports:\n" + "\n".join(reports))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # -- typing -------------------------------------------------------------
    def send_keys(self, *keys):
        """tmux key names: 'Enter', 'M-F1', 'C-c', 'S-PageUp', ..."""
        self.tmux("send-keys", *keys)

    def send_text(self, text):
        # "--": a text starting with '-' is not read as tmux's option.
        self.tmux("send-keys", "-l", "--", text)

    def send_line(self, text):
        self.send_text(text)
        self.send_keys("Enter")

    def send_raw(self, data):
        """Bytes as the terminal would send them (hex through send-keys -H)."""
        if isinstance(data, str):
            data = data.encode()
        self.tmux("send-keys", "-H", *["%02x" % b for b in data])

    # -- reading ------------------------------------------------------------
    def screen(self, escapes=False):
        args = ["capture-pane", "-p"]
        if escapes:
            args.append("-e")
        return self.tmux(*args).stdout

    def title(self):
        return self.tmux("display", "-p", "#{pane_title}").stdout.rstrip("\n")

    def pane_pid(self):
        return int(self.tmux("display", "-p", "#{pane_pid}").stdout.strip())

    def program_pid(self):
        out = subprocess.run(["pgrep", "-P", str(self.pane_pid())], stdout=subprocess.PIPE, text=True).stdout
        pids = [int(p) for p in out.split()]
        return pids[0] if pids else None

    def cursor(self):
        out = self.tmux("display", "-p", "#{cursor_x} #{cursor_y} #{cursor_flag}").stdout.split()
        return int(out[0]), int(out[1]), out[2] == "1"

    def pane_modes(self):
        """What the pane's terminal state is: alternate screen, cursor, mouse."""
        fmt = "#{alternate_on} #{cursor_flag} #{mouse_any_flag} #{keypad_cursor_flag}"
        a, c, m, k = self.tmux("display", "-p", fmt).stdout.split()
        return {"alternate": a == "1", "cursor_visible": c == "1", "mouse": m == "1"}

    def wait_for(self, text, timeout=10.0, absent=False):
        """Waits until `text` is on the screen (or gone, with absent=True)."""
        deadline = time.time() + timeout
        screen = ""
        while time.time() < deadline:
            screen = self.screen()
            if (text in screen) != absent:
                return screen
            time.sleep(0.05)
        raise Timeout("%r %s on screen after %.1fs; screen:\n%s" %
                      (text, "still" if absent else "not", timeout, screen))

    def wait_for_title(self, want, timeout=10.0):
        deadline = time.time() + timeout
        title = ""
        while time.time() < deadline:
            title = self.title()
            if (want(title) if callable(want) else title == want):
                return title
            time.sleep(0.05)
        raise Timeout("title %r after %.1fs, wanted %r" % (title, timeout, want))

    def wait_exit(self, timeout=15.0):
        """Waits for the program to end; returns its exit status."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            screen = self.screen()
            for line in screen.splitlines():
                if line.startswith("DOVREL-EXIT="):
                    return int(line.split("=", 1)[1])
            time.sleep(0.05)
        raise Timeout("program did not exit; screen:\n" + self.screen())

    def sanitizer_reports(self):
        reports = []
        for path in glob.glob(os.path.join(self.log_dir, "*")):
            with open(path, errors="replace") as f:
                text = f.read()
            if text.strip():
                reports.append("%s:\n%s" % (path, text))
        return reports


class Peer:
    """The test SSH-1 server on 127.0.0.1, on a port of its choosing."""

    def __init__(self, *switches, workdir=None, second_port=False):
        """second_port: also serve a second host key on a second port (self.second_port)."""
        self.workdir = workdir or tempfile.mkdtemp(prefix="dovrel-peer-")
        self.port_file = os.path.join(self.workdir, "port")
        self.second_port_file = os.path.join(self.workdir, "port.second")
        self.log = os.path.join(self.workdir, "peer.log")
        # Port files left by an earlier server in the same folder are stale.
        for path in (self.port_file, self.second_port_file):
            if os.path.exists(path):
                os.unlink(path)
        if second_port:
            switches = ("--second-port-file", self.second_port_file) + tuple(switches)
        args = ["/usr/bin/python3", PEER, "--port-file", self.port_file,
                "--host-key", os.path.join(self.workdir, "host_key"), "--log", self.log, *switches]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while time.time() < deadline:
            if os.path.exists(self.port_file):
                with open(self.port_file) as f:
                    text = f.read().strip()
                if text:
                    self.port = int(text)
                    if second_port:
                        # Written before the first port file.
                        with open(self.second_port_file) as f:
                            self.second_port = int(f.read().strip())
                    return
            if self.proc.poll() is not None:
                raise AssertionError("peer server ended: " + self.proc.stderr.read().decode(errors="replace"))
            time.sleep(0.05)
        raise AssertionError("peer server did not start")

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def shquote(text):
    return "'" + str(text).replace("'", "'\\''") + "'"
