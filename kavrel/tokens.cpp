#include "tokens.h"

#include <algorithm>

namespace kavrel {

namespace {

// Adds c to a token kept for a message; a long one keeps its start and end.
void keepInToken(std::string& token, int c) {
    if (token.size() == longestToken) token.erase(longestToken / 2, 1);
    token += static_cast<char>(c);
}

}  // namespace

void skipComment(PmStream& stream) {
    ++stream.pos;
    for (int c = peekByte(stream); c >= 0 && c != '\n' && c != '\r'; c = peekByte(stream)) {
        ++stream.pos;
    }
}

bool readUnusualToken(PmStream& stream, std::uint64_t& value, std::size_t digits,
                      std::string& token) {
    int c = peekByte(stream);
    if (isDigit(c)) {
        // Past the ceiling: the digits themselves are the message's.
        token = std::to_string(value);
        for (; isDigit(c); c = peekByte(stream)) {
            keepInToken(token, c);
            ++stream.pos;
        }
        value = numberCeiling;
        if (endsToken(c)) return true;
    } else if (digits > 0) {
        // Not a number after all: show what was typed, leading zeros too.
        std::string significant = std::to_string(value);
        std::size_t zeros = value == 0 ? digits - 1 : digits - significant.size();
        token = std::string(std::min(zeros, longestToken / 2), '0') + significant;
    }
    for (; !endsToken(c) && token.size() < longestToken; c = peekByte(stream)) {
        token += static_cast<char>(c);
        ++stream.pos;
    }
    return false;
}

std::string numberText(std::uint64_t value, const std::string& token) {
    return token.empty() ? std::to_string(value) : token;
}

}  // namespace kavrel
