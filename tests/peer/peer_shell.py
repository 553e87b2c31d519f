"""The remote side of a session: /bin/sh on a real pty, or on pipes when no pty was granted.

Promises: output (and, without a pty, error output) is handed to callbacks as
it arrives; input, window sizes and end of input are applied; when the shell
ends every byte it wrote has been delivered before the exit callback runs with
its status; `close` ends the shell and its process group and reaps it.
"""

import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import threading
import time

SHELL = "/bin/sh"

# The most output one callback carries: what is waiting on the pty (a read
# returns at most one line-discipline buffer, 4 KiB) is read up to this many
# bytes and handed on at once, so that a flood travels in fewer, larger
# packets. Much larger packets are slower end to end: the client can
# decrypt and show nothing of a packet until all of it has arrived.
OUTPUT_MAX = 16384

# Session ids (the shells' pids) whose processes may still run, so that the
# server can end them all when it stops.
_live = set()
_live_lock = threading.Lock()


def _session_members(sid):
    """Pids of the live (not zombie) processes in a session, read from /proc."""
    members = []
    try:
        names = os.listdir("/proc")
    except OSError:
        return members
    for name in names:
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as handle:
                stat = handle.read()
        except OSError:
            continue
        fields = stat[stat.rindex(b")") + 2:].split()
        if int(fields[3]) == sid and fields[0] != b"Z":
            members.append(int(name))
    return members


def _kill_session(sid, signum):
    """Signals every process of a session: the shell and its jobs, background ones too."""
    for pid in _session_members(sid):
        try:
            os.kill(pid, signum)
        except OSError:
            pass


def kill_all():
    """Sends SIGKILL to every process of every session still live (server shutdown)."""
    with _live_lock:
        sessions = list(_live)
    for sid in sessions:
        _kill_session(sid, signal.SIGKILL)


def _command_bytes(command):
    """The command as the client sent it: the server reads its string as
    Latin-1 text, so each character is one of the bytes, handed to the
    shell unchanged."""
    return command.encode("latin-1")


def _winsize(rows, cols):
    return struct.pack("HHHH", rows, cols, 0, 0)


def shell_environment(term):
    env = {
        "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/"),
        "SHELL": SHELL,
        "PS1": "$ ",
        "LOGNAME": os.environ.get("LOGNAME", "peer"),
        "USER": os.environ.get("USER", "peer"),
    }
    if term is not None:
        env["TERM"] = term
    return env


class Shell:
    """One shell process and the thread(s) that carry its output.

    Input, window sizes, end of input and `close` come from one thread (the
    connection's); output and the exit callback from the reader threads.

    on_output(kind, bytes) gets kind "stdout" or "stderr"; on_exit(status)
    runs once after all output, unless `close` came first.
    """

    def __init__(self, on_output, on_exit, log):
        self.on_output = on_output
        self.on_exit = on_exit
        self.log = log
        self.pid = None
        self.master = None
        self.proc = None
        self.closing = False
        self.status = None
        self.lock = threading.Lock()
        self.pump = None
        # When set, output_pump(master, shell_ended) carries the pty's output
        # in place of on_output and returns at its end (the server's --pump);
        # it returns None when it could not start, and on_output carries it.
        self.output_pump = None
        # When set, pipe_pump(stdout_fd, stderr_fd, stdin_fd) takes the pipes
        # of a shell without a pty (the server's --pump) and returns True;
        # `outputs_ended` then says when both outputs have reached their end.
        self.pipe_pump = None

    # ------------------------------------------------------------ start

    def start_pty(self, term, rows, cols, command=None):
        """Starts the shell as session leader with the pty as its controlling terminal."""
        argv = [SHELL, "-c", _command_bytes(command)] if command else [SHELL, "-i"]
        env = shell_environment(term)
        size = _winsize(rows, cols)
        # The size goes on the terminal before the fork, so that a window size
        # message handled right after the start can never be overtaken by it.
        master, slave = os.openpty()
        if rows or cols:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, size)
        pid = os.fork()
        if pid == 0:
            # Child: only what exec needs; Python ignores SIGPIPE and the shell must not.
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                os.close(slave)
                os.close(master)
                signal.signal(signal.SIGPIPE, signal.SIG_DFL)
                os.execve(SHELL, argv, env)
            finally:
                os._exit(127)
        os.close(slave)
        self.pid, self.master = pid, master
        with _live_lock:
            _live.add(pid)
        self.pump = threading.Thread(target=self._pump_pty, daemon=True)
        self.pump.start()

    def start_pipes(self, command=None):
        """Starts the shell without a terminal: stdout and stderr are told apart."""
        argv = [SHELL, "-c", _command_bytes(command)] if command else [SHELL]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=shell_environment(None),
                                     start_new_session=True, bufsize=0)
        self.pid = self.proc.pid
        with _live_lock:
            _live.add(self.pid)
        if self.pipe_pump is not None and self.pipe_pump(self.proc.stdout.fileno(),
                                                         self.proc.stderr.fileno(),
                                                         self.proc.stdin.fileno()):
            # Our copies go: the command sees the end of its input only when
            # every writer has closed it.
            for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                stream.close()
            return
        readers = [threading.Thread(target=self._pump_pipe, args=(self.proc.stdout, "stdout"),
                                    daemon=True),
                   threading.Thread(target=self._pump_pipe, args=(self.proc.stderr, "stderr"),
                                    daemon=True)]
        for reader in readers:
            reader.start()
        threading.Thread(target=self._wait_pipes, args=(readers,), daemon=True).start()

    # ------------------------------------------------------------ input side

    def write(self, data):
        try:
            if self.master is not None:
                view = memoryview(data)
                while view:
                    written = os.write(self.master, view)
                    view = view[written:]
            elif self.proc is not None and self.proc.stdin and not self.proc.stdin.closed:
                fd = self.proc.stdin.fileno()
                view = memoryview(data)
                while view:
                    written = os.write(fd, view)
                    view = view[written:]
        except OSError as error:
            self.log("shell input lost: %s" % error)

    def resize(self, rows, cols):
        """Applies a window size to the pty; the kernel then signals the foreground job."""
        if self.master is None:
            return False
        try:
            fcntl.ioctl(self.master, termios.TIOCSWINSZ, _winsize(rows, cols))
        except OSError as error:
            self.log("window size not applied: %s" % error)
            return False
        return True

    def end_input(self):
        """End of input: closes the pipe, or types the terminal's end-of-file character."""
        if self.master is not None:
            try:
                eof_char = termios.tcgetattr(self.master)[6][termios.VEOF]
                self.write(eof_char if isinstance(eof_char, bytes) else bytes([eof_char]))
            except (OSError, termios.error):
                self.write(b"\x04")
        elif self.proc is not None and self.proc.stdin:
            try:
                self.proc.stdin.close()
            except OSError:
                pass

    # ------------------------------------------------------------ output side

    def _reap(self, block):
        """Collects the exit status once; returns True when the shell has ended."""
        while True:
            with self.lock:
                if self.status is not None:
                    return True
                if self.proc is not None:
                    code = self.proc.poll()
                else:
                    try:
                        pid, status = os.waitpid(self.pid, os.WNOHANG)
                        code = os.waitstatus_to_exitcode(status) if pid else None
                    except ChildProcessError:
                        code = 255
                if code is not None:
                    self.status = code if code >= 0 else 128 - code
                    return True
            if not block:
                return False
            time.sleep(0.02)

    def _read_waiting(self, fd, poller):
        """Reads what the pty holds now, up to OUTPUT_MAX bytes: one read, then
        more while the poll says more is waiting. Returns (data, ended)."""
        pieces, total, ended = [], 0, False
        while total < OUTPUT_MAX:
            try:
                piece = os.read(fd, OUTPUT_MAX - total)
            except OSError:
                piece = b""  # EIO: no process holds the terminal any more
            if not piece:
                ended = True
                break
            pieces.append(piece)
            total += len(piece)
            if not poller.poll(0):
                break
        return b"".join(pieces), ended

    def _pump_pty(self):
        fd = self.master
        if self.output_pump is not None and \
                self.output_pump(fd, lambda: self.closing or self._reap(False)) is not None:
            self._reap(True)
            if not self.closing:
                self.on_exit(self.status)
            return
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        ended_at = None
        while True:
            if self.closing and self._reap(False):
                break
            if poller.poll(50 if ended_at else 250):
                data, ended = self._read_waiting(fd, poller)
                if data and not self.closing:
                    self.on_output("stdout", data)
                if ended:
                    break
                continue
            # Nothing to read: the shell may have ended while a background job holds the tty.
            if ended_at is None and self._reap(False):
                ended_at = time.monotonic()
            elif ended_at is not None:
                break
        self._reap(True)
        if not self.closing:
            self.on_exit(self.status)

    def _pump_pipe(self, stream, kind):
        while True:
            data = stream.read(16384)
            if not data:
                break
            if not self.closing:
                self.on_output(kind, data)

    def outputs_ended(self):
        """The pipe pump has sent both outputs to their end: the exit callback
        follows once the shell has ended, on a thread of its own."""
        threading.Thread(target=self._wait_pipes, args=([],), daemon=True).start()

    def _wait_pipes(self, readers):
        for reader in readers:
            reader.join()
        self._reap(True)
        if not self.closing:
            self.on_exit(self.status)

    # ------------------------------------------------------------ end

    def close(self):
        """Ends the shell and every process of its session (SIGHUP, SIGKILL after 2 s).

        Called on the thread that also writes input, so the terminal is closed
        only here, after its reader has stopped: a descriptor number is never
        reused under a late write.
        """
        if self.pid is None or self.closing:
            return
        self.closing = True
        _kill_session(self.pid, signal.SIGHUP)

        def finish():
            deadline = time.monotonic() + 2.0
            while _session_members(self.pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            _kill_session(self.pid, signal.SIGKILL)
            self._reap(True)
            with _live_lock:
                _live.discard(self.pid)

        finisher = threading.Thread(target=finish, daemon=True)
        finisher.start()
        if self.master is not None:
            self.pump.join(10.0)
            if not self.pump.is_alive():
                os.close(self.master)
