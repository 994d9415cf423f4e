#!/usr/bin/env python3
"""Draws two images of our own for soft matching:
logo.ppm, a red ring and bar on white with smooth (anti-aliased) edges, as a
drawing program leaves them; sphere.ppm, a red ball lit from the upper left,
shaded from bright to dark, on a pale floor.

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


def logo(x, y):
    # Coverage of the shape by 4 x 4 samples in the pixel: the edge's blend.
    red, white = (220, 30, 40), (255, 255, 255)
    inside = 0
    for i in range(4):
        for j in range(4):
            u, v = x + (i + 0.5) / 4 - SIZE / 2, y + (j + 0.5) / 4 - SIZE / 2
            r = math.hypot(u, v)
            ring = 42 <= r <= 62
            bar = abs(u - v) <= 9 and r <= 62
            inside += ring or bar
    w = inside / 16
    return tuple(clamp(a * w + b * (1 - w)) for a, b in zip(red, white))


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
    write(folder / "sphere.ppm", sphere)


if __name__ == "__main__":
    main()
