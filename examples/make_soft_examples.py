#!/usr/bin/env python3
"""Draws three images of our own for soft matching:
logo.ppm, a red ring and bar on white with smooth (anti-aliased) edges, as a
drawing program leaves them; badge.ppm, the same with a yellow disc and a
dark frame, colours nearer to the red than the white is; sphere.ppm, a red
ball lit from the upper left, shaded from bright to dark, on a pale floor.

usage: make_soft_examples.py FOLDER
"""
import math
import pathlib
import sys

SIZE = 160


def write(path, pixel):
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (SIZE, SIZE))
        out.write(bytes(v for y in range(SIZE) for x in range(SIZE) for v in pixel(x, y)))


def clamp(v):
    return max(0, min(255, int(round(v))))


def covered(x, y, inside):
    # The share of 4 x 4 samples in the pixel that the shape covers: the
    # edge's blend.
    hits = 0
    for i in range(4):
        for j in range(4):
            hits += inside(x + (i + 0.5) / 4 - SIZE / 2, y + (j + 0.5) / 4 - SIZE / 2)
    return hits / 16


def blend(top, bottom, w):
    return tuple(a * w + b * (1 - w) for a, b in zip(top, bottom))


def ring_and_bar(u, v):
    r = math.hypot(u, v)
    return 42 <= r <= 62 or (abs(u - v) <= 9 and r <= 62)


def logo(x, y):
    red, white = (220, 30, 40), (255, 255, 255)
    return tuple(clamp(c) for c in blend(red, white, covered(x, y, ring_and_bar)))


def badge(x, y):
    red, white, yellow, frame = (220, 30, 40), (255, 255, 255), (245, 200, 40), (40, 40, 60)
    colour = blend(red, white, covered(x, y, ring_and_bar))
    colour = blend(yellow, colour, covered(x, y, lambda u, v: math.hypot(u - 55, v + 55) <= 16))
    colour = blend(frame, colour, covered(x, y, lambda u, v: 72 <= max(abs(u), abs(v)) <= 77))
    return tuple(clamp(c) for c in colour)


def sphere(x, y):
    u, v = (x - 80) / 58, (y - 76) / 58
    if u * u + v * v >= 1:  # a pale floor, darker under the ball
        shadow = max(0.0, 1 - math.hypot(x - 92, (y - 140) * 3) / 60)
        g = 228 - 40 * shadow
        return (clamp(g - 4), clamp(g), clamp(g + 8))
    z = math.sqrt(1 - u * u - v * v)
    light = max(0.0, -0.5 * u - 0.6 * v + 0.62 * z)  # from the upper left
    shade = 0.25 + 0.75 * light
    gloss = max(0.0, light - 0.9) * 6
    return tuple(clamp(c * shade + 255 * gloss * 0.4) for c in (200, 50, 40))


def main():
    folder = pathlib.Path(sys.argv[1])
    write(folder / "logo.ppm", logo)
    write(folder / "badge.ppm", badge)
    write(folder / "sphere.ppm", sphere)


if __name__ == "__main__":
    main()
