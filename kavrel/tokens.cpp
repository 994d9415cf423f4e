#include "tokens.h"

#include <algorithm>

namespace kavrel {

namespace {

bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

void skipComment(PmStream& stream) {
    ++stream.pos;
    for (int c = peekByte(stream); c >= 0 && c != '\n' && c != '\r'; c = peekByte(stream)) {
        ++stream.pos;
    }
}

void skipSeparators(PmStream& stream) {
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

namespace {

// Adds c to a token kept for a message; a long one keeps its start and end.
void keepInToken(std::string& token, int c) {
    if (token.size() == longestToken) token.erase(longestToken / 2, 1);
    token += static_cast<char>(c);
}

}  // namespace

bool readDecimal(PmStream& stream, std::uint64_t& value, std::string& token) {
    value = 0;
    token.clear();
    std::size_t zerosDropped = 0;
    int c = peekByte(stream);
    for (; isDigit(c); c = peekByte(stream)) {
        value = std::min(value * 10 + static_cast<std::uint64_t>(c - '0'), numberCeiling);
        if (token.size() == 1 && token[0] == '0') {
            token.clear();
            ++zerosDropped;
        }
        keepInToken(token, c);
        ++stream.pos;
    }
    if (!token.empty() && endsToken(c)) return true;
    token.insert(0, std::min(zerosDropped, longestToken / 2), '0');
    for (; !endsToken(c) && token.size() < longestToken; c = peekByte(stream)) {
        token += static_cast<char>(c);
        ++stream.pos;
    }
    return false;
}

}  // namespace kavrel
