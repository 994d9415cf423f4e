#pragma once

// Colour texts, case-insensitive, in the forms that colorForms() lists.
// A component of n hex digits with value v becomes
// round-half-up(v * maxval / (16^n - 1)); names and rgb() hold 8-bit values
// and scale like two hex digits; rgbi values become round-half-up(f * maxval).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kavrel/errors.h"
#include "kavrel/pixel.h"

namespace kavrel {

Error parseColor(std::string_view text, std::uint32_t maxval, Pixel& color);

// One form of colour text, as help, hints and the manual show it.
struct ColorForm {
    const char* prefix;  // what marks the form, in any case; "" for the name
    // Reads what follows the prefix into color, or says why it is none;
    // null for the name, which is looked up.
    std::string (*read)(std::string_view rest, std::uint32_t maxval, Pixel& color);
    const char* syntax;       // "rgb:R/G/B": capitals stand for what the user writes
    const char* listed;       // "rgb:rr/gg/bb", as a list of the forms in a message shows it
    const char* summary;      // "1 to 4 hex digits each", one line
    const char* example;      // "rgb:ff/80/0"
    const char* description;  // the manual's paragraph, plain text
};

// Every form, the name first.
std::span<const ColorForm> colorForms();

// "a color is a name, #rrggbb, ... or rgb(r,g,b)".
std::string colorFormsInWords();

// Number of names in the colour table, and whether it is sorted for lookup.
std::size_t colorNameCount();
bool colorNamesSorted();

}  // namespace kavrel

// The colour that text names at maxval, or the run ends with a message.
Pixel ppm_parsecolor(const char* text, std::uint32_t maxval);
