"""Steps shared by the session end-to-end tests: logging in to the peer
server at a console's prompt, running a remote command, reading the log."""

import re
import time

from harness import Timeout, wait_until


def console_key(n):
    return "M-F%d" % n


def answer_host_key(d, answer="y", timeout=10):
    d.wait_for("carry on connecting?", timeout=timeout)
    d.send_line(answer)


def login(d, port, user="test", password="secret", console=None, host_key="y", address=None):
    """Connects the active (or given) console and waits for the shell prompt."""
    if console:
        d.send_keys(console_key(console))
        d.wait_for("Enter address:")
    d.send_line(address or "%s@127.0.0.1:%d" % (user, port))
    if host_key:
        answer_host_key(d, host_key)
    if password is not None:
        d.wait_for("password:")
        d.send_line(password)
    wait_prompt(d)


def wait_prompt(d, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        lines = [l for l in d.screen().splitlines() if l.strip()]
        if lines and lines[-1].rstrip() == "$":
            return
        time.sleep(0.05)
    raise Timeout("no shell prompt; screen:\n" + d.screen())


def wait_count(d, text, count, timeout=10):
    """Waits until `text` is on the screen `count` times (or more); returns the screen."""
    def shown():
        screen = d.screen()
        return screen if screen.count(text) >= count else None
    return wait_until(shown, "%r %d times on the screen" % (text, count), timeout, detail=d.screen)


def run_remote(d, command, expect, timeout=10):
    d.send_line(command)
    return d.wait_for(expect, timeout=timeout)


def connect_nine(d, port):
    """Logs in to the peer server on all nine consoles through `connect`,
    answering the host key question on the first."""
    for n in range(1, 10):
        system_command(d, "connect test@127.0.0.1:%d" % port)
        d.wait_for_title(lambda t, n=n: t.endswith("[%d]" % n))
        if n == 1:
            answer_host_key(d)
        d.wait_for("password:")
        d.send_line("secret")
        wait_prompt(d)


def system_command(d, command, back_to=None):
    d.send_keys("M-F10")
    d.wait_for_title("System Console [10]")
    d.send_line(command)
    if back_to:
        d.send_keys(console_key(back_to))


def log_text(d, back_to=None):
    """The log console's screen, lines joined where they wrapped."""
    d.send_keys("M-F11")
    d.wait_for_title("Log Console [11]")
    time.sleep(0.1)
    text = d.screen()
    if back_to:
        d.send_keys(console_key(back_to))
    return text


def wait_log(d, pattern, timeout=10, back_to=None):
    deadline = time.time() + timeout
    text = ""
    while time.time() < deadline:
        text = log_text(d)
        flat = text.replace("\n", "")
        if re.search(pattern, flat):
            if back_to:
                d.send_keys(console_key(back_to))
            return text
        time.sleep(0.1)
    raise Timeout("%r not in the log:\n%s" % (pattern, text))


def peer_host_key_text(peer, second=False):
    with open(peer.log) as f:
        for line in f:
            if line.split()[1:2] == ["second"] and not second:
                continue
            if second and line.split()[1:2] != ["second"]:
                continue
            m = re.search(r"host key \S+: \d+ bits, text ([0-9a-f/]+)", line)
            if m:
                return m.group(1)
    raise AssertionError("no host key text in the peer's log")


def peer_log(peer):
    with open(peer.log) as f:
        return f.read()


def wait_peer_log(peer, text, timeout=10):
    """Waits until `text` is in the peer server's log; returns the log."""
    def logged():
        log = peer_log(peer)
        return log if text in log else None
    return wait_until(logged, "%r in the peer log" % text, timeout, detail=lambda: peer_log(peer))


def cached_keys(d):
    """The host key cache as name -> text, from the settings store."""
    entries = {}
    try:
        with open(d.config_dir + "/SshHostKeys") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 3 and not line.startswith("#"):
                    entries[parts[0]] = parts[2]
    except FileNotFoundError:
        pass
    return entries
