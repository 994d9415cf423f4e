#pragma once

// The PAM form (P7): its header is lines of a keyword and a value,
//   WIDTH w, HEIGHT h, DEPTH d (samples a pixel, 1 to 4), MAXVAL m, each
//   exactly once in any order; TUPLTYPE lines, joined by spaces, naming
//   what the samples are; "#" comment lines; then ENDHDR and a newline.
// The raster is raw: d samples a pixel, one byte each when maxval < 256,
// else two, most significant first. Depths 2 and 4 carry alpha last.

#include <cstdint>

#include "kavrel/input_forms.h"
#include "kavrel/input_stream.h"
#include "kavrel/ppm_read.h"

namespace kavrel {

// The format code of a PAM image holds its depth above the magic's code,
// and above that whether its samples are black and white (of MAXVAL 1, read
// as 0 and bitmapWhite).
constexpr std::int32_t pamFormat(int depth, bool blackAndWhite = false) {
    return formatCode('7') | depth << 16 | (blackAndWhite ? 1 << 24 : 0);
}
constexpr bool isPam(std::int32_t format) { return (format & 0xFFFF) == formatCode('7'); }
constexpr int depthOfPam(std::int32_t format) { return (format >> 16) & 0xFF; }
constexpr bool isBlackAndWhitePam(std::int32_t format) {
    return isPam(format) && (format >> 24) != 0;
}

// Reads the header after its magic number, leaving the stream at the raster.
Error readPamHeader(PmStream& stream, ImageHeader& header);

}  // namespace kavrel
