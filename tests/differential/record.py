#!/usr/bin/env python3
"""Records the bytes real programs write to an xterm, for the differential
terminal test (tests/unit/terminal/differential_vterm_test.cpp).

Each program runs on a pseudo-terminal of a fixed size with TERM=xterm and a
UTF-8 locale; the script types a few keys, waiting each time until the
program has been quiet for a moment, and keeps everything the program wrote.
The recordings are committed; run this again only to make new ones:

    python3 tests/differential/record.py [NAME...]

Needs dialog, htop, less and vim (Debian packages of those names).
"""

import fcntl
import os
import pty
import select
import signal
import struct
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "recordings")

SAMPLE = """Differential sample
===================

Plain ASCII text, a second line, and a longer line that runs on for a while
so that wrapping and cursor movement have something to work on in the pager.
\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440: Cyrillic in UTF-8.
Box drawing: \u250c\u2500\u2500\u2510 \u2502  \u2502 \u2514\u2500\u2500\u2518
Greek \u03b1\u03b2\u03b3, accents caf\u00e9, wide \u4e2d\u6587.
""" + "".join("line %02d of the sample file with some words in it\n" % i for i in range(1, 61))

# name: (command, columns, rows, keys typed one item at a time)
PROGRAMS = {
    "vim-80x24": (["vim", "-u", "NONE", "-N", "-i", "NONE", "+syntax on", "+set number", "{sample}"], 80, 24,
                  ["G", "10k", "dd", "o\u0416\u0443\u043a new line\x1b", ":set list\r"]),
    "vim-132x40": (["vim", "-u", "NONE", "-N", "-i", "NONE", "+set hlsearch", "{sample}"], 132, 40,
                   ["/line\r", "n", "\x04"]),
    "less-80x24": (["less", "-R", "{sample}"], 80, 24, [" ", "/words\r", "b"]),
    "htop-80x24": (["htop", "-d", "100", "-F", "htop"], 80, 24, ["\x1b[B", "\x1b[B"]),
    "dialog-80x24": (["dialog", "--title", "Recording", "--menu", "Choose one:", "15", "50", "4",
                      "1", "First", "2", "Second", "3", "Third \u0422\u0440\u0438"], 80, 24, ["\x1b[B", "\x1b[B"]),
    "dialog-checklist-80x24": (["dialog", "--colors", "--checklist", "\\Z1Pick\\Zn some:", "12", "40", "3",
                                "a", "Alpha", "on", "b", "Beta", "off", "c", "Gamma", "off"], 80, 24, [" ", "\x1b[B", " "]),
}


# Edge sequences written by hand, kept as a recording like the programs'.
CRAFTED = {
    "crafted-80x24": (
        "\x1b[?1049h\x1b[H\x1b[2J"
        "REP: ab\x1b[3b|\r\n"
        "zeros: \x1b[0Cx\x1b[0Dy\x1b[3;20H\x1b[0Az\x1b[0Bw\r\n"
        "\x1b[5;1HICH/DCH/ECH 0: abcdef\x1b[4D\x1b[0@\x1b[0P\x1b[0X\r\n"
        "strings: \x1bP1$r0m\x1b\\\x1bPq#0;2;0;0;0\x1b\\gone\r\n"  # (libvterm prints SOS, PM and APC)
        "unknown: \x1b[>c\x1b[1 q\x1b[>4;1m\x1b[=5u\x1b[?1$p.\r\n"
        "colours: \x1b[38;5;196mred\x1b[38;5;46m green\x1b[48;5;21m blue\x1b[m "
        "\x1b[38;2;0;205;205mcyan\x1b[38:2::255:255:0m yellow\x1b[m \x1b[91mbright\x1b[101m bg\x1b[m\r\n"
        "\x1b[44mbce\x1b[K\x1b[m\r\n"
        "controls in CSI: abc\x1b[\x082Dx\x1b[1\x0d\x0aCy\r\n"
        "\x1b[15;1Hcbt\x1b[25G\x1b[2Zt\x1b[16;1Ha\r\nb\r\nc\x1b[16;18r\x1b[S\x1b[T\x1b[T\x1b[r"
        "\x1b[20;1H\u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d\u6587 \u2500\u2502\u250c \xe9"
        "\x1b[21;1H\x1b(0lqqk\x1b(B \x1b[?25l\x1b[?25h"
        "\x1b[22;5r\x1b[5;5H\x1b[?6h+\x1b[?6l-\x1b[r"
        "\x1b[23;1Hend"
    ).encode("utf-8"),
}


def read_until_quiet(fd, out, quiet=0.6, limit=8.0):
    end = time.time() + limit
    last = time.time()
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return False
            if not data:
                return False
            out.extend(data)
            last = time.time()
        elif time.time() - last > quiet:
            return True
    return True


def record(name, sample_path):
    if name in CRAFTED:
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(CRAFTED[name])
        print("%s: %d bytes" % (name, len(CRAFTED[name])))
        return
    command, cols, rows, keys = PROGRAMS[name]
    command = [sample_path if a == "{sample}" else a for a in command]
    pid, fd = pty.fork()
    if pid == 0:
        env = {"TERM": "xterm", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "HOME": tempfile.gettempdir(),
               "PATH": "/usr/bin:/bin", "COLUMNS": str(cols), "LINES": str(rows)}
        os.execvpe(command[0], command, env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    out = bytearray()
    read_until_quiet(fd, out, quiet=1.0)
    for k in keys:
        os.write(fd, k.encode("utf-8"))
        read_until_quiet(fd, out)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)
    with open(os.path.join(OUT, name + ".bin"), "wb") as f:
        f.write(out)
    print("%s: %d bytes" % (name, len(out)))


def main():
    names = sys.argv[1:] or list(PROGRAMS) + list(CRAFTED)
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        sample = os.path.join(tmp, "sample.txt")
        with open(sample, "w", encoding="utf-8") as f:
            f.write(SAMPLE)
        for name in names:
            record(name, sample)


if __name__ == "__main__":
    main()
