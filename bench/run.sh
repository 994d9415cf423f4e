#!/usr/bin/env bash
# Times the whole program against `cat` and a plain byte loop on generated
# images, in one run, and prints a table of medians, ratios and peak memory.
#
# usage: bench/run.sh [RUNS]      (default 5; images are kept in $BENCH_DIR)
set -euo pipefail

runs=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
images=${BENCH_DIR:-/tmp/recolor-bench}

command -v hyperfine >/dev/null || { apt-get update && apt-get install -y --no-install-recommends hyperfine; }
[ -x /usr/bin/time ] || { apt-get update && apt-get install -y --no-install-recommends time; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
recolor=$build/recolor make=$build/bench/make_image loop=$build/bench/byte_loop

mkdir -p "$images"
make_once() {  # NAME ARGS...
    local name=$1; shift
    [ -s "$images/$name" ] || "$make" "$@" > "$images/$name"
}
make_once photo12.ppm photo 4000 3000
make_once photo12-16.ppm photo 4000 3000 65535
make_once photo100.ppm photo 11547 8660
make_once flat12.ppm flat 4000 3000
make_once tall.ppm photo 64 2000000
make_once plain.ppm plain 2000 1500

# 256 pairs spread over the colour cube.
pairs=()
for i in $(seq 0 255); do
    pairs+=("$(printf 'rgb:%02x/%02x/%02x' $(( (i * 37) % 256 )) $(( (i * 91) % 256 )) $(( (i * 53) % 256 )) )" black)
done

results=$(mktemp)
trap 'rm -f "$results"' EXIT
median() {  # NAME COMMAND: runs it and records the median in seconds
    local json
    json=$(mktemp)
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" "$2" >/dev/null 2>&1
    python3 -c "import json,sys; print(sys.argv[1], json.load(open(sys.argv[2]))['results'][0]['median'])" \
        "$1" "$json" >> "$results"
    rm -f "$json"
}

median cat100 "cat $images/photo100.ppm > /dev/null"
median loop100 "$loop 255 0 0 0 0 255 < $images/photo100.ppm > /dev/null"
median exact100 "$recolor red blue $images/photo100.ppm > /dev/null"
median exact12 "$recolor red blue $images/photo12.ppm > /dev/null"
median close256 "$recolor -closeness 10 ${pairs[*]} $images/photo12.ppm > /dev/null"
median exact256 "$recolor ${pairs[*]} $images/photo12.ppm > /dev/null"
median exact12w "$recolor red blue $images/photo12-16.ppm > /dev/null"
median flat12 "$recolor -closeness 10 red blue white black $images/flat12.ppm > /dev/null"
median plain "$recolor red blue $images/plain.ppm > /dev/null"

peak() {  # COMMAND: peak resident memory of recolor in KiB
    bash -c "$1" 2>&1 >/dev/null | tail -1
}
tall_kib=$(peak "/usr/bin/time -f %M $recolor red blue < $images/tall.ppm")
square_kib=$(peak "$make photo 20000 20000 | /usr/bin/time -f %M $recolor red blue")
plain_bytes=$(stat -c %s "$images/plain.ppm")

python3 - "$results" "$tall_kib" "$square_kib" "$plain_bytes" <<'PY'
import sys
t = dict(line.split() for line in open(sys.argv[1]))
t = {k: float(v) for k, v in t.items()}
tall, square, plain_bytes = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
px12, px100 = 4000 * 3000, 11547 * 8660
per = lambda k, px: t[k] / px
rows = [
    ("1 pair exact, 100 MP, vs byte loop", t["exact100"], t["exact100"] / t["loop100"], "<= 1"),
    ("1 pair exact, 100 MP, vs cat", t["exact100"], t["exact100"] / t["cat100"], "<= 4"),
    ("256 pairs closeness 10, 12 MP, per pixel vs target 1",
     t["close256"], per("close256", px12) / per("exact100", px100), "<= 4"),
    ("256 exact pairs, 12 MP, per pixel vs target 1",
     t["exact256"], per("exact256", px12) / per("exact100", px100), "<= 2"),
    ("16-bit, 12 MP, per pixel vs 8-bit 12 MP", t["exact12w"], t["exact12w"] / t["exact12"], "<= 2"),
    ("flat drawing, 2 pairs closeness 10, 12 MP, vs 8-bit exact", t["flat12"], t["flat12"] / t["exact12"], "-"),
]
print(f"{'job':58} {'median s':>9} {'ratio':>7}  target")
for name, seconds, ratio, target in rows:
    print(f"{name:58} {seconds:9.3f} {ratio:7.2f}  {target}")
print(f"{'plain (P3) input, MB/s of text':58} {t['plain']:9.3f} {plain_bytes / t['plain'] / 1e6:7.0f}  >= 150")
two_rows = lambda w: 2 * w * 12 / 1024
print(f"{'peak memory 64 x 2,000,000, MiB beyond two rows':58} {tall / 1024:9.1f} {(tall - two_rows(64)) / 1024:7.1f}  <= 8")
print(f"{'peak memory 20000 x 20000, MiB beyond two rows':58} {square / 1024:9.1f} {(square - two_rows(20000)) / 1024:7.1f}  <= 8")
print(f"references: cat {t['cat100']:.3f} s, byte loop {t['loop100']:.3f} s (100 MP, 8-bit); medians of runs each")
PY
