#!/usr/bin/env bash
# Worked examples on the sample images; results go to the folder given
# (default: a new temporary one).
#
# usage: examples/examples.sh [RECOLOR] [OUTPUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
recolor=${1:-$here/../build/recolor}
out=${2:-$(mktemp -d)}
mkdir -p "$out"

run() {  # NAME ARGS...: shows the command, quoted to paste, and writes NAME.ppm
    local name=$1; shift
    local shown=recolor arg
    for arg in "$@"; do
        case $arg in
            *[!A-Za-z0-9_./:=-]*) shown+=" '$arg'" ;;
            *) shown+=" $arg" ;;
        esac
    done
    echo "$shown > $name.ppm"
    "$recolor" "$@" > "$out/$name.ppm"
}

# The sun, red, becomes yellow; only its exact colour, then all within 25%.
run sun-exact '#e6281e' yellow "$here/landscape.ppm"
run sun-close-10 -closeness 10 '#e6281e' yellow "$here/landscape.ppm"
run sun-close-25 -closeness 25 '#e6281e' yellow "$here/landscape.ppm"
# Keep the sky: every colour near sky blue becomes exactly sky blue (a pair
# to itself), the rest goes grey.
run sky-only -closeness 20 -remainder gray60 rgb:80/b4/f0 rgb:80/b4/f0 "$here/landscape.ppm"
# Swap red and blue: pairs never chain, so each takes the other's place.
run swapped red blue blue red "$here/sample.ppm"
echo "results in $out"
