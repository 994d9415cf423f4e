#pragma once

// The text the header and the plain rasters share: whitespace, "#" comments
// that run to the next LF or CR, and unsigned decimal numbers. Inline, as
// the plain rasters read every sample through them.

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

inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

inline bool endsToken(int c) { return c < 0 || c == '#' || isWhitespace(c); }

// Skips a comment up to, not including, the LF or CR that ends it.
void skipComment(PmStream& stream);

// Skips whitespace and comments.
inline void skipSeparators(PmStream& stream) {
    for (int c = peekByte(stream);; c = peekByte(stream)) {
        if (c == '#') {
            skipComment(stream);
        } else if (isWhitespace(c)) {
            ++stream.pos;
        } else {
            return;
        }
    }
}

// The rest of a token that is no plain number below the ceiling: digits so
// far (value, with leading zeros) then other bytes, or a number past the
// ceiling (value becomes the ceiling). Keeps its text in token.
bool readUnusualToken(PmStream& stream, std::uint64_t& value, std::size_t digits,
                      std::string& token);

// Reads an unsigned decimal token, saturating at numberCeiling. False when it
// holds anything but digits, and token then holds its text for the message.
// A number's token is left empty while value says it all; numberText gives
// it for a message either way, without the leading zeros that hide its value.
inline bool readDecimal(PmStream& stream, std::uint64_t& value, std::string& token) {
    value = 0;
    token.clear();
    std::size_t digits = 0;
    int c = peekByte(stream);
    for (; isDigit(c); c = peekByte(stream)) {
        std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (next >= numberCeiling) break;  // value has ten digits, none a leading zero
        value = next;
        ++digits;
        ++stream.pos;
    }
    if (digits > 0 && endsToken(c)) return true;
    return readUnusualToken(stream, value, digits, token);
}

std::string numberText(std::uint64_t value, const std::string& token);

}  // namespace kavrel
