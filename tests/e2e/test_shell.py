"""The system console (console 10) in the real program: commands typed and
answered, the configuration saved and restored across a restart, ls and cd
on real files, condump of a console."""

import os
import re
import shutil
import tempfile
import time
import unittest

from harness import Dovrel, Peer

PROMPT = "dovrel# "
NEXT = "dovrel#"  # a fresh prompt: the screen capture drops its trailing blank


def on_system_console(d):
    d.wait_for_title("(no connection) [1]")
    d.send_keys("M-F10")
    d.wait_for_title("System Console [10]")
    d.wait_for(NEXT)


def command(d, line, answer, timeout=10):
    """Types a command line and waits for `answer` below it."""
    d.send_line(line)
    deadline = time.time() + timeout
    screen = ""
    while time.time() < deadline:
        screen = d.screen()
        # The whole line: "condump F 1" must not be found in an earlier
        # "condump F 10" whose answer is already there.
        typed = PROMPT + line + "\n"
        at = screen.rfind(typed)
        if at >= 0 and answer in screen[at + len(typed):]:
            return screen[at + len(typed):]
        time.sleep(0.05)
    raise AssertionError("%r did not answer %r; screen:\n%s" % (line, answer, screen))


def prompt_colour(d):
    """The escape sequence the terminal shows the last prompt with."""
    screen = d.screen(escapes=True)
    at = screen.rfind("dovrel#")
    start = screen.rfind("\x1b[", 0, at)
    return screen[start:at]


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="dovrel-shell-e2e-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_commands_answer(self):
        with Dovrel() as d:
            on_system_console(d)
            command(d, "cipher", "Cipher is 3Des")
            command(d, "cipher blowfish", NEXT)
            command(d, "cipher", "Cipher is BlowFish")
            command(d, "frobnicate", "Unknown command")
            command(d, "switch 12", "Console number must be between 1 and 11")
            command(d, "echo  two  blanks", "two  blanks")
            command(d, "size 19x25", "Size is out of range")
            out = command(d, "help exit", "exits dovrel")
            self.assertIn("Usage: exit", out)
            d.send_line("switch 11")
            d.wait_for_title("Log Console [11]")
            d.wait_for("Dovrel initialized")

    def test_editing_keys(self):
        with Dovrel() as d:
            on_system_console(d)
            d.send_text("he")
            d.send_keys("Tab")
            d.wait_for(PROMPT + "help")
            d.send_text("ex")
            d.send_keys("Enter")
            d.wait_for("Unknown command ex\n")
            # Up recalls the line; the cursor may stand anywhere on Enter.
            d.send_keys("Up")
            d.wait_for(PROMPT + "help ex")
            d.send_text("x")
            d.send_keys("BSpace")
            d.send_text("it")
            d.send_keys("Left", "Left", "Left", "Left", "Left")
            d.send_keys("Enter")
            d.wait_for("Closes all connections and exits dovrel")
            # Ctrl+D with no session open ends the program at once.
            d.send_keys("C-d")
            self.assertEqual(d.wait_exit(), 0)

    def test_save_restart_restores_settings(self):
        with Dovrel() as d:
            on_system_console(d)
            default_colour = prompt_colour(d)
            for line in ["addhost alpha", "addhost bob@beta:2200", "color ansicyanbd ltred",
                         "encoding win-1251 10", "cipher des", "keyprefix alt+shift", "beepmode hand",
                         "backmode back", "keepalive 9", "screenbuffer 300", "term xterm-color",
                         "cd " + self.folder]:
                command(d, line, NEXT)
            changed_colour = prompt_colour(d)
            self.assertNotEqual(changed_colour, default_colour)
            command(d, "save", NEXT)
            run_file = os.path.join(d.config_dir, "dovrel.run")
            with open(run_file) as f:
                text = f.read()
            self.assertIn("\naddhost bob@beta:2200\n", text)
            self.assertEqual(os.stat(run_file).st_mode & 0o777, 0o600)
            d.send_line("exit")

            d.restart()
            on_system_console(d)
            self.assertEqual(prompt_colour(d), changed_colour)
            command(d, "hostlist", "  2 bob@beta:2200")
            command(d, "cipher", "Cipher is Des")
            command(d, "beepmode", "Beepmode is hand")
            command(d, "backmode", "Current back char is backspace")
            command(d, "keepalive", "Current keeplive is 9")
            command(d, "screenbuffer", "Current screenbuffer contains 300 lines")
            command(d, "term", "TERM=xterm-color")
            command(d, "color ansicyanbd", "ansicyanbd  -> ltred")
            out = command(d, "keyprefix", "R = Reinitialize terminal")
            self.assertIn("Alt+Shift+B = Clear scrollback", out)
            command(d, "cd", os.path.realpath(self.folder))
            command(d, "save " + os.path.join(self.folder, "copy.run"), NEXT)
            with open(os.path.join(self.folder, "copy.run")) as f:
                self.assertEqual(f.read(), text)

    def test_ls_and_cd(self):
        os.mkdir(os.path.join(self.folder, "Sub"))
        with open(os.path.join(self.folder, "beta.txt"), "w") as f:
            f.write("12345")
        with open(os.path.join(self.folder, "alpha.txt"), "w"):
            pass
        with Dovrel() as d:
            on_system_console(d)
            command(d, "cd " + self.folder, NEXT)
            out = command(d, "ls", "Sub")
            names = [line.split()[-1] for line in out.splitlines() if re.match(r"^[d-][a-][h-][r-]", line)]
            self.assertEqual(names, [".", "..", "alpha.txt", "beta.txt", "Sub"])
            self.assertRegex(out, r"-a-----            5 \w\w\w \w\w\w [ \d]\d \d\d:\d\d beta\.txt")
            command(d, "cd Sub", NEXT)
            command(d, "cd", os.path.join(os.path.realpath(self.folder), "Sub"))
            command(d, "cd /no/such/folder", "Error changing directory")

    def test_condump(self):
        dump = os.path.join(self.folder, "dump.txt")
        with Dovrel() as d:
            on_system_console(d)
            command(d, "echo marker-for-the-dump", "marker-for-the-dump")
            command(d, "condump %s 10" % dump, NEXT)
            with open(dump, encoding="utf-8") as f:
                text = f.read()
            self.assertIn("marker-for-the-dump\n", text)
            command(d, "condump %s 1" % dump, NEXT)
            with open(dump, encoding="utf-8") as f:
                self.assertIn("Enter address:", f.read())
            command(d, "condump %s 12" % dump, "Console number must be between 1 and 11")

    def test_session_commands(self):
        # A peer that never identifies keeps every connect attempt busy.
        with Peer("--no-ident") as peer, Dovrel() as d:
            on_system_console(d)
            address = "127.0.0.1:%d" % peer.port
            for n in (1, 2):
                d.send_line("connect %s %d" % (address, n))
                d.wait_for("Dovrel connection console #%d" % n)
                d.send_keys("M-F10")
                d.wait_for_title("System Console [10]")
            d.send_line("connect " + address)
            d.wait_for("Dovrel connection console #3")
            d.wait_for("Connect to address: " + address)
            d.send_keys("M-F10")
            d.wait_for_title("System Console [10]")
            command(d, "connect %s 10" % address, "Console number must be between 1 and 9")
            command(d, "dc -x 1", "Invalid parameter")
            command(d, "dc 1", NEXT)
            command(d, "dc 1", "Not connected")
            for n in range(4, 10):
                d.send_line("connect %s %d" % (address, n))
                d.send_keys("M-F10")
                d.wait_for_title("System Console [10]")
            d.send_line("connect %s 1" % address)
            d.wait_for_title("(no connection) [1]")
            d.send_keys("M-F10")
            d.wait_for_title("System Console [10]")
            command(d, "connect " + address, "There are no free consoles")

            # Ctrl+D asks first while connects run; a key in between cancels.
            d.send_keys("C-d")
            d.wait_for("Ctrl+D again to exit immediately")
            d.send_text("x")
            d.send_keys("C-d")
            deadline = time.time() + 5
            while d.screen().count("Ctrl+D again to exit immediately") < 2 and time.time() < deadline:
                time.sleep(0.05)
            self.assertEqual(d.screen().count("There are active connection(s):"), 2)
            d.send_keys("C-d")
            self.assertEqual(d.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
