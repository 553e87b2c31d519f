"""Popups and the status box drawn over the active console, in a real terminal."""

import time
import unittest

from harness import Dovrel

TOP_LEFT, TOP_RIGHT, BOTTOM_LEFT, BOTTOM_RIGHT = "\u2554", "\u2557", "\u255a", "\u255d"
HORIZONTAL, VERTICAL = "\u2550", "\u2551"


def frame(text, left):
    """The three screen lines of a popup with `text` whose frame starts at column `left`."""
    bar = HORIZONTAL * (len(text) + 2)
    return [" " * left + TOP_LEFT + bar + TOP_RIGHT,
            " " * left + VERTICAL + " " + text + " " + VERTICAL,
            " " * left + BOTTOM_LEFT + bar + BOTTOM_RIGHT]


def lines(d):
    return [line.rstrip() for line in d.screen().split("\n")]


class PopupTest(unittest.TestCase):
    def start(self, d):
        d.wait_for_title("(no connection) [1]")
        d.wait_for("Enter address:")

    def test_popup_is_centred_and_goes_after_a_second(self):
        for cols, rows in [(80, 25), (101, 30)]:
            with self.subTest(size=(cols, rows)), Dovrel(cols=cols, rows=rows) as d:
                self.start(d)
                d.send_keys("C-S-k")
                d.wait_for("Win-1251 Encoding")
                text = "Win-1251 Encoding"
                left, top = (cols - (len(text) + 3)) // 2, (rows - 2) // 2
                self.assertEqual(lines(d)[top:top + 3], frame(text, left))
                seen = time.time()
                d.wait_for(text, timeout=3, absent=True)
                # It was already up when first seen, so it stood at least this long.
                self.assertGreaterEqual(time.time() - seen, 0.3)
                self.assertEqual(lines(d)[top:top + 3], ["", "", ""])

    def test_second_popup_replaces_the_first(self):
        with Dovrel() as d:
            self.start(d)
            d.send_keys("C-S-k")
            d.wait_for("Win-1251 Encoding")
            d.send_keys("C-S-k")
            d.wait_for("UTF-8 Encoding")
            # The narrower frame leaves nothing of the wider one behind.
            self.assertEqual(lines(d)[11:14], frame("UTF-8 Encoding", 31))
            d.send_keys("C-S-k")
            d.wait_for("Koi8-R Encoding")
            self.assertEqual(lines(d)[11:14], frame("Koi8-R Encoding", 31))
            d.wait_for("Koi8-R Encoding", timeout=3, absent=True)

    def test_popup_stays_while_the_terminal_has_no_focus(self):
        with Dovrel() as d:
            self.start(d)
            d.send_raw("\x1b[O")  # focus report: the terminal lost the focus
            d.send_keys("C-S-l")
            d.wait_for("Output locked")
            time.sleep(2.5)
            self.assertIn("Output locked", d.screen())
            d.send_raw("\x1b[I")
            d.wait_for("Output locked", timeout=3, absent=True)
            d.send_keys("C-S-l")
            d.wait_for("Output unlocked")

    def test_switching_consoles_takes_the_popup_away(self):
        with Dovrel() as d:
            self.start(d)
            d.send_keys("C-S-k")
            d.wait_for("Win-1251 Encoding")
            d.send_keys("M-F2")
            d.wait_for_title("(no connection) [2]")
            d.wait_for("Win-1251 Encoding", timeout=0.9, absent=True)
            d.send_keys("M-F1")
            d.wait_for_title("(no connection) [1]")
            self.assertNotIn("Win-1251 Encoding", d.screen())
            self.assertIn("Enter address:", d.screen())


class StatusBoxTest(unittest.TestCase):
    BOX = [VERTICAL + str(n) for n in range(1, 10)] + [BOTTOM_LEFT + HORIZONTAL * 24]

    def box(self, d, cols=80):
        return [line[cols - 25:] for line in lines(d)[:10]]

    def test_ctrl_f12_shows_and_hides_the_status_box(self):
        with Dovrel() as d:
            d.wait_for("Enter address:")
            d.send_keys("C-F12")
            d.wait_for(BOTTOM_LEFT + HORIZONTAL)
            self.assertEqual(self.box(d), self.BOX)
            d.send_keys("C-F12")
            d.wait_for(BOTTOM_LEFT + HORIZONTAL, absent=True)
            self.assertEqual(self.box(d), [""] * 10)
            self.assertIn("Enter address:", d.screen())

    def test_status_box_follows_alt_function_keys_and_goes_with_the_next_key(self):
        with Dovrel() as d:
            d.wait_for("Enter address:")
            d.send_keys("C-F12")
            d.wait_for(BOTTOM_LEFT + HORIZONTAL)
            d.send_keys("M-F3")
            d.wait_for_title("(no connection) [3]")
            d.wait_for("console #3")
            self.assertEqual(self.box(d), self.BOX)
            d.send_text("x")
            d.wait_for("Enter address: x")
            d.wait_for(BOTTOM_LEFT + HORIZONTAL, absent=True)
            # Console 1 does not keep a copy of the box either.
            d.send_keys("M-F1")
            d.wait_for_title("(no connection) [1]")
            self.assertEqual(self.box(d), [""] * 10)

    def test_status_box_over_text_restores_the_text(self):
        with Dovrel(cols=40) as d:
            d.wait_for("Enter address:")
            d.send_text("a" * 20)
            d.wait_for("a" * 20)
            before = lines(d)
            d.send_keys("C-F12")
            d.wait_for(BOTTOM_LEFT + HORIZONTAL)
            d.send_keys("C-F12")
            d.wait_for(BOTTOM_LEFT + HORIZONTAL, absent=True)
            self.assertEqual(lines(d), before)


if __name__ == "__main__":
    unittest.main()
