#!/usr/bin/env python3
"""Writes the terminal benchmark's workloads into a folder.

Every workload is a deterministic byte stream (a fixed-seed generator of our
own, so the bytes do not depend on the Python version):

  text.bin               plain text lines, as a build log or a cat of a file
  listing.bin            colourised listing output, heavy in SGR sequences
  fullscreen-80x24.bin   a full-screen application's traffic for 80x24 ...
  fullscreen-200x60.bin  ... and for 200x60: cursor addressing, scroll
                         regions, insert and delete line, erases, attributes
  koi8.bin               KOI8-R Cyrillic text lines

Usage: generate.py OUTPUT_FOLDER [MEGABYTES]
"""

import os
import sys


class Lcg:
    """A 64-bit linear congruential generator (Knuth's MMIX constants)."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return self.state >> 33

    def below(self, n):
        return self.next() % n

    def pick(self, items):
        return items[self.below(len(items))]


WORDS = (
    "the of and to in is was for on that with as by at from it this be are or an which "
    "build compile link object module source header error warning note function return "
    "value buffer socket packet session terminal screen cursor line column row history "
    "scroll region attribute colour parser sequence escape queue byte cell redraw"
).split()

ESC = b"\x1b"


def text_workload(size, rng):
    out = bytearray()
    while len(out) < size:
        length = 20 + rng.below(100)
        line = []
        n = 0
        while n < length:
            word = rng.pick(WORDS)
            line.append(word)
            n += len(word) + 1
        out += " ".join(line).encode() + b"\r\n"
    return bytes(out[:size])


COLOURS = [b"01;34", b"01;32", b"01;36", b"00;33", b"01;31", b"01;35", b"0", b"4;31", b"7"]
NAMES = ["main.cpp", "parser", "render.o", "libcore.a", "README", "tests", "bench", "notes.txt",
         "build", "scripts", "config.run", "session.h", "dovrel", "archive.tar.gz"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def listing_workload(size, rng):
    out = bytearray()
    while len(out) < size:
        kind = rng.below(3)
        if kind < 2:
            # ls -l --color style
            perms = rng.pick([b"drwxr-xr-x", b"-rw-r--r--", b"-rwxr-xr-x", b"lrwxrwxrwx"])
            out += perms + b" %2d user group %8d %s %2d %02d:%02d " % (
                1 + rng.below(9), rng.below(10**7), rng.pick(MONTHS).encode(),
                1 + rng.below(28), rng.below(24), rng.below(60))
            out += ESC + b"[" + rng.pick(COLOURS) + b"m" + rng.pick(NAMES).encode() + ESC + b"[0m\r\n"
        else:
            # grep --color style: file name, line number, coloured matches
            out += ESC + b"[35m" + rng.pick(NAMES).encode() + ESC + b"[m" + ESC + b"[36m:" + ESC + b"[m"
            out += ESC + b"[32m%d" % rng.below(5000) + ESC + b"[m" + ESC + b"[36m:" + ESC + b"[m"
            for _ in range(3 + rng.below(6)):
                word = rng.pick(WORDS).encode()
                if rng.below(4) == 0:
                    out += ESC + b"[01;31m" + ESC + b"[K" + word + ESC + b"[m" + ESC + b"[K "
                else:
                    out += word + b" "
            out += b"\r\n"
    return bytes(out[:size])


def fullscreen_workload(size, rng, rows, cols):
    out = bytearray(ESC + b"[?47h" + ESC + b"[H" + ESC + b"[2J")

    def cup(r, c):
        return ESC + b"[%d;%dH" % (r, c)

    while len(out) < size:
        action = rng.below(10)
        if action < 4:
            # Rewrite a few lines of text at addressed positions.
            for _ in range(1 + rng.below(4)):
                r = 2 + rng.below(rows - 3)
                out += cup(r, 1) + ESC + b"[K"
                n = rng.below(cols - 10)
                text = " ".join(rng.pick(WORDS) for _ in range(1 + n // 6)).encode()[:n]
                out += text
        elif action < 6:
            # Scroll a region (a pager or an editor's viewport), then fill the new line.
            top = 2 + rng.below(rows // 3)
            bottom = rows - 1 - rng.below(rows // 3)
            out += ESC + b"[%d;%dr" % (top, bottom)
            if rng.below(2):
                out += cup(bottom, 1) + b"\n" + ESC + b"[1m%d" % rng.below(1000) + ESC + b"[m "
            else:
                out += cup(top, 1) + ESC + b"M" + ESC + b"[7m~" + ESC + b"[m"
            out += " ".join(rng.pick(WORDS) for _ in range(cols // 8)).encode()[:cols - 6]
            out += ESC + b"[r"
        elif action < 8:
            # Insert or delete lines at the cursor.
            out += cup(2 + rng.below(rows - 3), 1)
            out += ESC + b"[%d%s" % (1 + rng.below(3), rng.pick([b"L", b"M"]))
        elif action < 9:
            # Status line with attributes and a clock.
            out += cup(rows, 1) + ESC + b"[7m" + b" %s  line %d  col %d " % (
                rng.pick(NAMES).encode(), rng.below(9999), rng.below(cols))
            out += ESC + b"[K" + ESC + b"[m"
            out += cup(1, cols - 8) + ESC + b"[1;33m%02d:%02d:%02d" % (
                rng.below(24), rng.below(60), rng.below(60)) + ESC + b"[m"
        else:
            # Edit inside a line: insert and delete characters.
            out += cup(2 + rng.below(rows - 3), 1 + rng.below(cols // 2))
            out += ESC + b"[%dP" % (1 + rng.below(4)) + ESC + b"[2@" + b"xy"
    return bytes(out[:size])


# Cyrillic letters in KOI8-R: 0xC0-0xDF small, 0xE0-0xFF capital.
KOI8_SMALL = bytes(range(0xC0, 0xE0))


def koi8_workload(size, rng):
    out = bytearray()
    while len(out) < size:
        length = 20 + rng.below(90)
        line = bytearray()
        while len(line) < length:
            word = bytearray(rng.pick(KOI8_SMALL) for _ in range(2 + rng.below(8)))
            if rng.below(8) == 0:
                word[0] += 0x20
            line += word + rng.pick([b" ", b" ", b" ", b", ", b". "])
        out += bytes(line) + b"\r\n"
    return bytes(out[:size])


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    folder = sys.argv[1]
    size = int(float(sys.argv[2]) * 1024 * 1024) if len(sys.argv) > 2 else 2 * 1024 * 1024
    os.makedirs(folder, exist_ok=True)
    workloads = {
        "text.bin": text_workload(size, Lcg(1)),
        "listing.bin": listing_workload(size, Lcg(2)),
        "fullscreen-80x24.bin": fullscreen_workload(size, Lcg(3), 24, 80),
        "fullscreen-200x60.bin": fullscreen_workload(size, Lcg(3), 60, 200),
        "koi8.bin": koi8_workload(size, Lcg(4)),
    }
    for name, data in workloads.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
