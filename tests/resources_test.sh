#!/usr/bin/env bash
# Memory depends on the width only, and hostile headers fail cleanly within
# an address-space limit.
# usage: resources_test.sh RECOLOR IMAGE_SOURCE SLOW_READER
set -u
recolor=$1 source=$2
. "$(dirname "$0")/check.sh"

# A sanitizer build reserves more address space than the limits allow: there
# the sanitizer itself refuses huge allocations, returning null, so that
# the program's own out-of-memory path is what runs.
sanitized=false
grep -qa __asan_init "$recolor" && sanitized=true
gib=1073741824
if $sanitized; then
    limited="env ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024"
else
    limited="prlimit --as=$gib"
fi

for header in 'P6 2147483647 2147483647 255' 'P6 100000000 1 255' 'P4 2147483647 1' \
    'P6 1431655766 1 255'; do
    width=${header#P? }
    width=${width%% *}
    # The sanitizer says it refused before the program does: that line aside.
    check "hostile header '$header' through a pipe" 1 \
        "recolor: out of memory for a row of $width pixels" \
        "{ printf '$header\n' | $limited '$recolor' >/dev/null; } 2> '$scratch/allocation-err'; status=\$?;
         grep -v 'AddressSanitizer failed to allocate' '$scratch/allocation-err' >&2; exit \$status"
done
check "hostile header of a later image names the image" 1 \
    "recolor: standard input, image 2: out of memory for a row of 100000000 pixels" \
    "{ printf 'P6 1 1 255\n\\0\\0\\0P6 100000000 1 255\n' | $limited '$recolor' -allimages >/dev/null; } \
        2> '$scratch/allocation-err'; status=\$?;
     grep -v 'AddressSanitizer failed to allocate' '$scratch/allocation-err' >&2; exit \$status"
printf 'P6 2147483647 2147483647 255\n' > "$scratch/huge.ppm"
check "hostile header in a regular file" 1 \
    "recolor: 'huge.ppm' is too short: its header needs at least 13835058042397261827 bytes of image data, 0 follow" \
    "cd '$scratch' && $limited '$recolor' huge.ppm >/dev/null"

if $sanitized; then
    echo "skipped the memory limits: a sanitizer build reserves more address space than they allow"
    finish
    exit
fi

# The process itself needs about 6 MiB; two rows of 64 pixels need 1.5 KiB.
small=$((16 << 20))
check "very tall image in 16 MiB" 0 "" \
    "'$source' 64 2000000 | prlimit --as=$small '$recolor' red blue | test \$(wc -c) = $((18 + 384000000))"
check "wide image in 16 MiB" 0 "" \
    "'$source' 20000 300 | prlimit --as=$small '$recolor' -closeness 10 red blue | test \$(wc -c) = $((17 + 18000000))"

finish
