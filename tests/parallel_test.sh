#!/usr/bin/env bash
# The README's way over a folder of images, one job an image, with GNU
# parallel: every output as the program writes it alone, and one bad image
# fails the run and is named in the job log. Skipped (77) where GNU
# parallel is missing.
# usage: parallel_test.sh RECOLOR IMAGE_SOURCE
set -u
recolor=$1 source=$2
command -v parallel >/dev/null || { echo "skip: no GNU parallel (Debian: parallel)"; exit 77; }
. "$(dirname "$0")/check.sh"

mkdir -p "$scratch/photos/2026" "$scratch/out"
"$source" 300 200 > "$scratch/photos/a.ppm"
"$source" 17 5 > "$scratch/photos/b.ppm"
"$source" 1000 3 > "$scratch/photos/2026/c.ppm"
printf 'P3 1 1 255 255 0 0\n' > "$scratch/photos/2026/d.ppm"
args="-closeness 10 red blue white black"
# As the README writes it, recolor's path aside.
run="cd '$scratch' && find photos -name '*.ppm' \
    | parallel --will-cite --halt now,fail=1 --joblog recolor.log '$recolor' $args {} '>' out/{/}"
check "a folder of images, one job each" 0 "" "$run"
for image in a b 2026/c 2026/d; do
    check "out/$(basename $image).ppm is what the program writes alone" 0 "" \
        "'$recolor' $args '$scratch/photos/$image.ppm' | cmp - '$scratch/out/$(basename $image).ppm'"
done
check "the job log has every job, each with status 0" 0 "" \
    "test \$(awk 'NR > 1 && \$7 == 0' '$scratch/recolor.log' | wc -l) = 4"

printf 'P6 2 2 255\nabc' > "$scratch/photos/bad.ppm"
rm -f "$scratch/recolor.log"
check "one bad image fails the run" 1 "" \
    "{ $run; } 2> '$scratch/parallel-err'"
check "its message names it" 0 "" \
    "grep -qF \"recolor: 'photos/bad.ppm' is too short: its header needs at least 12 bytes of image data, 3 follow\" '$scratch/parallel-err'"
check "the job log gives its status, 1" 0 "" \
    "awk '\$7 == 1 && /bad.ppm/' '$scratch/recolor.log' | grep -q ."
finish
