#!/usr/bin/env bash
# ImageMagick as a real producer and consumer: a bitmap through recolor and
# back is the same picture; the CMYK images it writes are refused with the
# way out; the README's pipeline from a PNG and back. Skipped (77) where
# ImageMagick is missing.
# usage: imagemagick_test.sh RECOLOR
set -u
recolor=$1
# Debian's convert, by its path: a machine may put another program of that
# name earlier on PATH.
magick=/usr/bin/convert
{ [ -x "$magick" ] && "$magick" -version 2>/dev/null | grep -q ImageMagick; } ||
    { echo "skip: no ImageMagick (Debian: imagemagick)"; exit 77; }
. "$(dirname "$0")/check.sh"

# The picture as 8-bit RGB, as ImageMagick decodes it.
pixels="'$magick' -depth 8"

"$magick" -size 37x23 pattern:checkerboard -monochrome pbm:"$scratch/bits.pbm"
"$magick" "$scratch/bits.pbm" -compress none pbm:"$scratch/plain.pbm"
for bitmap in bits plain; do
    check "a $bitmap bitmap comes out a pixmap of maxval 255" 0 "" \
        "'$recolor' < '$scratch/$bitmap.pbm' > '$scratch/$bitmap.ppm' && head -c 15 '$scratch/$bitmap.ppm' | grep -qa '^255$'"
    check "ImageMagick reads the $bitmap bitmap's output as the same picture" 0 "" \
        "cmp <($pixels '$scratch/$bitmap.pbm' rgb:-) <($pixels '$scratch/$bitmap.ppm' rgb:-) >&2"
    check "and back to a bitmap, the same bytes" 0 "" \
        "'$magick' '$scratch/$bitmap.ppm' pbm:- | cmp - '$scratch/bits.pbm' >&2"
done
check "a bitmap's colours are the colours named" 0 "" \
    "'$recolor' black navy white orange '$scratch/bits.pbm' | '$magick' - -depth 8 -unique-colors txt:- \\
        | grep -c '#000080\\|#FFA500' | grep -qx 2"

check "CMYK is refused with the way to RGB" 1 \
    "recolor: standard input: TUPLTYPE CMYK is not RGB or grey, which are what is recoloured; convert the image to RGB first (ImageMagick: -colorspace sRGB before pam:-)" \
    "'$magick' rose: -colorspace CMYK pam:- | '$recolor' red blue > /dev/null"
check "CMYK with alpha likewise" 1 \
    "recolor: standard input: TUPLTYPE CMYK_ALPHA is not RGB or grey, which are what is recoloured; convert the image to RGB first (ImageMagick: -colorspace sRGB before pam:-)" \
    "'$magick' rose: -alpha on -colorspace CMYK pam:- | '$recolor' red blue > /dev/null"
check "the way out works" 0 "" \
    "'$magick' rose: -colorspace CMYK -colorspace sRGB pam:- | '$recolor' red blue | head -c 2 | grep -qx P6"

# The README's pipelines: from a PNG and back, and a logo with transparency.
"$magick" rose: "$scratch/rose.png"
check "PNG to recolor to PNG" 0 "" \
    "'$magick' '$scratch/rose.png' ppm:- | '$recolor' -closeness 20 '#ff0000' 'rgb:0/0/ff' \\
        | '$magick' - '$scratch/out.png' && test -s '$scratch/out.png'"
"$magick" rose: -alpha set -channel A -fx 'i/w' "$scratch/logo.png"
check "a PNG with transparency keeps its alpha through pam:-" 0 "" \
    "'$magick' '$scratch/logo.png' pam:- | '$recolor' -closeness 10 red blue | '$magick' pam:- '$scratch/logo-out.png' \\
        && cmp <('$magick' '$scratch/logo.png' -alpha extract -depth 8 gray:-) \\
               <('$magick' '$scratch/logo-out.png' -alpha extract -depth 8 gray:-) >&2"
# The README's logo with its white background removed: the PNG that comes
# back is transparent where the logo's white was, opaque where its red was,
# and partly transparent along the edge between.
"$magick" "$(dirname "$0")/../examples/logo.ppm" "$scratch/white-logo.png"
check "a logo's white background removed, PNG to PNG" 0 "" \
    "'$magick' '$scratch/white-logo.png' pam:- | '$recolor' -closeness 8 -soft 8 white none \
        | '$magick' pam:- '$scratch/keyed-logo.png' \
     && '$magick' '$scratch/keyed-logo.png' -alpha extract -depth 8 gray:- | od -An -v -tu1 | tr -s ' ' '\\n' \
        | awk 'NF { n[\$1 == 0 ? \"clear\" : \$1 == 255 ? \"opaque\" : \"partly\"]++ }
               END { exit !(n[\"clear\"] > 5000 && n[\"opaque\"] > 5000 && n[\"partly\"] > 100) }' \
     && test \"\$('$magick' '$scratch/keyed-logo.png' -format '%[fx:p{0,0}.a]' info:)\" = 0"
finish
