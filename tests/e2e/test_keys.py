"""Keys in a real terminal: console switching, scrolling back, typed text,
the prefix hot keys without extended keys, and the ways out."""

import time
import unittest

from harness import Dovrel


def lines(d):
    """The screen's lines without their last twelve columns, where the first
    row shows the position mark while the view is scrolled back ("[28/77]")."""
    return [line[:68].rstrip() for line in d.screen().split("\n")][:25]


class KeysTest(unittest.TestCase):
    def test_alt_function_keys_switch_all_eleven_consoles(self):
        titles = ["(no connection) [%d]" % n for n in range(1, 10)]
        titles += ["System Console [10]", "Log Console [11]"]
        with Dovrel() as d:
            d.wait_for_title(titles[0])
            for n in list(range(11, 0, -1)) + [5]:
                d.send_keys("M-F%d" % n)
                d.wait_for_title(titles[n - 1])

    def system_console_with_history(self, d):
        d.wait_for_title("(no connection) [1]")
        d.send_keys("M-F10")
        d.wait_for("dovrel#")
        for _ in range(5):
            d.send_line("help")
        d.send_line("echo last-line")
        d.wait_for("dovrel# echo last-line\nlast-line\ndovrel#")

    def wait_lines(self, d, check, what):
        deadline = time.time() + 5
        current = None
        while time.time() < deadline:
            current = lines(d)
            if check(current):
                return current
            time.sleep(0.05)
        self.fail("%s: screen is\n%s" % (what, "\n".join(current)))

    def test_shift_keys_scroll_the_view(self):
        with Dovrel() as d:
            self.system_console_with_history(d)
            live = lines(d)
            d.send_keys("S-Up")
            self.wait_lines(d, lambda s: s != live and s[1:] == live[:-1], "one line back")
            d.send_keys("S-PageUp")  # half a screen: 12 lines
            back13 = self.wait_lines(d, lambda s: s[13:] == live[:-13], "13 lines back")
            d.send_keys("C-S-PageUp")  # the Shift rule comes before the prefix hot keys
            self.wait_lines(d, lambda s: s[12:] == back13[:-12], "25 lines back")
            d.send_keys("S-Down", "S-PageDown")
            self.wait_lines(d, lambda s: s[12:] == live[:-12], "12 lines back")
            d.send_keys("S-Home")
            self.wait_lines(d, lambda s: s[1].startswith("Dovrel 1.1.2-pre on "), "the oldest line")
            d.send_keys("S-End")
            self.wait_lines(d, lambda s: s == live, "the live screen")

            # Typing returns the view to the live screen.
            d.send_keys("S-PageUp")
            self.wait_lines(d, lambda s: s != live, "scrolled back")
            d.send_text("q")
            d.wait_for("dovrel# q")

    def test_cyrillic_text_round_trip(self):
        with Dovrel() as d:
            d.wait_for_title("(no connection) [1]")
            d.send_keys("M-F10")
            d.wait_for("dovrel#")
            d.send_line("echo Привет, мир")
            d.wait_for("\nПривет, мир\n")

    def test_alt_shift_prefix_works_without_extended_keys(self):
        with Dovrel() as d:
            d.wait_for_title("(no connection) [1]")
            d.send_keys("M-F10")
            d.wait_for("dovrel#")
            d.send_line("keyprefix alt+shift")
            d.send_keys("M-K")  # ESC K: Alt+Shift+K
            d.wait_for("Win-1251 Encoding")
            d.send_keys("C-S-k")  # no longer the prefix: the key's character goes to the editor
            d.wait_for("Win-1251 Encoding", timeout=3, absent=True)
            self.assertNotIn("Koi8-R Encoding", d.screen())

    def test_ctrl_c_reaches_the_console_and_ctrl_backslash_quits_at_once(self):
        with Dovrel() as d:
            d.wait_for_title("(no connection) [1]")
            d.wait_for("Enter address:")
            d.send_keys("C-c")
            d.send_text("still-here")
            d.wait_for("still-here")
            d.send_keys("C-\\")
            self.assertEqual(d.wait_exit(), 0)
            self.assertFalse(d.pane_modes()["alternate"])


if __name__ == "__main__":
    unittest.main()
