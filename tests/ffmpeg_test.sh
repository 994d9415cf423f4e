#!/usr/bin/env bash
# ffmpeg as the real producer and consumer of a stream of frames: its image
# pipe into `recolor -allimages` and back, every frame arriving and equal to
# the frames recoloured one at a time. Skipped (77) where ffmpeg is missing.
# usage: ffmpeg_test.sh RECOLOR
set -u
recolor=$1
command -v ffmpeg >/dev/null || { echo "skip: no ffmpeg (Debian: ffmpeg)"; exit 77; }
. "$(dirname "$0")/check.sh"

frames=12 size=160x120
source="testsrc2=size=$size:rate=10"
ff() { ffmpeg -nostdin -loglevel error "$@"; }
# The frames one at a time, each recoloured alone, then decoded to raw RGB.
ff -f lavfi -i "$source" -frames:v $frames "$scratch/frame%03d.ppm"
for frame in "$scratch"/frame*.ppm; do
    "$recolor" -closeness 10 red blue "$frame"
done > "$scratch/alone.ppms"
ff -f image2pipe -c:v ppm -i "$scratch/alone.ppms" -f rawvideo -pix_fmt rgb24 - > "$scratch/alone.rgb"
check "the frames recoloured alone decode whole" 0 "" \
    "test \$(stat -c %s '$scratch/alone.rgb') = $((frames * 160 * 120 * 3))"

# ffmpeg, recolor and ffmpeg in one pipeline.
check "ffmpeg to recolor to ffmpeg" 0 "" \
    "ffmpeg -nostdin -loglevel error -f lavfi -i '$source' -frames:v $frames -f image2pipe -c:v ppm - \
        | '$recolor' -allimages -closeness 10 red blue \
        | ffmpeg -nostdin -loglevel error -f image2pipe -c:v ppm -i - -f rawvideo -pix_fmt rgb24 - \
        > '$scratch/piped.rgb'"
check "every frame arrives, as recoloured alone" 0 "" "cmp '$scratch/alone.rgb' '$scratch/piped.rgb' >&2"
ff -f lavfi -i "$source" -frames:v $frames -f rawvideo -pix_fmt rgb24 - > "$scratch/original.rgb"
check "something was recoloured" 0 "" "! cmp -s '$scratch/original.rgb' '$scratch/alone.rgb'"

# Without -allimages: the first frame, and a line that says the rest was not read.
ff -f lavfi -i "$source" -frames:v $frames -f image2pipe -c:v ppm - > "$scratch/all.ppms"
check "without -allimages, one frame and a warning" 0 \
    "recolor: standard input holds more than one image; only the first was recoloured (-allimages recolours every image)" \
    "cat '$scratch/all.ppms' | '$recolor' red blue | cmp - <('$recolor' red blue '$scratch/frame001.ppm') >&2"

# The pipeline of the README with -allimages forgotten: ffmpeg writes frame
# by frame, so the next frame is not there yet when the first is done. The
# warning comes every time all the same, at small and large frames.
for size in 320x240 1280x720; do
    for run in 1 2 3 4; do
        check "live ffmpeg producer without -allimages, $size, run $run: the warning" 0 \
            "recolor: standard input holds more than one image; only the first was recoloured (-allimages recolours every image)" \
            "ffmpeg -nostdin -loglevel error -f lavfi -i 'testsrc2=size=$size:rate=25' -frames:v 50 \
                -f image2pipe -c:v ppm - 2>/dev/null \
             | '$recolor' -closeness 15 'rgb(0,177,64)' black \
             | ffmpeg -nostdin -loglevel quiet -f image2pipe -c:v ppm -framerate 25 -i - \
                -f rawvideo -pix_fmt rgb24 - > /dev/null"
    done
done

# Bitmaps from ffmpeg: each comes out a pixmap of maxval 255 that ffmpeg
# reads as the same picture, one frame or a stream of them.
ff -f lavfi -i "testsrc2=size=64x48:rate=10" -frames:v 120 -pix_fmt monob -f image2pipe -c:v pbm - \
    > "$scratch/bitmaps.pbm"
ff -f image2pipe -c:v pbm -i "$scratch/bitmaps.pbm" -f rawvideo -pix_fmt rgb24 - > "$scratch/bitmaps.rgb"
check "a stream of 120 bitmaps comes back as 120 frames of the same pictures" 0 "" \
    "'$recolor' -allimages < '$scratch/bitmaps.pbm' \
        | ffmpeg -nostdin -loglevel error -f image2pipe -c:v ppm -i - -f rawvideo -pix_fmt rgb24 - \
        | cmp - '$scratch/bitmaps.rgb' >&2"
check "and back to bitmaps through ffmpeg, the same pictures" 0 "" \
    "'$recolor' -allimages < '$scratch/bitmaps.pbm' \
        | ffmpeg -nostdin -loglevel error -f image2pipe -c:v ppm -i - -pix_fmt monob -f image2pipe -c:v pbm - \
        | ffmpeg -nostdin -loglevel error -f image2pipe -c:v pbm -i - -f rawvideo -pix_fmt rgb24 - \
        | cmp - '$scratch/bitmaps.rgb' >&2"

# An image whose alpha varies, as a PAM from ffmpeg and back: the alpha
# plane unchanged, the colours as from the same pixels without alpha.
ff -f lavfi -i "testsrc2=size=160x120,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X+Y'" \
    -frames:v 1 -f image2pipe -c:v pam - > "$scratch/rgba.pam"
check "an RGBA image from ffmpeg comes back as one" 0 "" \
    "'$recolor' -closeness 10 red blue < '$scratch/rgba.pam' > '$scratch/out.pam' && head -c 3 '$scratch/out.pam' | grep -q P7"
for plane in alpha colours; do
    case $plane in
        alpha) decode=(-vf alphaextract -f rawvideo -pix_fmt gray) ;;
        colours) decode=(-f rawvideo -pix_fmt rgb24) ;;
    esac
    ff -f image2pipe -c:v pam -i "$scratch/out.pam" "${decode[@]}" - > "$scratch/out.$plane"
done
ff -f image2pipe -c:v pam -i "$scratch/rgba.pam" -vf alphaextract -f rawvideo -pix_fmt gray - \
    > "$scratch/in.alpha"
ff -f image2pipe -c:v pam -i "$scratch/rgba.pam" -f image2pipe -c:v ppm - \
    | "$recolor" -closeness 10 red blue \
    | ff -f image2pipe -c:v ppm -i - -f rawvideo -pix_fmt rgb24 - > "$scratch/expected.colours"
check "the alpha plane is unchanged" 0 "" "cmp '$scratch/in.alpha' '$scratch/out.alpha' >&2"
check "the alpha plane varies" 0 "" "test \$(od -An -v -tu1 '$scratch/in.alpha' | tr -s ' ' '\\n' | sort -u | wc -l) -gt 100"
check "the colours are those of the same pixels without alpha" 0 "" \
    "cmp '$scratch/expected.colours' '$scratch/out.colours' >&2"

# Keying to transparency against ffmpeg's colour key, on frames with a green
# that fades into other colours: hard, alpha 0 on exactly the pixels ffmpeg
# keys and the colours kept, as ffmpeg keeps them; with a blend, the same
# ramp of alpha within one level (ffmpeg truncates where this rounds).
keyed=160x120 frames=8
ff -f lavfi -i "testsrc2=size=$keyed:rate=10" -frames:v $frames -f image2pipe -c:v ppm - \
    > "$scratch/keyable.ppms"
planes() {  # stream of images on stdin, codec: the alpha plane, then the colours
    ff -f image2pipe -c:v "$2" -i - -vf alphaextract -f rawvideo -pix_fmt gray - < "$1" > "$3.alpha"
    ff -f image2pipe -c:v "$2" -i - -f rawvideo -pix_fmt rgb24 - < "$1" > "$3.colours"
}
for blend in 0 0.2; do
    soft=$(awk "BEGIN { print $blend * 100 }")
    ff -f image2pipe -c:v ppm -i "$scratch/keyable.ppms" -vf "colorkey=0x00ff00:0.10:$blend,format=rgba" \
        -f image2pipe -c:v pam - > "$scratch/ffmpeg-key-$blend.pams"
    check "keyed at blend $blend: a PAM with alpha for every frame" 0 "" \
        "'$recolor' -allimages -closeness 10 -soft $soft '#00ff00' none < '$scratch/keyable.ppms' \
            > '$scratch/recolor-key-$blend.pams' && head -c 3 '$scratch/recolor-key-$blend.pams' | grep -q P7"
    planes "$scratch/ffmpeg-key-$blend.pams" pam "$scratch/ffmpeg-key-$blend"
    planes "$scratch/recolor-key-$blend.pams" pam "$scratch/recolor-key-$blend"
    check "keyed at blend $blend: the colours kept as ffmpeg keeps them" 0 "" \
        "cmp '$scratch/ffmpeg-key-$blend.colours' '$scratch/recolor-key-$blend.colours' >&2"
done
check "keyed hard: alpha 0 on exactly the pixels ffmpeg keys" 0 "" \
    "cmp '$scratch/ffmpeg-key-0.alpha' '$scratch/recolor-key-0.alpha' >&2 \
     && od -An -v -tu1 '$scratch/recolor-key-0.alpha' | tr -s ' ' '\\n' | grep -qx 0"
check "keyed with a blend: alpha within one level of ffmpeg's, and partly transparent pixels" 0 "" \
    "paste <(od -An -v -tu1 -w1 '$scratch/ffmpeg-key-0.2.alpha') <(od -An -v -tu1 -w1 '$scratch/recolor-key-0.2.alpha') \
     | awk '{ d = \$1 - \$2; if (d > 1 || d < -1) bad++; if (\$2 > 0 && \$2 < 255) part++ }
            END { if (NR != $frames * 160 * 120) exit 2; exit (bad > 0 || part < 1000) }' >&2"

# The README's green screen: keyed frames laid over a background picture by
# ffmpeg's overlay filter give the picture ffmpeg's own key gives.
ff -f lavfi -i "mandelbrot=size=$keyed" -frames:v 1 -f image2pipe -c:v ppm - > "$scratch/background.ppm"
overlaid() {  # the keyed frames on stdin, as frames of raw RGB on stdout
    ff -loop 1 -f image2pipe -c:v ppm -i "$scratch/background.ppm" -f image2pipe -c:v pam -i - \
        -filter_complex "[1]format=rgba$1[keyed];[0][keyed]overlay=format=rgb:shortest=1,format=rgb24" \
        -f rawvideo -
}
"$recolor" -allimages -closeness 10 '#00ff00' none < "$scratch/keyable.ppms" | overlaid '' \
    > "$scratch/overlaid.rgb"
overlaid ',colorkey=0x00ff00:0.10:0' < "$scratch/keyable.ppms" > "$scratch/overlaid-by-ffmpeg.rgb"
check "keyed frames over a background, as ffmpeg's own key lays them" 0 "" \
    "cmp '$scratch/overlaid-by-ffmpeg.rgb' '$scratch/overlaid.rgb' >&2 \
     && test \$(stat -c %s '$scratch/overlaid.rgb') = $((frames * 160 * 120 * 3)) \
     && ! cmp -s '$scratch/overlaid.rgb' '$scratch/recolor-key-0.colours'"

finish
