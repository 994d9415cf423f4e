#!/usr/bin/env bash
# Checks the Windows executables: both are static console programs with the
# icon and version record; the 32-bit one computes in SSE2, not x87, and may
# use 4 GiB of address space. Both, run under Wine (the 32-bit one under
# user-mode emulation, set up by wine32_setup.sh in WINE32_ROOT), give the
# Linux build's output byte for byte, on the sample cases, on images over 2
# and 4 GiB, and on the shared corpus when it is there.
# usage: windows_test.sh LINUX_RECOLOR RECOLOR64_EXE RECOLOR32_EXE [CORPUS_DIR]
set -u
linux=$(realpath "$1") exe64=$(realpath "$2") exe32=$(realpath "$3") corpus=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check.sh"
wine=${WINE:-/usr/lib/wine/wine64}
root32=${WINE32_ROOT:-}
export WINEPREFIX=${WINEPREFIX:-$scratch/wine} WINEDEBUG=-all
description="change all pixels of one color to another in a portable pixmap"

for pair in "64:$exe64:x86_64-w64-mingw32" "32:$exe32:i686-w64-mingw32"; do
    IFS=: read -r bits exe prefix <<< "$pair"
    check "$bits-bit: a console program" 0 "" \
        "$prefix-objdump -p '$exe' | grep -q 'Subsystem.*(Windows CUI)'"
    check "$bits-bit: needs no DLL but the system's" 0 "" \
        "! $prefix-objdump -p '$exe' | grep 'DLL Name' | grep -viE 'kernel32|msvcrt|user32|advapi32|ws2_32'"
    check "$bits-bit: has an icon of three sizes" 0 "" \
        "test \$(wrestool -l --type=3 '$exe' | wc -l) = 3 && wrestool -l --type=14 '$exe' | grep -q ."
    check "$bits-bit: version record with the description" 0 "" \
        "wrestool -x --raw --type=16 '$exe' | tr -d '\\000' | grep -q '$description'"
done
# The tolerance (colorTolerance) and its square (distanceLimit) in SSE2
# (mulsd, divsd), with no x87 arithmetic. x87 loads and stores remain, and
# change no value: returning the rounded float, as the 32-bit calling
# convention wants, and converting whole numbers below 2^53 between double
# and 64-bit integers, which SSE2 cannot do in 32-bit code.
i686-w64-mingw32-objdump -d --no-show-raw-insn "$exe32" > "$scratch/all.s"
for function in colorTolerance distanceLimit; do
    check "32-bit: $function computes in SSE2, not x87" 0 "" \
        "awk '/<__Z[0-9]+$function[^>]*>:/{on=1} on&&/^\$/{exit} on' '$scratch/all.s' > '$scratch/f.s' && grep -q mulsd '$scratch/f.s' && ! grep -qE '\\sfi?(mul|add|subr?|divr?)|\\sfsqrt' '$scratch/f.s'"
done

check "32-bit: large-address-aware" 0 "" \
    "i686-w64-mingw32-objdump -p '$exe32' | grep -q 'large address aware'"

"$wine" wineboot -i >/dev/null 2>&1  # creates the prefix once, about 15 s

run64() { "$wine" "$exe64" "$@"; }
# Under emulation Wine's own start-up now and then fails to start wineboot
# and says so on standard error, a line that is Wine's and never the
# program's: it is taken out, and the program's status kept.
run32() {
    { WINELOADERNOEXEC=1 WINEBOOTSTRAPMODE=1 qemu-i386 -L "$root32" "$root32/usr/lib/wine/wine" \
        "$exe32" "$@" 2>&1 1>&3 3>&- | grep -v '^wine: failed to start L".*wineboot\.exe"$' >&2; } 3>&1
    return "${PIPESTATUS[0]}"
}
export wine exe64 exe32 root32
export -f run64 run32
runners=(run64)
if [ -n "$root32" ]; then
    runners+=(run32)
    run32 --version >/dev/null 2>&1  # its first run fills the prefix's 32-bit side
else
    echo "skip 32-bit runs: no WINE32_ROOT (see wine32_setup.sh)"
fi

# The same runs on both builds: stdout, stderr and status must agree.
cp "$(dirname "$0")/../examples/sample.ppm" "$scratch/sample.ppm"
printf 'P6\n3 1\n255\n\r\n\032\n\r\032\000\377\r' > "$scratch/bytes.ppm"   # CR, LF, 0x1A in the raster
printf 'P3 2 1 255 0 0 0 255 255 255' > "$scratch/corners.ppm"
printf 'P3 2 1 15 0 0 0 15 15 15' > "$scratch/corners15.ppm"
printf 'P6 2 2 255\n\001\002' > "$scratch/short.ppm"
same() {  # NAME STDIN ARGS...: compares the Linux and the Windows runs
    local name=$1 input=$2 runner; shift 2
    (cd "$scratch" && "$linux" "$@" < "$input" > linux.out 2> linux.err; echo $? > linux.status)
    local agree="cmp -s linux.out win.out && cmp -s linux.err win.err && cmp -s linux.status win.status"
    for runner in "${runners[@]}"; do
        (cd "$scratch" && "$runner" "$@" < "$input" > win.out 2> win.err; echo $? > win.status)
        # Now and then Wine, under load, loses a run's standard error or
        # adds lines of its own (seen once in some hundreds of runs, on
        # images the run before and after handled alike): a run that
        # disagrees is run once more, and the second is the one compared.
        if ! (cd "$scratch" && eval "$agree"); then
            (cd "$scratch" && "$runner" "$@" < "$input" > win.out 2> win.err; echo $? > win.status)
        fi
        check "${runner#run}-bit under wine: $name" 0 "" \
            "cd '$scratch' && cmp linux.out win.out >&2 && cmp linux.err win.err >&2 && cmp linux.status win.status >&2"
    done
}
same "file in, recolored" /dev/null red blue -closeness 20 orange black sample.ppm
same "standard input in binary mode" bytes.ppm rgb:0d/0a/1a black
same "file in binary mode" /dev/null rgb:0d/1a/00 white bytes.ppm
same "remainder" sample.ppm -remainder '#123' red red
same "corners do not match at maxval 255, closeness 100" /dev/null -closeness 100 black red corners.ppm
same "corners match at maxval 15, closeness 100" /dev/null -closeness 100 black red corners15.ppm
same "bad colour" sample.ppm bleu red
same "truncated file" /dev/null short.ppm
same "help" /dev/null --help
for runner in "${runners[@]}"; do
    bits=${runner#run}
    check "$bits-bit under wine: a wildcard names the input" 0 "" \
        "cd '$scratch' && $runner red blue 'samp*.ppm' | cmp - <('$linux' red blue sample.ppm)"
    check "$bits-bit under wine: a missing file is status 1 with one message" 1 \
        "recolor: cannot open 'nosuch.ppm': No such file or directory" \
        "cd '$scratch' && $runner nosuch.ppm"
done

# Images past 2 and 4 GiB, sparse files of zeros: their size is measured in
# 64 bits. The 64-bit program recolours them whole; the emulated 32-bit one
# is too slow for that, so its first megabyte is compared.
for side in 27000 38000; do
    big=$scratch/big-$side.ppm
    header="P6 $side $side 255"
    printf '%s\n' "$header" > "$big"
    truncate -s $(( ${#header} + 1 + 3 * side * side )) "$big"
    "$linux" black red "$big" | cksum > "$scratch/linux.sum"
    check "64-bit under wine: $header, $(stat -c %s "$big") bytes" 0 "" \
        "set -o pipefail; run64 black red '$big' | cksum | cmp - '$scratch/linux.sum' >&2"
    if [ -n "$root32" ]; then
        check "32-bit under wine: $header, its first MiB" 0 "" \
            "cmp <(run32 black red '$big' 2>/dev/null | head -c 1048576) <('$linux' black red '$big' | head -c 1048576) >&2"
    fi
    rm -f "$big"
done

# Images from other projects' test suites: the same bytes, messages and status.
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
    for file in "$corpus"/*/*; do
        [ -f "$file" ] || continue
        cp "$file" "$scratch/corpus-image"
        same "corpus ${file#"$corpus"/}" corpus-image red blue -closeness 5 corpus-image
    done
fi

# The wine server outlives its programs; it must end before its prefix goes.
"${wine%/*}/wineserver" -k 2>/dev/null || true
finish
