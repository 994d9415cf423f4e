#pragma once

// Reading the six classic PBM, PGM and PPM forms, and PAM (pam_header.h),
// into rows of Pixels.
//
//   magic  P1 plain bitmap   P2 plain greymap   P3 plain pixmap
//          P4 raw bitmap     P5 raw greymap     P6 raw pixmap
//   header magic, width, height and (not for bitmaps) maxval, as unsigned
//          decimal numbers separated by whitespace (space, tab, LF, VT, FF,
//          CR) and "#" comments that run to the next LF or CR. In the raw
//          forms exactly one whitespace byte follows the last number.
//   raster plain: decimal samples separated by whitespace; bitmap digits
//          need none. Raw: one byte a sample when maxval < 256, else two,
//          most significant first; bitmaps 8 pixels a byte, most significant
//          bit first, each row padded to a whole byte.
// Greymaps read as (g, g, g); bitmaps with maxval 1, bit 1 (black) as
// (0, 0, 0) and bit 0 as (1, 1, 1). Images of a stream may follow one
// another directly or after whitespace.

#include <cstdint>

#include "kavrel/errors.h"
#include "kavrel/input_stream.h"
#include "kavrel/pixel.h"

namespace kavrel {

struct ImageHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t maxval = 0;
    std::int32_t format = 0;  // opaque: handed back to readRow
};

// Bitmaps (P1, P4, and the PAM tuple types BLACKANDWHITE and
// BLACKANDWHITE_ALPHA) are read as black (0) and white, alpha 0 and
// opaque, at this maxval, which their header then gives: colours are
// converted at it, and the output is a pixmap of it, which every consumer
// reads as the picture it is.
inline constexpr std::uint32_t bitmapWhite = 255;

Error readHeader(PmStream& stream, ImageHeader& header);

// Reads the next row of width Pixels, in the format the header gave.
Error readRow(PmStream& stream, Pixel* row, std::int32_t width, std::uint32_t maxval,
              std::int32_t format);

// Whether images of format carry alpha (PAM of depth 2 or 4).
bool formatHasAlpha(std::int32_t format);

// The same, with each pixel's alpha sample in alpha (width samples), where
// the format has alpha; alpha may be null to drop it.
Error readRowWithAlpha(PmStream& stream, Pixel* row, std::uint16_t* alpha, std::int32_t width,
                       std::uint32_t maxval, std::int32_t format);

// The bytes of a pixel of format at maxval, where its rows are raw samples
// that readRowBytes gives as they stand: 3 for red, green and blue (a raw
// pixmap, or a PAM of depth 3), 4 for those and alpha (a PAM of depth 4),
// of maxval below 256; 6 for red, green and blue of two bytes each, most
// significant first (maxval from 256); 0 for every other form.
int pixelBytesOfRows(std::int32_t format, std::uint32_t maxval);

// Reads the next row of such a format as its width times pixelBytesOfRows
// bytes, checked as readRow checks them, with the same errors.
Error readRowBytes(PmStream& stream, unsigned char* bytes, std::int32_t width, std::uint32_t maxval,
                   std::int32_t format);

// After an image: skips whitespace, waiting for input as it must; another
// is false at the end of the input.
Error skipToNextImage(PmStream& stream, bool& another);

// Whether what follows the image, past whitespace, begins another (P1 to
// P7 as the header reader takes them), for a stream read once only (a
// pipe): from the bytes already held, or else from those that arrive
// within waitMilliseconds, as a producer that writes image by image sends
// the next only once the first is out. The end of the input, or nothing
// within the wait, is no image; nothing is waited for past it. What is
// read is consumed.
bool anotherImageArrives(PmStream& stream, int waitMilliseconds);

}  // namespace kavrel

// The same operations, ending the run with a message when they fail.
void ppm_readppminit(PmStream* stream, std::int32_t* width, std::int32_t* height,
                     std::uint32_t* maxval, std::int32_t* format);
void ppm_readppmrow(PmStream* stream, Pixel* row, std::int32_t width, std::uint32_t maxval,
                    std::int32_t format);
