#!/usr/bin/env bash
# Output that fails is never success, and a slow reader loses nothing.
# usage: pipes_test.sh RECOLOR IMAGE_SOURCE SLOW_READER
set -u
recolor=$1 source=$2 slow=$3
. "$(dirname "$0")/check.sh"

"$source" 1000 1000 > "$scratch/in.ppm"
image=$scratch/in.ppm

check "pipe closed early, SIGPIPE ignored" 1 \
    "recolor: error writing standard output: Broken pipe" \
    "trap '' PIPE; '$recolor' red blue '$image' | head -c 1 >/dev/null; exit \${PIPESTATUS[0]}"
check "pipe closed early, SIGPIPE default" 141 "" \
    "'$recolor' red blue '$image' | head -c 1 >/dev/null; exit \${PIPESTATUS[0]}"
check "standard output closed" 1 "recolor: error writing standard output: Bad file descriptor" \
    "'$recolor' red blue '$image' >&-"
check "standard output closed, tiny image" 1 \
    "recolor: error writing standard output: Bad file descriptor" \
    "printf 'P3 1 1 1 0 0 0' | '$recolor' >&-"

# Several hundred MB through a reader that pauses: byte-identical to a file.
"$source" 10000 10000 | "$recolor" -closeness 5 '#101010' red > "$scratch/direct.ppm"
check "slow reader gets every byte" 0 "" \
    "'$source' 10000 10000 | '$recolor' -closeness 5 '#101010' red | '$slow' | cmp - '$scratch/direct.ppm'"
check "output of the big image has its full size" 0 "" \
    "test \$(stat -c %s '$scratch/direct.ppm') = $((19 + 300000000))"

# A writer that sends one image and keeps the pipe open: the whole output
# arrives, and the run ends with status 0, without waiting for end of input.
mkfifo "$scratch/held"
"$source" 300 200 > "$scratch/small.ppm"
"$recolor" red blue "$scratch/small.ppm" > "$scratch/small-expected.ppm"
# The writer ends as sleep (exec), so that killing it leaves nothing behind
# that holds the test's output open.
{ cat "$scratch/small.ppm"; exec sleep 60; } > "$scratch/held" 2>/dev/null &
writer=$!
# Its output comes out at once; the program waits a bounded time for a
# next image, finds none, and ends without a warning.
check "an image from a pipe held open is finished, not waited for past the bound" 0 "" \
    "start=\$(date +%s%N); timeout 20 '$recolor' red blue < '$scratch/held' \
        | cmp - '$scratch/small-expected.ppm' || exit 1
     elapsed=\$(( (\$(date +%s%N) - start) / 1000000 )); echo \"ended after \$elapsed ms\"
     test \$elapsed -lt 3000"
kill "$writer" 2>/dev/null
wait "$writer" 2>/dev/null

# A producer that closes its end right after the image: nothing to wait for.
# Timed against the same run with -allimages, which reads to the end and
# never waits, so that a slow machine's start-up is no wait: the best of
# three runs each.
fastest() {  # ARGS...: the fewest milliseconds of three runs on the small image through a pipe
    local best=999999 start elapsed run
    for run in 1 2 3; do
        start=$(date +%s%N)
        cat "$scratch/small.ppm" | "$recolor" "$@" > /dev/null 2> "$scratch/fastest-err" || return 1
        [ -s "$scratch/fastest-err" ] && { cat "$scratch/fastest-err" >&2; return 1; }
        elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
        [ $elapsed -lt $best ] && best=$elapsed
    done
    echo $best
}
waited=$(fastest red blue) && unwaited=$(fastest -allimages red blue) &&
    echo "closed right after the image: $waited ms, with -allimages $unwaited ms"
check "an image from a pipe that then closes ends at once, without a warning" 0 "" \
    "test -n '${waited:-}' && test -n '${unwaited:-}' && test \$(( ${waited:-0} - ${unwaited:-0} )) -lt 200"

# A producer that sends its next image only after a pause, as one that
# writes frame by frame does: the warning, though the image was not there
# when the first was done.
check "a next image that comes after a pause is warned of" 0 \
    "recolor: standard input holds more than one image; only the first was recoloured (-allimages recolours every image)" \
    "{ cat '$scratch/small.ppm'; sleep 0.2; cat '$scratch/small.ppm'; } | '$recolor' red blue \
        | cmp - '$scratch/small-expected.ppm'"
check "text that comes after a pause and only looks like a magic number is not" 0 "" \
    "{ cat '$scratch/small.ppm'; sleep 0.1; printf '\\n P'; sleep 0.1; printf '1ease\\n'; } \
        | '$recolor' red blue | cmp - '$scratch/small-expected.ppm'"

# A producer that sends a header and three rows, then waits with the pipe
# open: those rows come out at once, not when the output buffer fills or
# the image ends. The reader ends the writer once it has them, or after 20 s.
mkfifo "$scratch/slow"
printf 'P6\n100 50\n255\n' > "$scratch/rows.ppm"
head -c 900 /dev/zero >> "$scratch/rows.ppm"
{ cat "$scratch/rows.ppm"; exec sleep 60; } > "$scratch/slow" 2>/dev/null &
writer=$!
check "rows from a producer that keeps the pipe open come out as they arrive" 0 "" \
    "timeout 20 '$recolor' red blue < '$scratch/slow' 2>/dev/null \
        | { head -c 914 > '$scratch/rows-out'; kill $writer; }; \
     cmp '$scratch/rows-out' '$scratch/rows.ppm'"
kill "$writer" 2>/dev/null
wait "$writer" 2>/dev/null

finish
