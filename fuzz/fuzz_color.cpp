// Colour texts at a fuzzed maxval (the first two bytes, big-endian).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kavrel/color_parse.h"

// Parses arbitrary text as a colour at a maxval of 1 to 65535, a zero being raised to 1. Rejected
// text is fine; an accepted colour with a sample above maxval traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::uint32_t maxval = static_cast<std::uint32_t>(data[0] << 8 | data[1]);
    if (maxval == 0) maxval = 1;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    Pixel color{};
    if (kavrel::parseColor(text, maxval, color)) return 0;
    if (color.red > maxval || color.green > maxval || color.blue > maxval) __builtin_trap();
    return 0;
}
