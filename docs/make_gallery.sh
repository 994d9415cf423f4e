#!/usr/bin/env bash
# Makes the README's gallery: runs the real program on the sample images
# (examples/examples.sh) and converts inputs and results to PNG in
# docs/gallery/. Uses Debian's python3-pil for the conversion only.
#
# usage: docs/make_gallery.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
if ! "$python" -c 'import PIL' 2>/dev/null; then
    apt-get update
    apt-get install -y --no-install-recommends python3-pil
fi

cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" --target recolor >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/examples/examples.sh" "$root/build/recolor" "$work" >/dev/null
cp "$root/examples/landscape.ppm" "$root/examples/sample.ppm" "$work/"

mkdir -p "$root/docs/gallery"
"$python" - "$work" "$root/docs/gallery" <<'PY'
import pathlib, sys
from PIL import Image
source, target = map(pathlib.Path, sys.argv[1:])
for ppm in sorted(source.glob("*.ppm")):
    Image.open(ppm).save(target / (ppm.stem + ".png"), optimize=True)
    print(target / (ppm.stem + ".png"))
PY
