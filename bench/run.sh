#!/usr/bin/env bash
# Times the whole program against `cat` and a plain byte loop on generated
# images, in one run, and prints a table of medians, ratios and peak memory.
# With BENCH_BASELINE set to another build's recolor, every case is timed
# with it too, and both builds' outputs are compared byte for byte.
#
# usage: [BENCH_BASELINE=path/to/recolor] bench/run.sh [RUNS]
#        (default 10 runs a case, in 5 rounds; images are kept in $BENCH_DIR)
# BENCH_CMAKE_ARGS are passed to the build's configuration, in its own
# BENCH_BUILD_DIR: -DRECOLOR_BASELINE_ONLY=ON times what processors without
# AVX2 (ARM64 among them) run.
set -euo pipefail

runs=${1:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
images=${BENCH_DIR:-/tmp/recolor-bench}
baseline=${BENCH_BASELINE:-}

command -v hyperfine >/dev/null || { apt-get update && apt-get install -y --no-install-recommends hyperfine; }
[ -x /usr/bin/time ] || { apt-get update && apt-get install -y --no-install-recommends time; }

# shellcheck disable=SC2086  # the arguments are words to split
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF ${BENCH_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j2 >/dev/null
recolor=$build/recolor make=$build/bench/make_image loop=$build/bench/byte_loop

mkdir -p "$images"
make_once() {  # NAME ARGS...
    local name=$1; shift
    [ -s "$images/$name" ] || "$make" "$@" > "$images/$name"
}
make_once photo12.ppm photo 4000 3000
make_once photo12-16.ppm photo 4000 3000 65535
make_once photo12-10.ppm photo 4000 3000 1023
make_once noise12.ppm noise 4000 3000
make_once photo100.ppm photo 11547 8660
make_once flat12.ppm flat 4000 3000
make_once noise3.ppm noise 2000 1500
make_once tall.ppm photo 64 2000000
make_once plain.ppm plain 2000 1500
make_once alpha12.pam alpha 4000 3000
make_once frames500.ppm photo 1920 1080 255 500
make_once stacked500.ppm photo 1920 1080 255 500 stacked

# 256 pairs spread over the colour cube; the photograph's 256 most frequent
# colours; its own 256-colour median-cut palette; 256 random colours for the
# noise.
spread=() frequent=() random=() palette=()
for i in $(seq 0 255); do
    spread+=("$(printf 'rgb:%02x/%02x/%02x' $(( (i * 37) % 256 )) $(( (i * 91) % 256 )) $(( (i * 53) % 256 )) )" black)
    random+=("$(printf 'rgb:%02x/%02x/%02x' $(( (i * 2654435761 >> 8) % 256 )) $(( (i * 40503 + 7) * 97 % 256 )) $(( (i * i * 13 + i * 7 + 3) % 256 )) )" white)
done
# The first 16 of the spread colours keyed to transparency.
keyed=()
for i in $(seq 0 2 30); do keyed+=("${spread[i]}" none); done
for color in $("$build/bench/frequent_colors" 256 < "$images/photo12.ppm"); do
    frequent+=("$color" black)
done
for color in $("$build/bench/palette_colors" 256 < "$images/photo12.ppm"); do
    palette+=("$color" black)
done

# name | command, with RECOLOR standing for the build being timed
cases=(
    "exact100|RECOLOR red blue $images/photo100.ppm > /dev/null"
    "pipe100|RECOLOR red blue $images/photo100.ppm | cat > /dev/null"
    "exact256|RECOLOR ${frequent[*]} $images/photo12.ppm > /dev/null"
    "close256|RECOLOR -closeness 10 ${spread[*]} $images/photo12.ppm > /dev/null"
    "exact12|RECOLOR red blue $images/photo12.ppm > /dev/null"
    "exact12w|RECOLOR red blue $images/photo12-16.ppm > /dev/null"
    "noise1|RECOLOR -closeness 1 ${random[*]} $images/noise3.ppm > /dev/null"
    "noise5|RECOLOR -closeness 5 ${random[*]} $images/noise3.ppm > /dev/null"
    "tall|RECOLOR red blue $images/tall.ppm > /dev/null"
    "flat12|RECOLOR -closeness 10 red blue white black $images/flat12.ppm > /dev/null"
    "flat16|RECOLOR -closeness 10 ${spread[*]:0:32} $images/flat12.ppm > /dev/null"
    "plain|RECOLOR red blue $images/plain.ppm > /dev/null"
    "stacked500|RECOLOR red blue $images/stacked500.ppm > /dev/null"
    "stacked500close|RECOLOR -closeness 10 ${spread[*]} $images/stacked500.ppm > /dev/null"
    "close10x1|RECOLOR -closeness 10 red blue $images/photo12.ppm > /dev/null"
    "close10x4|RECOLOR -closeness 10 ${spread[*]:0:8} $images/photo12.ppm > /dev/null"
    "close10x16|RECOLOR -closeness 10 ${spread[*]:0:32} $images/photo12.ppm > /dev/null"
    "palette10|RECOLOR -closeness 10 ${palette[*]} $images/photo12.ppm > /dev/null"
    "palette2|RECOLOR -closeness 2 ${palette[*]} $images/photo12.ppm > /dev/null"
    "close10x16w|RECOLOR -closeness 10 ${spread[*]:0:32} $images/photo12-16.ppm > /dev/null"
    "close256w|RECOLOR -closeness 10 ${spread[*]} $images/photo12-16.ppm > /dev/null"
    "close256m1023|RECOLOR -closeness 10 ${spread[*]} $images/photo12-10.ppm > /dev/null"
    "noise12close|RECOLOR -closeness 10 ${spread[*]} $images/noise12.ppm > /dev/null"
    "close5x16|RECOLOR -closeness 5 ${spread[*]:0:32} $images/photo12.ppm > /dev/null"
    "close5x256|RECOLOR -closeness 5 ${spread[*]} $images/photo12.ppm > /dev/null"
    "close25x1|RECOLOR -closeness 25 red blue $images/photo12.ppm > /dev/null"
    "close15x16|RECOLOR -closeness 15 ${spread[*]:0:32} $images/photo12.ppm > /dev/null"
    "close15x256|RECOLOR -closeness 15 ${spread[*]} $images/photo12.ppm > /dev/null"
)
# Cases of options that a baseline may not have: timed with this build only.
new_cases=(
    "frames500|RECOLOR -allimages red blue $images/frames500.ppm > /dev/null"
    "frames500pipe|RECOLOR -allimages red blue $images/frames500.ppm | cat > /dev/null"
    "frames500close|RECOLOR -allimages -closeness 10 ${spread[*]} $images/frames500.ppm > /dev/null"
    "alpha12|RECOLOR red blue $images/alpha12.pam > /dev/null"
    "soft1|RECOLOR -closeness 5 -soft 20 red blue $images/photo12.ppm > /dev/null"
    "soft16|RECOLOR -closeness 5 -soft 10 ${spread[*]:0:32} $images/photo12.ppm > /dev/null"
    "soft256|RECOLOR -closeness 5 -soft 10 ${spread[*]} $images/photo12.ppm > /dev/null"
    "soft16w|RECOLOR -closeness 5 -soft 10 ${spread[*]:0:32} $images/photo12-16.ppm > /dev/null"
    # Keying to transparency, beside the same jobs with opaque new colours:
    # from P6 (the keyed output has a byte more a pixel) and with alpha.
    "key1|RECOLOR -closeness 10 red none $images/photo12.ppm > /dev/null"
    "key16|RECOLOR -closeness 10 ${keyed[*]} $images/photo12.ppm > /dev/null"
    "softc10x1|RECOLOR -closeness 10 -soft 10 red blue $images/photo12.ppm > /dev/null"
    "keysoft1|RECOLOR -closeness 10 -soft 10 red none $images/photo12.ppm > /dev/null"
    "softc10x16|RECOLOR -closeness 10 -soft 10 ${spread[*]:0:32} $images/photo12.ppm > /dev/null"
    "keysoft16|RECOLOR -closeness 10 -soft 10 ${keyed[*]} $images/photo12.ppm > /dev/null"
    "alphac10x1|RECOLOR -closeness 10 red blue $images/alpha12.pam > /dev/null"
    "alphakey1|RECOLOR -closeness 10 red none $images/alpha12.pam > /dev/null"
    "alphac10x16|RECOLOR -closeness 10 ${spread[*]:0:32} $images/alpha12.pam > /dev/null"
    "alphakey16|RECOLOR -closeness 10 ${keyed[*]} $images/alpha12.pam > /dev/null"
    "alphasoft1|RECOLOR -closeness 10 -soft 10 red blue $images/alpha12.pam > /dev/null"
    "alphakeysoft1|RECOLOR -closeness 10 -soft 10 red none $images/alpha12.pam > /dev/null"
    "alphasoft16|RECOLOR -closeness 10 -soft 10 ${spread[*]:0:32} $images/alpha12.pam > /dev/null"
    "alphakeysoft16|RECOLOR -closeness 10 -soft 10 ${keyed[*]} $images/alpha12.pam > /dev/null"
    # Saying what matched, beside the same jobs without: pairs that all take
    # pixels, spread pairs of which many take none (whose nearest colours
    # are searched for), and one colour the photograph lacks.
    "verbose1|RECOLOR -verbose -closeness 10 red blue $images/photo12.ppm > /dev/null 2>&1"
    "verbose16|RECOLOR -verbose -closeness 10 ${spread[*]:0:32} $images/photo12.ppm > /dev/null 2>&1"
    "verbose256|RECOLOR -verbose -closeness 10 ${spread[*]} $images/photo12.ppm > /dev/null 2>&1"
    "absent|RECOLOR rgb:01/fe/03 blue $images/photo12.ppm > /dev/null"
    "verboseabsent|RECOLOR -verbose rgb:01/fe/03 blue $images/photo12.ppm > /dev/null 2>&1"
)
declare -A is_new
for entry in "${new_cases[@]}"; do is_new[${entry%%|*}]=1; done

results=$(mktemp)
trap 'rm -f "$results"' EXIT
time_runs() {  # NAME COMMAND: runs it, recording every run's seconds under NAME
    local json
    json=$(mktemp)
    hyperfine --style none --warmup 1 --runs "$1" --export-json "$json" "$3" >/dev/null 2>&1
    python3 -c "import json,sys; [print(sys.argv[1], t) for t in json.load(open(sys.argv[2]))['results'][0]['times']]" \
        "$2" "$json" >> "$results"
    rm -f "$json"
}

# The runs of each case are spread over five rounds, each case beside its
# references and its baseline in every round, so that a change in the
# machine's load touches them alike; medians are taken over all rounds.
rounds=5 per_round=$(( (runs + 4) / 5 ))
# Cases of one process run on one processor, BENCH_CPU (default 0): on a
# shared machine the processors can differ by a third in speed, and a ratio
# means something only when both its sides ran on the same one. Pipes keep
# both processors.
pin=""
command -v taskset >/dev/null && pin="taskset -c ${BENCH_CPU:-0} "
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); one-process cases on ${pin:-any processor}"
for round in $(seq "$rounds"); do
    time_runs "$per_round" cat100 "${pin}cat $images/photo100.ppm > /dev/null"
    time_runs "$per_round" catcat100 "cat $images/photo100.ppm | cat > /dev/null"
    time_runs "$per_round" loop100 "${pin}$loop 255 0 0 0 0 255 < $images/photo100.ppm > /dev/null"
    time_runs "$per_round" loop12 "${pin}$loop 255 0 0 0 0 255 < $images/photo12.ppm > /dev/null"
    time_runs "$per_round" loopnoise "${pin}$loop 255 0 0 0 0 255 < $images/noise3.ppm > /dev/null"
    time_runs "$per_round" loopnoise12 "${pin}$loop 255 0 0 0 0 255 < $images/noise12.ppm > /dev/null"
    time_runs "$per_round" looptall "${pin}$loop 255 0 0 0 0 255 < $images/tall.ppm > /dev/null"
    time_runs "$per_round" catcatframes "cat $images/frames500.ppm | cat > /dev/null"
    for entry in "${cases[@]}" "${new_cases[@]}"; do
        name=${entry%%|*} command=${entry#*|} prefix=$pin
        [[ $command != *"| cat"* ]] || prefix=""
        time_runs "$per_round" "$name" "${prefix}${command//RECOLOR/$recolor}"
        [ -z "$baseline" ] || [ -n "${is_new[$name]:-}" ] ||
            time_runs "$per_round" "before_$name" "${prefix}${command//RECOLOR/$baseline}"
    done
done
different=()
if [ -n "$baseline" ]; then
    for entry in "${cases[@]}"; do
        name=${entry%%|*} command=${entry#*|}
        plain_command=${command%%>*} plain_command=${plain_command%%|*}
        if ! cmp -s <(eval "${plain_command//RECOLOR/$recolor}") \
                    <(eval "${plain_command//RECOLOR/$baseline}"); then
            different+=("$name")
        fi
    done
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

peak() {  # COMMAND: peak resident memory of recolor in KiB
    bash -c "$1" 2>&1 >/dev/null | tail -1
}
tall_kib=$(peak "/usr/bin/time -f %M $recolor red blue < $images/tall.ppm")
joined_kib=$(peak "/usr/bin/time -f %M $recolor -closeness 10 ${spread[*]} < $images/tall.ppm")
square_kib=$(peak "$make photo 20000 20000 | /usr/bin/time -f %M $recolor red blue")
frames_kib=$(peak "$make photo 320 240 255 100000 | /usr/bin/time -f %M $recolor -allimages red blue")
plain_bytes=$(stat -c %s "$images/plain.ppm")

python3 - "$results" "$tall_kib" "$square_kib" "$plain_bytes" "${different[*]:-}" "$joined_kib" "$frames_kib" <<'PY'
import sys
import statistics
runs = {}
for line in open(sys.argv[1]):
    name, seconds = line.split()
    runs.setdefault(name, []).append(float(seconds))
t = {name: statistics.median(times) for name, times in runs.items()}
tall, square, plain_bytes, different = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
joined, frames = int(sys.argv[6]), int(sys.argv[7])
# name, case, reference, target
rows = [
    ("1 pair exact, 100 MP, vs byte loop", "exact100", "loop100", "<= 0.8"),
    ("1 pair exact, 100 MP, vs cat", "exact100", "cat100", "<= 2.0"),
    ("1 pair exact, 100 MP, into a pipe, vs cat | cat", "pipe100", "catcat100", "<= 1.3"),
    ("256 frequent colours exact, 12 MP, vs byte loop", "exact256", "loop12", "<= 1.2"),
    ("256 pairs closeness 10, 12 MP, vs byte loop", "close256", "loop12", "<= 3.0"),
    ("16-bit, 12 MP, vs 8-bit 12 MP", "exact12w", "exact12", "<= 2"),
    ("1 pair exact, 12 MP, vs byte loop", "exact12", "loop12", "-"),
    ("noise, 256 random pairs closeness 1, 3 MP, vs byte loop", "noise1", "loopnoise", "-"),
    ("noise, 256 random pairs closeness 5, 3 MP, vs byte loop", "noise5", "loopnoise", "-"),
    ("64 x 2,000,000, 1 pair exact, vs byte loop", "tall", "looptall", "-"),
    ("flat drawing, 2 pairs closeness 10, 12 MP, vs byte loop", "flat12", "loop12", "-"),
    ("flat drawing, 16 pairs closeness 10, 12 MP, vs byte loop", "flat16", "loop12", "-"),
    ("500 frames 1920 x 1080, 1 pair exact, vs one tall image", "frames500", "stacked500", "<= 1.05"),
    ("the same into a pipe, vs cat | cat", "frames500pipe", "catcatframes", "<= 1.3"),
    ("500 frames, 256 pairs closeness 10, vs one tall image", "frames500close", "stacked500close",
     "<= 1.2"),
    ("RGB_ALPHA (PAM), 12 MP, 1 pair exact, vs the same colours as P6", "alpha12", "exact12",
     "<= 1.5"),
    # Within a tolerance: few pairs, deep samples, a photograph's own palette.
    ("1 pair closeness 10, 12 MP, vs byte loop", "close10x1", "loop12", "<= 0.8"),
    ("4 pairs closeness 10, 12 MP, vs byte loop", "close10x4", "loop12", "<= 1.0"),
    ("16 pairs closeness 10, 12 MP, vs byte loop", "close10x16", "loop12", "<= 1.5"),
    ("its 256-colour palette, closeness 10, 12 MP, vs byte loop", "palette10", "loop12", "<= 2.5"),
    ("its 256-colour palette, closeness 2, 12 MP, vs byte loop", "palette2", "loop12", "<= 1.8"),
    ("16 pairs closeness 10, 16-bit, vs 8-bit", "close10x16w", "close10x16", "<= 1.5"),
    ("256 pairs closeness 10, 16-bit, vs 8-bit", "close256w", "close256", "<= 1.5"),
    ("256 pairs closeness 10, maxval 1023, vs 8-bit", "close256m1023", "close256", "<= 1.5"),
    ("noise, 256 pairs closeness 10, 12 MP, vs byte loop", "noise12close", "loopnoise12", "<= 6"),
    # Soft matching, against hard matching of the same reach, which must
    # find the same first pairs.
    ("1 pair closeness 5 soft 20, vs hard at closeness 25", "soft1", "close25x1", "<= 1.3"),
    ("16 pairs closeness 5 soft 10, vs hard at closeness 15", "soft16", "close15x16", "<= 1.3"),
    ("256 pairs closeness 5 soft 10, vs hard at closeness 15", "soft256", "close15x256",
     "<= 1.3"),
    ("16 pairs closeness 5 soft 10, 16-bit, vs 8-bit", "soft16w", "soft16", "<= 1.5"),
    # Keying, against the same job with opaque new colours.
    ("keyed, 1 pair closeness 10, P6 to PAM, vs to P6", "key1", "close10x1", "<= 1.4"),
    ("keyed, 16 pairs closeness 10, P6 to PAM, vs to P6", "key16", "close10x16", "<= 1.4"),
    ("keyed, 1 pair closeness 10 soft 10, P6 to PAM, vs to P6", "keysoft1", "softc10x1", "<= 1.4"),
    ("keyed, 16 pairs closeness 10 soft 10, P6 to PAM, vs to P6", "keysoft16", "softc10x16",
     "<= 1.4"),
    ("keyed, 1 pair closeness 10, with alpha, vs opaque", "alphakey1", "alphac10x1", "<= 1.2"),
    ("keyed, 16 pairs closeness 10, with alpha, vs opaque", "alphakey16", "alphac10x16", "<= 1.2"),
    ("keyed, 1 pair closeness 10 soft 10, with alpha, vs opaque", "alphakeysoft1", "alphasoft1",
     "<= 1.2"),
    ("keyed, 16 pairs closeness 10 soft 10, with alpha, vs opaque", "alphakeysoft16",
     "alphasoft16", "<= 1.2"),
    # -verbose, against the same job without it.
    ("-verbose, 1 pair closeness 10 (it takes pixels), vs without", "verbose1", "close10x1",
     "<= 1.3"),
    ("-verbose, 16 spread pairs closeness 10 (10 take none), vs without", "verbose16", "close10x16",
     "<= 2"),
    ("-verbose, 256 spread pairs closeness 10 (137 take none), vs without", "verbose256",
     "close256", "<= 2"),
    ("-verbose, 1 exact colour the photo lacks, vs without", "verboseabsent", "absent", "<= 2"),
]
before = "before_exact100" in t
head = f"{'job':58} {'median s':>9} {'ratio':>7}"
if before:
    head += f" {'before s':>9} {'ratio':>7} {'after/before':>12}"
print(head + "  target")
for name, case, reference, target in rows:
    line = f"{name:58} {t[case]:9.3f} {t[case] / t[reference]:7.2f}"
    if before and "before_" + case in t:
        b = t["before_" + case]
        line += f" {b:9.3f} {b / t[reference]:7.2f} {t[case] / b:12.2f}"
    print(line + "  " + target)
line = f"{'plain (P3) input, 2000 x 1500, MB/s of text':58} {t['plain']:9.3f} {plain_bytes / t['plain'] / 1e6:7.0f}"
if before:
    b = t["before_plain"]
    line += f" {b:9.3f} {plain_bytes / b / 1e6:7.0f} {t['plain'] / b:12.2f}"
print(line + "  >= 150")
two_rows = lambda w: 2 * w * 12 / 1024
print(f"{'peak memory 64 x 2,000,000, MiB beyond two rows':58} {tall / 1024:9.1f} {(tall - two_rows(64)) / 1024:7.1f}  <= 8")
print(f"{'peak memory 20000 x 20000, MiB beyond two rows':58} {square / 1024:9.1f} {(square - two_rows(20000)) / 1024:7.1f}  <= 8")
print(f"{'peak memory 64 x 2,000,000, 256 pairs closeness 10, MiB':58} {joined / 1024:9.1f} {(joined - two_rows(64)) / 1024:7.1f}  <= 8")
print(f"{'peak memory 100,000 frames of 320 x 240, MiB':58} {frames / 1024:9.1f} {'':7}  <= 8")
print(f"references: cat {t['cat100']:.3f} s, cat | cat {t['catcat100']:.3f} s, "
      f"byte loop {t['loop100']:.3f} s (100 MP), {t['loop12']:.3f} s (12 MP), "
      f"{t['loopnoise']:.3f} s (noise), {t['looptall']:.3f} s (64 wide); medians of "
      f"{len(runs['cat100'])} runs in 5 rounds")
if before:
    print("outputs differ from the baseline's: " + different if different else
          "outputs identical to the baseline's in every case")
PY
