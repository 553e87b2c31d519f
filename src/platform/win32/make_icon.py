#!/usr/bin/env python3
"""Writes dovrel.ico (16x16 and 32x32, 32-bit): a prompt on a blue console.

Run from this folder when the icon should change; the .ico is kept in the tree.
"""
import struct

BLUE = (0x80, 0x20, 0x00, 0xFF)      # BGRA
FRAME = (0xC0, 0xC0, 0xC0, 0xFF)
CYAN = (0xFF, 0xFF, 0x55, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, n):
    """Colour of pixel (x, y), y from the top, in an n x n icon."""
    s = n / 32.0
    u, v = x / s, y / s
    if u < 1 or v < 1 or u >= 31 or v >= 31:
        return CLEAR
    if u < 3 or v < 3 or u >= 29 or v >= 29:
        return FRAME
    # '>' from (7,9) to (15,16) to (7,23), three units thick.
    if 7 <= u < 16 and 9 <= v < 24:
        d = abs(v - 16.5)
        if abs((u - 7) - (7.5 - d)) < 2.2:
            return CYAN
    if 17 <= u < 25 and 20 <= v < 23:
        return CYAN
    return BLUE


def image(n):
    rows = []
    for y in reversed(range(n)):  # bottom-up
        rows.append(b"".join(struct.pack("4B", *pixel(x, y, n)) for x in range(n)))
    xor = b"".join(rows)
    mask_row = ((n + 31) // 32) * 4
    mask = b"\0" * (mask_row * n)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def main():
    sizes = [16, 32]
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open("dovrel.ico", "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
