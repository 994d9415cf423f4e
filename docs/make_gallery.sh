#!/usr/bin/env bash
# Makes the README's gallery: runs the real program on the sample images
# (examples/examples.sh) and writes inputs and results as PNG in
# docs/gallery/, with a plain PNG writer (Python's zlib), and a close-up of
# the logo's edge, hard beside soft.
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

# The logo's left edge, 40 pixels square, six times as large: hard, a gap, soft.
side, scale, gap = 40, 6, 10
crops = []
for name in ("logo-hard", "logo-soft"):
    width, _, rgb = read_ppm(source / (name + ".ppm"))
    crops.append([rgb[((60 + y) * width + 20) * 3:((60 + y) * width + 20 + side) * 3]
                  for y in range(side)])
out_width = 2 * side * scale + gap
picture = bytearray(b"\xff" * out_width * side * scale * 3)
for k, crop in enumerate(crops):
    for y in range(side * scale):
        row = b"".join(crop[y // scale][x * 3:x * 3 + 3] * scale for x in range(side))
        at = (y * out_width + k * (side * scale + gap)) * 3
        picture[at:at + len(row)] = row
write_png(target / "logo-edges.png", out_width, side * scale, bytes(picture))
PY
