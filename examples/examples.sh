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
    local file=$name.ppm
    case " $* " in *" none "*) file=$name.pam ;; esac  # keyed: a PAM with alpha
    local shown=recolor arg
    for arg in "$@"; do
        case $arg in
            *[!A-Za-z0-9_./:=-]*) shown+=" '$arg'" ;;
            *) shown+=" $arg" ;;
        esac
    done
    echo "$shown > $file"
    "$recolor" "$@" > "$out/$file"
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
# Soft matching, hard and soft side by side. A logo's red becomes blue: hard,
# the smooth edge keeps a fringe of pink; soft, over about the distance from
# the red to the white it fades into (71%), the edge fades from blue to white
# as it faded from red.
run logo-hard -closeness 10 rgb:dc/1e/28 blue "$here/logo.ppm"
run logo-soft -closeness 10 -soft 60 rgb:dc/1e/28 blue "$here/logo.ppm"
# The same on a badge whose yellow and dark frame are nearer the red (39% and
# 41%) than the white is: within that reach they move partway to blue too.
# A reach short of them (35%) keeps them, and fades the edge only partway.
run badge-too-wide -closeness 10 -soft 60 rgb:dc/1e/28 blue "$here/badge.ppm"
run badge-short -closeness 5 -soft 30 rgb:dc/1e/28 blue "$here/badge.ppm"
# A shaded ball: hard, its shading flattens into one blue and what was too
# dark to match; soft, every shade moves by red's change to blue.
run sphere-hard -closeness 30 rgb:c8/32/28 rgb:28/50/c8 "$here/sphere.ppm"
run sphere-soft -closeness 30 -soft 20 rgb:c8/32/28 rgb:28/50/c8 "$here/sphere.ppm"
# Keep the greens: a green paired with itself, the rest grey. Hard, every
# kept green becomes that one green; soft, the greens stay as they were and
# fade into the grey.
run greens-hard -closeness 10 -remainder gray30 rgb:37/78/32 rgb:37/78/32 "$here/landscape.ppm"
run greens-soft -closeness 10 -soft 15 -remainder gray30 rgb:37/78/32 rgb:37/78/32 "$here/landscape.ppm"
# The logo's white background made transparent: hard, the pinks of the edge
# beyond 8% of white stay opaque; soft, alpha fades out over 8% more, and
# the edge's lightest pinks are let through partly.
run logo-keyed-hard -closeness 8 white none "$here/logo.ppm"
run logo-keyed-soft -closeness 8 -soft 8 white none "$here/logo.ppm"
echo "results in $out"
