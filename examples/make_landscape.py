#!/usr/bin/env python3
"""Draws examples/landscape.ppm, a small photo-like scene of our own: a sky
that fades from deep to pale blue, a red sun with a soft edge, green hills
and a little noise everywhere, as a camera would leave.

usage: make_landscape.py > landscape.ppm
"""
import math
import random
import sys

WIDTH, HEIGHT = 240, 150


def clamp(v):
    return max(0, min(255, int(round(v))))


def pixel(x, y, rng):
    hill = 100 + 14 * math.sin(x / 23.0) + 8 * math.sin(x / 9.0 + 1)
    if y > hill:  # hills, darker further down
        depth = (y - hill) / (HEIGHT - hill + 1)
        r, g, b = 40 + 30 * depth, 150 - 60 * depth, 50
    else:
        t = y / hill  # sky: deep blue at the top, pale near the horizon
        r, g, b = 40 + 150 * t, 90 + 130 * t, 200 + 45 * t
        d = math.hypot(x - 170, y - 45)
        if d < 22:  # the sun, a red that fades into the sky at its edge
            w = min(1.0, (22 - d) / 6)
            r, g, b = r + (230 - r) * w, g + (40 - g) * w, b + (30 - b) * w
    n = rng.randint(-6, 6)
    return clamp(r + n), clamp(g + n), clamp(b + n)


def main():
    rng = random.Random(7)
    out = sys.stdout.buffer
    out.write(b"P6\n# recolor example: a generated landscape\n%d %d\n255\n" % (WIDTH, HEIGHT))
    for y in range(HEIGHT):
        out.write(bytes(v for x in range(WIDTH) for v in pixel(x, y, rng)))


if __name__ == "__main__":
    main()
