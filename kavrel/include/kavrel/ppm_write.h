#pragma once

// Writing rows of Pixels as a pixmap: the raw form P6 by default,
//   "P6\n<width> <height>\n<maxval>\n", then one byte a sample when
//   maxval < 256, else two, most significant first;
// or, when plain is non-zero, the plain form P3, in lines of at most 70
// characters, each row starting a new line. Every sample must be at most maxval.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kavrel/errors.h"
#include "kavrel/pixel.h"

namespace kavrel {

Error writeHeader(std::FILE* file, std::int32_t width, std::int32_t height, std::uint32_t maxval,
                  int plain);
Error writeRow(std::FILE* file, const Pixel* row, std::int32_t width, std::uint32_t maxval,
               int plain);

// A raw row given as its bytes, size of them, each sample at most maxval,
// written as they stand: red, green and blue after the header of
// writeHeader, and alpha too after that of writePamHeader.
Error writeRowBytes(std::FILE* file, const unsigned char* bytes, std::size_t size);
// The PAM form with alpha: "P7\nWIDTH w\nHEIGHT h\nDEPTH 4\nMAXVAL m\n
// TUPLTYPE RGB_ALPHA\nENDHDR\n", then red, green, blue and alpha of each
// pixel, one byte a sample when maxval < 256, else two, most significant
// first. Every sample must be at most maxval.
Error writePamHeader(std::FILE* file, std::int32_t width, std::int32_t height,
                     std::uint32_t maxval);
Error writeRowWithAlpha(std::FILE* file, const Pixel* row, const std::uint16_t* alpha,
                        std::int32_t width, std::uint32_t maxval);

}  // namespace kavrel

// The same operations, ending the run with a message when a write fails.
void ppm_writeppminit(std::FILE* file, std::int32_t width, std::int32_t height,
                      std::uint32_t maxval, int plain);
void ppm_writeppmrow(std::FILE* file, const Pixel* row, std::int32_t width, std::uint32_t maxval,
                     int plain);
