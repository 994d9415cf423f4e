#!/usr/bin/env python3
"""Draws examples/sample.ppm: three flat stripes (red, green, blue) behind a
white disc with a soft orange edge, so both exact and tolerant matching show.

usage: make_sample.py > sample.ppm
"""
import math
import sys

WIDTH, HEIGHT = 96, 64


def pixel(x, y):
    distance = math.hypot(x - WIDTH / 2, y - HEIGHT / 2)
    if distance < 14:
        return (255, 255, 255)
    if distance < 20:
        shade = int((distance - 14) * 6)  # near orange, never exactly it
        return (255, 165 - shade, shade)
    stripes = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
    return stripes[min(x * 3 // WIDTH, 2)]


def main():
    out = sys.stdout.buffer
    out.write(b"P6\n# recolor sample: stripes and a disc\n%d %d\n255\n" % (WIDTH, HEIGHT))
    for y in range(HEIGHT):
        out.write(bytes(v for x in range(WIDTH) for v in pixel(x, y)))


if __name__ == "__main__":
    main()
