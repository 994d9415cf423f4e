#pragma once

// Colour texts, case-insensitive:
//   a name from the X11 colour database, spaces ignored ("dark slate gray")
//   #RGB, #RRGGBB, #RRRGGGBBB, #RRRRGGGGBBBB
//   rgb:R/G/B     each component 1 to 4 hex digits
//   rgbi:R/G/B    each component a decimal number from 0 to 1
//   rgb(R,G,B)    each component a decimal number from 0 to 255
// A component of n hex digits with value v becomes
// round-half-up(v * maxval / (16^n - 1)); names and rgb() hold 8-bit values
// and scale like two hex digits; rgbi values become round-half-up(f * maxval).

#include <cstdint>
#include <string_view>

#include "kavrel/errors.h"
#include "kavrel/pixel.h"

namespace kavrel {

Error parseColor(std::string_view text, std::uint32_t maxval, Pixel& color);

// Number of names in the colour table, and whether it is sorted for lookup.
std::size_t colorNameCount();
bool colorNamesSorted();

}  // namespace kavrel

// The colour that text names at maxval, or the run ends with a message.
Pixel ppm_parsecolor(const char* text, std::uint32_t maxval);
