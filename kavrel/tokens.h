#pragma once

// The text the header and the plain rasters share: whitespace, "#" comments
// that run to the next LF or CR, and unsigned decimal numbers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kavrel/input_stream.h"

namespace kavrel {

// Numbers are read saturating here: anything larger is too large either way.
constexpr std::uint64_t numberCeiling = 10'000'000'000ULL;
// A bad token is shown this long at most; the message shortens it further.
constexpr std::size_t longestToken = 80;

inline bool isWhitespace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Skips a comment up to, not including, the LF or CR that ends it.
void skipComment(PmStream& stream);
// Skips whitespace and comments.
void skipSeparators(PmStream& stream);
inline bool endsToken(int c) { return c < 0 || c == '#' || isWhitespace(c); }
// Reads an unsigned decimal token, saturating at numberCeiling. False when it
// holds anything but digits; the token's text is kept for the message either
// way, a number's without the leading zeros that hide its value.
bool readDecimal(PmStream& stream, std::uint64_t& value, std::string& token);

}  // namespace kavrel
