#!/usr/bin/env bash
# Makes the README's gallery: runs the real program on the sample images
# (examples/examples.sh) and writes inputs and results as PNG in
# docs/gallery/, with a plain PNG writer (Python's zlib), and a close-up of
# the logo's edge, hard beside soft. Keyed results (PAM with alpha) are
# shown over a checkerboard, so that what is transparent can be seen.
#
# usage: docs/make_gallery.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" --target recolor >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/examples/examples.sh" "$root/build/recolor" "$work" >/dev/null
cp "$root"/examples/*.ppm "$work/"

mkdir -p "$root/docs/gallery"
python3 - "$work" "$root/docs/gallery" <<'PY'
import pathlib, struct, sys, zlib
source, target = map(pathlib.Path, sys.argv[1:])

def read_ppm(path):  # raw, 8-bit, as the program and the scripts write them
    data = path.read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]

def write_png(path, width, height, rgb):
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    path.write_bytes(b"\x89PNG\r\n\x1a\n"
                     + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    print(path)

for ppm in sorted(source.glob("*.ppm")):
    write_png(target / (ppm.stem + ".png"), *read_ppm(ppm))

def read_pam(path):  # RGB_ALPHA at maxval 255, as the program writes it
    data = path.read_bytes()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2])
    return int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), data[end:]

def over_checkerboard(width, height, rgba, square=8):
    out = bytearray()
    for i in range(width * height):
        x, y = i % width, i // width
        ground = 0x99 if (x // square + y // square) % 2 else 0x66
        r, g, b, a = rgba[4 * i:4 * i + 4]
        out += bytes((c * a + ground * (255 - a) + 127) // 255 for c in (r, g, b))
    return bytes(out)

keyed = {}
for pam in sorted(source.glob("*.pam")):
    width, height, rgba = read_pam(pam)
    keyed[pam.stem] = (width, over_checkerboard(width, height, rgba))
    write_png(target / (pam.stem + ".png"), width, height, keyed[pam.stem][1])

# The logo's left edge, 40 pixels square, six times as large: hard, a gap,
# soft; recoloured, and keyed.
side, scale, gap = 40, 6, 10
def close_up(pictures, png):
    crops = [[rgb[((60 + y) * width + 20) * 3:((60 + y) * width + 20 + side) * 3]
              for y in range(side)] for width, rgb in pictures]
    out_width = 2 * side * scale + gap
    picture = bytearray(b"\xff" * out_width * side * scale * 3)
    for k, crop in enumerate(crops):
        for y in range(side * scale):
            row = b"".join(crop[y // scale][x * 3:x * 3 + 3] * scale for x in range(side))
            at = (y * out_width + k * (side * scale + gap)) * 3
            picture[at:at + len(row)] = row
    write_png(target / png, out_width, side * scale, bytes(picture))

close_up([read_ppm(source / (name + ".ppm"))[::2] for name in ("logo-hard", "logo-soft")],
         "logo-edges.png")
close_up([keyed["logo-keyed-hard"], keyed["logo-keyed-soft"]], "logo-keyed-edges.png")
PY
