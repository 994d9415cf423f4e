#!/usr/bin/env bash
# Every allocation, read and write of a small run fails in turn: each run
# ends with status 0 and the right bytes, or with status 1, one message and
# at most a beginning of the image; never by a signal. An interrupted or
# short read or write is no failure: those runs must end with status 0 and
# the right bytes.
# usage: faults_test.sh RECOLOR FAIL_ALLOC_SHIM FAIL_IO_SHIM IMAGE_SOURCE
set -u
recolor=$1 allocShim=$2 ioShim=$3 source=$4
. "$(dirname "$0")/check.sh"

if grep -qa __asan_init "$recolor"; then
    echo "skipped: a sanitizer's run-time must be loaded before any other library"
    exit 77
fi

# Large enough for more than one buffer of input and of output.
"$source" 400 300 > "$scratch/in.ppm"
args=(-closeness 10 -remainder white red blue '#00ff00' black rgb:10/20/30 rgbi:1/1/0)
"$recolor" "${args[@]}" "$scratch/in.ppm" > "$scratch/expected.ppm"

# [--must-succeed] RUN_NAME VARIABLES...: one run from the file and one
# through a pipe, with the variables set; checks the outcome as above.
outcome() {
    local strict=false
    if [ "$1" = --must-succeed ]; then strict=true; shift; fi
    local name=$1; shift
    local mode status
    for mode in file pipe; do
        status=0
        if [ $mode = file ]; then
            env "$@" "$recolor" "${args[@]}" "$scratch/in.ppm" > "$scratch/out" 2> "$scratch/err" \
                || status=$?
        else
            env "$@" "$recolor" "${args[@]}" < "$scratch/in.ppm" > "$scratch/out" 2> "$scratch/err" \
                || status=$?
        fi
        local lines
        lines=$(wc -l < "$scratch/err")
        if [ $status = 0 ] && cmp -s "$scratch/out" "$scratch/expected.ppm" && [ "$lines" = 0 ]; then
            passed
            continue
        fi
        if ! $strict && [ $status = 1 ] && [ "$lines" = 1 ] && grep -q '^recolor: ' "$scratch/err" \
            && cmp -s "$scratch/out" <(head -c "$(stat -c %s "$scratch/out")" "$scratch/expected.ppm"); then
            cat "$scratch/err" >> "$scratch/messages"
            passed
            continue
        fi
        failed "$name ($mode): status $status, stderr: $(head -c 300 "$scratch/err")"
    done
}

: > "$scratch/messages"
env LD_PRELOAD="$allocShim" FAIL_ALLOC_COUNT="$scratch/count" \
    "$recolor" "${args[@]}" < "$scratch/in.ppm" > /dev/null
allocations=$(cat "$scratch/count")
for ((n = 1; n <= allocations + 2; n++)); do
    outcome "allocation $n of $allocations fails" LD_PRELOAD="$allocShim" FAIL_ALLOC_AT=$n
done
check "some failed allocation said so" 0 "" "grep -q '^recolor: out of memory' '$scratch/messages'"

# With a tolerance and many pairs narrow rows are joined for speed; a failed
# allocation of the joined rows must not name their joined size, only ever
# the image's width.
args=(-closeness 10 red blue '#00ff00' black rgb:10/20/30 white navy gray yellow cyan)
"$recolor" "${args[@]}" "$scratch/in.ppm" > "$scratch/expected.ppm"
: > "$scratch/messages"
env LD_PRELOAD="$allocShim" FAIL_ALLOC_COUNT="$scratch/count" \
    "$recolor" "${args[@]}" < "$scratch/in.ppm" > /dev/null
joinedAllocations=$(cat "$scratch/count")
for ((n = 1; n <= joinedAllocations; n++)); do
    outcome "allocation $n of $joinedAllocations fails, rows joined" LD_PRELOAD="$allocShim" \
        FAIL_ALLOC_AT=$n
done
check "a failed row allocation names the width, 400" 0 "" \
    "! grep 'for a row of' '$scratch/messages' | grep -v 'for a row of 400 pixels' >&2"
args=(-closeness 10 -remainder white red blue '#00ff00' black rgb:10/20/30 rgbi:1/1/0)
"$recolor" "${args[@]}" "$scratch/in.ppm" > "$scratch/expected.ppm"

env LD_PRELOAD="$ioShim" FAULT_COUNT="$scratch/count" \
    "$recolor" "${args[@]}" < "$scratch/in.ppm" > /dev/null
transfers=$(cat "$scratch/count")
for kind in eio enospc eintr short; do
    strict=()
    [ $kind = eio ] || [ $kind = enospc ] || strict=(--must-succeed)
    for ((n = 1; n <= transfers + 1; n++)); do
        outcome "${strict[@]}" "$kind at call $n of $transfers" LD_PRELOAD="$ioShim" FAULT_AT=$n \
            FAULT_KIND=$kind
    done
done
check "a failed read said so" 0 "" "grep -q '^recolor: error reading .*: Input/output error' '$scratch/messages'"
check "a failed write said so" 0 "" \
    "grep -q '^recolor: error writing standard output: No space left on device' '$scratch/messages'"

# With -allimages it is a read that finds the input's end: a read that
# fails there, or anywhere, fails the run; it is never the end of input.
printf 'P6\n1 1\n255\n\377\0\0P6\n1 1\n255\n\0\377\0' > "$scratch/two.ppm"
env LD_PRELOAD="$ioShim" FAULT_COUNT="$scratch/count" \
    "$recolor" -allimages red blue < "$scratch/two.ppm" > /dev/null
streamTransfers=$(cat "$scratch/count")
for ((n = 1; n <= streamTransfers; n++)); do
    check "eio at call $n of $streamTransfers of a stream" 1 "" \
        "LD_PRELOAD='$ioShim' FAULT_AT=$n FAULT_KIND=eio '$recolor' -allimages red blue \
            < '$scratch/two.ppm' > /dev/null 2> '$scratch/stream-err'; status=\$?
         grep -qx 'recolor: error \(reading\|writing\) standard \(input\|output\): Input/output error' \
            '$scratch/stream-err' || cat '$scratch/stream-err' >&2; exit \$status"
done

check "a failure closing standard output is reported" 1 \
    "recolor: error writing standard output: Input/output error" \
    "LD_PRELOAD='$ioShim' FAULT_KIND=close '$recolor' red blue < '$scratch/in.ppm' > /dev/null"

echo "each of $allocations allocations and $transfers reads and writes failed in turn"
finish
