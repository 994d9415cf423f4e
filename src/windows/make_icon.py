#!/usr/bin/env python3
"""Draws recolor.ico: a red disc on the left, an arrow, the same disc in blue
on the right, at 16, 32 and 48 pixels, as 32-bit images in one icon file.

usage: make_icon.py > recolor.ico
"""
import struct
import sys

SIZES = (16, 32, 48)


def color_at(x, y, n):
    """RGBA of pixel (x, y) in an n-by-n icon, sampled at its centre."""
    u, v = (x + 0.5) / n, (y + 0.5) / n
    for cx, rgb in ((0.2, (220, 40, 40)), (0.8, (40, 80, 220))):
        if (u - cx) ** 2 + (v - 0.5) ** 2 <= 0.18 ** 2:
            return rgb + (255,)
    # The arrow between the discs: a shaft, then a head pointing right.
    shaft = 0.39 <= u < 0.5 and abs(v - 0.5) <= 0.06
    head = 0.5 <= u <= 0.62 and abs(v - 0.5) <= (0.62 - u) * 1.6
    if shaft or head:
        return (40, 40, 40, 255)
    return (0, 0, 0, 0)


def image(n):
    """A DIB: header, bottom-up BGRA rows, then the AND mask (all opaque)."""
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b""
    for y in reversed(range(n)):
        for x in range(n):
            r, g, b, a = color_at(x, y, n)
            rows += bytes((b, g, r, a))
    mask_row = ((n + 31) // 32) * 4
    return header + rows + b"\0" * (mask_row * n)


def main():
    images = [image(n) for n in SIZES]
    out = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for n, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    sys.stdout.buffer.write(out + b"".join(images))


if __name__ == "__main__":
    main()
