#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer, AddressSanitizer and UBSan, then
# fuzzes each for SECONDS (default 300), starting from the saved inputs in
# fuzz/corpus/<target>/. New inputs go to a scratch folder, so the checkout
# stays as it was; with --merge they are merged into fuzz/corpus/<target>/,
# which is then cut to a minimal set. A crashing input is saved as
# fuzz/crashes/<target>-*.
#
# usage: fuzz/run.sh [--merge] [SECONDS]   FUZZ_TARGETS="image color" to choose targets
set -euo pipefail

merge=false
if [ "${1:-}" = --merge ]; then
    merge=true
    shift
fi
seconds=${1:-300}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=${FUZZ_TARGETS:-image color options pipeline recolor_row}

if ! command -v clang++-14 >/dev/null || ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
    apt-get update
    apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRECOLOR_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,float-cast-overflow,fuzzer-no-link -fno-sanitize-recover=all" >/dev/null
cmake --build "$build" -j2 >/dev/null

# Seeds the fuzzer reads but never writes: the test fixtures, the sample, the
# shared corpus of other projects' images, and a few texts and argument lists.
seeds=$(mktemp -d)
scratch=$(mktemp -d)
trap 'rm -rf "$seeds" "$scratch"' EXIT
mkdir -p "$seeds/images" "$seeds/color" "$seeds/options" "$seeds/recolor_row"
for n in 1 2 3 4; do head -c $((n * 500)) /dev/urandom > "$seeds/recolor_row/$n"; done
cp "$root"/tests/bad/* "$root"/examples/*.ppm "$seeds/images/"
if [ -d "$root/../shared/corpus" ]; then
    find "$root/../shared/corpus" -type f ! -name '*.tsv' ! -name '*.md' -size -64k \
        -exec cp {} "$seeds/images/" \;
fi
n=0
for text in red "dark slate gray" '#f00' '#123456789abc' rgb:f/80/1234 rgbi:1/0.5/.25 bleu; do
    printf '\000\377%s' "$text" > "$seeds/color/$((n++))"
done
for args in "red\0blue" "-closeness\0-10\0red\0blue\0in.ppm" "--remainder=white\0--\0-\0x" \
    "-close\0abc" "-re\0x\0y\0z"; do
    printf "%b" "$args" > "$seeds/options/$((n++))"
done
{ "$build/recolor_docs" color-dictionary; cat "$root/fuzz/color_pieces.dict"; } \
    > "$scratch/color.dict"
dictionaryFor() {
    case $1 in
        image|pipeline) echo "-dict=$root/fuzz/image.dict" ;;
        color) echo "-dict=$scratch/color.dict" ;;
        *) echo "" ;;
    esac
}
seedsFor() {
    case $1 in
        image|pipeline) echo "$seeds/images" ;;
        *) echo "$seeds/$1" ;;
    esac
}

mkdir -p "$root/fuzz/crashes"
status=0
for target in $targets; do
    mkdir -p "$root/fuzz/corpus/$target" "$scratch/$target"
    log="$build/fuzz-$target.log"
    echo "fuzzing $target for $seconds s (log: $log)"
    # The first folder is the one libFuzzer writes to; the others it only reads.
    if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$root/fuzz/crashes/$target-" $(dictionaryFor "$target") \
        "$scratch/$target" "$root/fuzz/corpus/$target" "$(seedsFor "$target")" >"$log" 2>&1; then
        echo "  $target: CRASH, see $log and fuzz/crashes/"
        status=1
    fi
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "  $target: $execs executions, $(ls "$scratch/$target" | wc -l) new inputs"
    if $merge; then
        # Keep only the inputs that add coverage, so the saved corpus stays small.
        minimal="$build/minimal-$target"
        rm -rf "$minimal" && mkdir -p "$minimal"
        if "$build/fuzz/fuzz_$target" -merge=1 -timeout=10 -max_len=65536 "$minimal" \
            "$root/fuzz/corpus/$target" "$scratch/$target" >>"$log" 2>&1; then
            rm -rf "$root/fuzz/corpus/$target" && mv "$minimal" "$root/fuzz/corpus/$target"
        fi
        echo "  $target: corpus $(ls "$root/fuzz/corpus/$target" | wc -l) files"
    fi
done
exit $status
