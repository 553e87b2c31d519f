#!/usr/bin/python3
"""The sending side of a download (what `scp -f` does) gone hostile: after
the client's first zero byte it sends one bad control line instead of the
file asked for, then, if that line is answered with a zero byte, five bytes
of data and its own zero byte. Run by the peer server in place of
`scp -f` for its --hostile scp-* modes.

    scp_hostile.py MODE PATH"""

import os
import sys

LINES = {
    "scp-dotdot": b"C0644 5 ../evil\n",
    "scp-absolute": b"C0644 5 /etc/x\n",
    "scp-folder": b"D0755 0 %s\n",
    "scp-other-name": b"C0644 5 other\n",
    "scp-huge-size": b"C0644 12345678901234567890 %s\n",
}


def main():
    mode, path = sys.argv[1], sys.argv[2]
    name = os.path.basename(path.rstrip("/")).encode()
    line = LINES[mode].replace(b"%s", name)
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    if stdin.read(1) != b"\0":
        return 1
    stdout.write(line)
    stdout.flush()
    if stdin.read(1) != b"\0":
        return 1
    if line.startswith(b"D"):
        line = b"C0644 5 evil\n"
        stdout.write(line)
        stdout.flush()
        if stdin.read(1) != b"\0":
            return 1
    stdout.write(b"hello\0")
    stdout.flush()
    stdin.read(1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
