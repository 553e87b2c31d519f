#!/usr/bin/python3
"""End-to-end smoke test of the Windows build: dovrel.exe under Wine in tmux.

    smoke.py BUILD_DIR

BUILD_DIR holds dovrel.exe (the mingw-w64 cross build); Wine runs it through
tests/wine/run.sh with the prefix BUILD_DIR/wineprefix. The program runs in a
private tmux server (tmux -L NAME -f /dev/null) from a copy in a temporary
folder, so its autorun and seed files stay there. Wine's console turns the
console title into the pane title and key sequences into input records.

Run it in a locale whose code page is not Windows-1251 (LANG=en_US.UTF-8
gives 1252, ja_JP.UTF-8 932). Checked: the start-up title and prompt; the
defaults UTF-8 and xterm from the locale; Alt+F10 and Alt+F11 switch consoles;
a command typed on the system console and its answer, with Insert moving the
cursor home; a session with the peer SSH-1 server on 127.0.0.1 (host key
question, password, a remote command, Ctrl+C reaching the remote shell); on
Wine's default Western code pages, KOI8-R Cyrillic from the host shown as
Cyrillic, a Cyrillic title, Cyrillic typed through tmux reaching the host in
KOI8-R, the session switched to UTF-8 showing and sending characters that
Windows-1251 lacks, Esc, Home, End and Ctrl+Enter reaching the host; the size command and
its popup going away; `save` and `condump` in a folder with a Cyrillic name
(UTF-8 files); names typed in Greek and Japanese on the system console in
each encoding naming the files `condump` writes and `exec` runs; quit with
exit status 0, the seed file written there and the
original buffer shown; logoff (Wine's end of session) with a session open:
the session disconnected, the seed written, exit status 0.

Headless Wine has no mouse and no resize events; Home and End are the raw
sequences ESC [ H and ESC [ F (Wine's console takes tmux's ESC [ 1 ~ and
ESC [ 4 ~ for no key), Ctrl+Enter is Ctrl+J. Never send Ctrl+\\: Wine's
console ends at once.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "run.sh")

# The end-to-end tests' starter of the peer server.
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import Peer  # noqa: E402


class Failure(AssertionError):
    pass


class Screen:
    """The program in a tmux server of its own."""

    def __init__(self, workdir, prefix, cols=100, rows=30):
        self.name = "dovrel-wine-" + uuid.uuid4().hex[:8]
        self.workdir = workdir
        # Wine's console leaves ISIG on and turns SIGINT into Ctrl+C; the
        # shell around it, in the same process group, must survive that.
        command = "trap : INT; %s --prefix %s ./dovrel.exe; echo DOVREL-EXIT=$?; sleep 600" % (RUN, prefix)
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-c", workdir,
                  "env -u DISPLAY PATH=/usr/bin:/bin /bin/sh -c '%s'" % command)
        self.tmux("set", "-g", "status", "off")
        self.tmux("set", "-g", "remain-on-exit", "on")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.name, "-f", "/dev/null", *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=check)

    def close(self):
        self.tmux("kill-server", check=False)

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def text(self, text):
        self.tmux("send-keys", "-l", text)

    def line(self, text):
        self.text(text)
        self.keys("Enter")

    def raw(self, data):
        self.tmux("send-keys", "-H", *["%02x" % b for b in data.encode()])

    def screen(self):
        return self.tmux("capture-pane", "-p").stdout

    def title(self):
        return self.tmux("display", "-p", "#{pane_title}").stdout.rstrip("\n")

    def wait_for(self, text, timeout=15.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            screen = self.screen()
            if text in screen:
                return screen
            time.sleep(0.1)
        raise Failure("%r not on screen after %.0fs; screen:\n%s" % (text, timeout, self.screen()))

    def wait_last_line(self, text, count=1, timeout=10.0):
        """Waits for the last `count` non-empty lines to be `text` each."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            lines = [l.rstrip() for l in self.screen().splitlines() if l.strip()]
            if len(lines) >= count and all(l == text for l in lines[-count:]):
                return
            time.sleep(0.05)
        raise Failure("the last line is not %r after %.0fs; screen:\n%s" % (text, timeout, self.screen()))

    def wait_line(self, text, timeout=15.0):
        """Waits for a line that is `text` alone (an answer, not the typed command)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(l.strip() == text for l in self.screen().splitlines()):
                return
            time.sleep(0.1)
        raise Failure("no line %r after %.0fs; screen:\n%s" % (text, timeout, self.screen()))

    def wait_count_line(self, text, count, timeout=15.0):
        """Waits for `count` lines that are `text` alone."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if sum(l.strip() == text for l in self.screen().splitlines()) >= count:
                return
            time.sleep(0.1)
        raise Failure("not %d lines %r after %.0fs; screen:\n%s" % (count, text, timeout, self.screen()))

    def wait_title(self, title, timeout=15.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.title() == title:
                return
            time.sleep(0.1)
        raise Failure("title %r after %.0fs, wanted %r" % (self.title(), timeout, title))

    def wait_prompt(self, timeout=20.0):
        """Waits for the remote shell's '$' prompt on the last non-empty line."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            lines = [l for l in self.screen().splitlines() if l.strip()]
            if lines and lines[-1].rstrip().endswith("$"):
                return
            time.sleep(0.1)
        raise Failure("no shell prompt; screen:\n" + self.screen())


def step(name):
    print("smoke: " + name, flush=True)


def start_up(s):
    step("start-up title and prompt")
    s.wait_title("(no connection) [1]", timeout=90)
    s.wait_for("Enter address:")


def defaults(s):
    step("the defaults of a code page that is not 1251: UTF-8 and xterm-256color")
    s.keys("M-F10")
    s.wait_title("System Console [10]")
    s.line("encoding")
    s.wait_line("Current encoding is UTF-8 (from the locale)")
    s.line("term")
    # Wine's console takes virtual terminal sequences: 256 colours.
    s.wait_line("TERM=xterm-256color (from the encoding)")
    # The rest is checked on KOI8-R consoles, as a Russian user has them.
    s.line("encoding koi8-r")
    s.line("term vt100")
    s.keys("M-F1")
    s.wait_title("(no connection) [1]")


def typed_names(s, workdir):
    step("names typed in Greek and Japanese on the system console, each encoding")
    with open(os.path.join(workdir, "\u5b9f\u884c.run"), "w", encoding="utf-8") as f:
        f.write("echo ran-the-file\n")
    s.keys("M-F10")
    s.wait_title("System Console [10]")
    # From the top of a clear screen: what follows fits without scrolling.
    s.line("clear")
    for encoding in ("koi8-r", "win-1251", "utf-8"):
        s.line("encoding %s 10" % encoding)
        s.line("condump \u03c9\u03bc\u03ad\u03b3\u03b1-%s.txt 10" % encoding)
        s.line("exec \u5b9f\u884c.run")
        s.wait_count_line("ran-the-file", ("koi8-r", "win-1251", "utf-8").index(encoding) + 1)
        if not os.path.exists(os.path.join(workdir, "\u03c9\u03bc\u03ad\u03b3\u03b1-%s.txt" % encoding)):
            raise Failure("no dump named as typed in %s: %s" % (encoding, os.listdir(workdir)))
    s.line("encoding koi8-r 10")


def switching(s):
    step("Alt+F10 and Alt+F11 switch consoles")
    s.keys("M-F10")
    s.wait_title("System Console [10]")
    s.wait_for("dovrel#")
    s.keys("M-F11")
    s.wait_title("Log Console [11]")
    s.wait_for("Dovrel initialized")
    s.keys("M-F1")
    s.wait_title("(no connection) [1]")


def system_command(s):
    step("a command on the system console")
    s.keys("M-F10")
    s.wait_title("System Console [10]")
    # Insert moves the cursor to the start of the line; Home (raw, as Wine
    # reads it) leaves the line alone.
    s.text("er")
    s.keys("IC")
    s.text("v")
    s.raw("\x1b[H")
    s.keys("Enter")
    s.wait_for("SSH-1 client for the text console")
    s.line("ls *.exe")
    s.wait_for("dovrel.exe")


def session(s, peer):
    step("a session with the peer server")
    s.keys("M-F2")
    s.wait_title("(no connection) [2]")
    s.wait_for("Enter address:")
    s.line("test@127.0.0.1:%d" % peer.port)
    s.wait_for("carry on connecting?", timeout=30)
    s.line("y")
    s.wait_for("password:", timeout=30)
    s.line("secret")
    s.wait_prompt(timeout=30)
    s.line("echo wine-$((6*7))")
    s.wait_for("wine-42")
    # Ctrl+C goes through the console control handler and back into the
    # input as a key record: it must reach the remote shell.
    s.line("sleep 30; echo not-interrupted")
    time.sleep(1.0)
    s.keys("C-c")
    # Ctrl+C reaches the input through the control handler's thread, so a key
    # typed at once can overtake it: wait for the shell to show it first.
    s.wait_for("^C", timeout=10)
    s.line("echo after-$((2+3))")
    screen = s.wait_for("after-5", timeout=10)
    if any(l.strip() == "not-interrupted" for l in screen.splitlines()):
        raise Failure("Ctrl+C did not interrupt the remote command; screen:\n" + screen)
    cyrillic(s)
    keys_without_characters(s)
    unicode_session(s)
    s.line("exit")


def cyrillic(s):
    step("KOI8-R text and a Cyrillic title from the host, Cyrillic typed")
    # "Привет" in KOI8-R, the console's encoding; the title "Съешь" in it too,
    # decoded as the text is.
    s.line("printf '\\360\\322\\311\\327\\305\\324 koi8\\n'")
    s.wait_for("Привет koi8")
    s.line("printf '\\033]0;\\363\\337\\305\\333\\330\\007'")
    s.wait_title("Съешь")
    s.text("echo ")
    s.text("привет")
    s.line(" | od -An -tx1")
    s.wait_for("d0 d2 c9 d7 c5 d4 0a")
    s.wait_prompt()


def clear_remote(s):
    """Clears the remote screen, so what follows is drawn without scrolling:
    Wine's console passes scrolled rows on to the terminal garbled now and
    then, whatever the program drew."""
    s.line("clear")
    deadline = time.time() + 10
    while [l.rstrip() for l in s.screen().splitlines() if l.strip()] != ["$"]:
        if time.time() > deadline:
            raise Failure("the remote clear did not clear; screen:\n" + s.screen())
        time.sleep(0.05)


def unicode_session(s):
    step("a session in UTF-8: characters beyond Windows-1251 both ways")
    clear_remote(s)
    s.keys("M-F10")
    s.wait_title("System Console [10]")
    s.line("encoding utf-8 2")
    s.keys("M-F2")
    s.wait_title("Съешь")
    s.line("printf '\\316\\251 \\342\\211\\210 \\320\\277\\321\\200\\320\\270 utf8\\n'")
    s.wait_line("Ω ≈ при utf8")
    s.text("echo ")
    s.text("жΩ")
    s.line(" | od -An -tx1")
    s.wait_for("d0 b6 ce a9 0a")
    s.wait_prompt()


def keys_without_characters(s):
    step("Esc, Home, End and Ctrl+Enter reach the host")
    clear_remote(s)
    s.line("cat -v")
    s.wait_last_line("$ cat -v")
    # One key at a time, each after the pty's echo of the one before: Wine's
    # console would read ESC and a sequence right behind it as one key.
    s.keys("Escape")
    s.wait_last_line("^[")
    s.raw("\x1b[H")
    s.wait_last_line("^[^[[1~")
    s.raw("\x1b[F")
    s.wait_last_line("^[^[[1~^[[4~")
    s.keys("Enter")  # cat's own output follows the echo
    s.wait_last_line("^[^[[1~^[[4~", count=2)
    s.keys("C-j")  # Ctrl+Enter: ESC CR
    s.wait_last_line("^[", count=2)
    s.keys("C-c")
    s.wait_prompt()


def resize(s):
    step("size command: buffers resized, popup gone within seconds")
    s.keys("M-F10")
    s.wait_title("System Console [10]")
    s.line("size 90x28")
    s.wait_for("\u2551 90x28 \u2551")
    # The popup goes once the console counts as in the foreground; Wine's
    # console window is hidden, which counts as in the foreground.
    deadline = time.time() + 5
    while "90x28 \u2551" in s.screen():
        if time.time() > deadline:
            raise Failure("the popup stays; screen:\n" + s.screen())
        time.sleep(0.1)
    s.line("size")
    s.wait_for("Current size is 90x28")


def files_in_a_cyrillic_folder(s, workdir):
    step("save and condump in a folder with a Cyrillic name")
    s.keys("M-F10")
    s.wait_title("System Console [10]")
    s.line("cd")
    s.wait_for(os.path.basename(workdir))  # the folder's name as itself
    s.line("echo dump-Ж")
    s.line("save")
    s.line("condump дамп.txt 10")  # typed: KOI8-R on the console, UTF-8 on disk
    s.line("echo done-ok")
    s.wait_line("done-ok")
    if "Unable" in s.screen() or "Error" in s.screen():
        raise Failure("save or condump failed; screen:\n" + s.screen())
    run_file = os.path.join(workdir, "dovrel.run")
    deadline = time.time() + 10
    while not os.path.exists(run_file) and time.time() < deadline:
        time.sleep(0.1)
    with open(run_file, "rb") as f:
        saved = f.read().decode("utf-8")
    if "\ncd " not in saved or os.path.basename(workdir) not in saved:
        raise Failure("dovrel.run does not change to the Cyrillic folder:\n" + saved)
    with open(os.path.join(workdir, "дамп.txt"), "rb") as f:
        dump = f.read().decode("utf-8")
    if "dump-Ж" not in dump:
        raise Failure("the dump is not UTF-8 with the Cyrillic text:\n" + dump)


def quit_program(s, workdir):
    step("quit: exit status, seed file, original buffer")
    s.keys("M-F10")
    s.wait_title("System Console [10]")
    s.line("quit")
    try:
        screen = s.wait_for("DOVREL-EXIT=", timeout=30)
    except Failure:
        print(s.tmux("display", "-p", "#{pane_dead} #{pane_dead_status} #{pane_dead_signal}").stdout)
        raise
    if "DOVREL-EXIT=0" not in screen:
        raise Failure("exit status is not 0; screen:\n" + screen)
    if "an SSH-1 terminal client" not in screen:
        raise Failure("the original screen buffer is not shown after exit; screen:\n" + screen)
    seed = os.path.join(workdir, "dovrel.rnd")
    if not os.path.exists(seed) or os.path.getsize(seed) != 600:
        raise Failure("no 600-byte seed file at %s" % seed)


def logoff(prefix, exe, peer):
    """The user logs off with a session open: Wine's end of session sends
    WM_QUERYENDSESSION and WM_ENDSESSION to the hidden window, and the
    program shuts down in order before it is ended."""
    step("logoff: the session closed, the seed written, exit status 0")
    workdir = tempfile.mkdtemp(prefix="dovrel-wine-выход-")
    shutil.copy(exe, workdir)
    s = Screen(workdir, prefix)
    try:
        s.wait_title("(no connection) [1]", timeout=90)
        # A key that has visibly arrived first: keys typed while Wine's
        # console is still putting the terminal into raw mode come through
        # the terminal's line editing (Enter as Ctrl+J).
        s.keys("M-F2")
        s.wait_title("(no connection) [2]")
        s.wait_for("Enter address:")
        s.line("test@127.0.0.1:%d" % peer.port)
        s.wait_for("password:", timeout=30)  # the host key is known by now
        s.line("secret")
        s.wait_prompt(timeout=30)
        subprocess.run([RUN, "--prefix", prefix, "wineboot", "--end-session"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        screen = s.wait_for("DOVREL-EXIT=", timeout=30)
        if "DOVREL-EXIT=0" not in screen or "an SSH-1 terminal client" not in screen:
            raise Failure("no orderly shutdown at logoff; screen:\n" + screen)
        seed = os.path.join(workdir, "dovrel.rnd")
        if not os.path.exists(seed) or os.path.getsize(seed) != 600:
            raise Failure("no 600-byte seed file after logoff")
        # The second connection of the peer server is this one; the client's
        # DISCONNECT, not a socket closed by the end of the process.
        deadline = time.time() + 10
        while True:
            with open(peer.log) as f:
                lines = [l for l in f.read().splitlines() if "[conn 2]" in l]
            if any("DISCONNECT from client" in l for l in lines):
                break
            if time.time() > deadline:
                raise Failure("the session was not closed at logoff; peer log:\n" + "\n".join(lines))
            time.sleep(0.1)
    finally:
        s.close()
    shutil.rmtree(workdir, ignore_errors=True)


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    build = os.path.abspath(argv[1])
    prefix = os.path.join(build, "wineprefix")
    exe = os.path.join(build, "dovrel.exe")
    if not os.path.exists(exe):
        print("smoke: no %s" % exe)
        return 2
    # The host key cache of earlier runs would change the questions asked.
    subprocess.run([RUN, "--prefix", prefix, "reg", "delete", "HKCU\\Software\\Halvane", "/f"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # The folder's name is outside Wine's Western code pages.
    workdir = tempfile.mkdtemp(prefix="dovrel-wine-проба-")
    shutil.copy(exe, workdir)
    started = time.time()
    peer = Peer(workdir=workdir)
    s = Screen(workdir, prefix)
    try:
        start_up(s)
        defaults(s)
        switching(s)
        system_command(s)
        session(s, peer)
        resize(s)
        files_in_a_cyrillic_folder(s, workdir)
        typed_names(s, workdir)
        quit_program(s, workdir)
        s.close()
        logoff(prefix, exe, peer)
    except Failure as e:
        print("smoke: FAILED: %s" % e)
        if os.path.exists(peer.log):
            with open(peer.log) as f:
                print("smoke: peer log:\n" + f.read()[-3000:])
        return 1
    finally:
        s.close()
        peer.close()
    shutil.rmtree(workdir, ignore_errors=True)
    print("smoke: passed in %.1fs" % (time.time() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
