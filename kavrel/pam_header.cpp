/*
 * Reads the text header of a PAM image into an ImageHeader. readPamHeader starts just after the
 * magic number and takes one line at a time until ENDHDR: blank lines and comments are skipped,
 * TUPLTYPE text is gathered, and the numeric fields go into arrays indexed by Field. Checks that
 * need several fields, such as the depth against the tuple type, wait until the loop is over,
 * because the lines may come in any order. header is written only after the checks have passed.
 */
#include "pam_header.h"

#include <iterator>
#include <string>
#include <string_view>

#include "tokens.h"

namespace kavrel {
namespace {

struct TupleType {
    std::string_view name;
    int depth;
    bool blackAndWhite;  // samples of maxval 1
};

// A given TUPLTYPE must equal one of these names and match its depth; without that line the image
// is judged by its depth alone.
constexpr TupleType tupleTypes[] = {
    {"BLACKANDWHITE", 1, true},       {"GRAYSCALE", 1, false},       {"RGB", 3, false},
    {"BLACKANDWHITE_ALPHA", 2, true}, {"GRAYSCALE_ALPHA", 2, false}, {"RGB_ALPHA", 4, false},
};
// Tuple types other tools write whose samples are no RGB, whatever the
// depth: refused with the way to RGB.
constexpr std::string_view refusedTupleTypes[] = {"CMYK", "CMYK_ALPHA"};

// The numeric fields, in the order a missing one is reported.
enum Field { width, height, depth, maxval, fieldCount };
// Indexed by Field, so the order must follow the enum.
constexpr std::string_view fieldNames[fieldCount] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};

// The largest std::int32_t, so the casts of width and height at the end of readPamHeader lose
// nothing.
constexpr std::uint64_t largestDimension = 2147483647;
constexpr int largestDepth = 4;  // RGB and alpha
// TUPLTYPE lines are joined, each cut at longestToken; the longest known
// type has 19 bytes, so a few lines' worth is plenty, and a header of
// endless TUPLTYPE lines cannot make memory grow.
constexpr std::size_t longestTupleType = 256;
static_assert(longestTupleType >= 2 * longestToken, "a tuple type may span two full lines");

// No line end is among these, so skipBlanks cannot run on into the next line.
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

void skipBlanks(PmStream& stream) {
    while (isBlank(peekByte(stream))) ++stream.pos;
}

// The rest of the line, its newline taken; a long one keeps its start.
std::string restOfLine(PmStream& stream) {
    std::string text;
    for (int c = getByte(stream); c >= 0 && c != '\n'; c = getByte(stream)) {
        // Bytes past the limit are still consumed, only not stored, so memory stays bounded and
        // the stream ends up on the next line.
        if (text.size() < longestToken) text += static_cast<char>(c);
    }
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) text.pop_back();
    return text;
}

// Stops before the whitespace that ends the word. A newline taken here would make the caller's
// restOfLine swallow the following line, which after ENDHDR is image data.
std::string keyword(PmStream& stream) {
    std::string word;
    for (int c = peekByte(stream); c >= 0 && !isWhitespace(c); c = peekByte(stream)) {
        if (word.size() < longestToken) word += static_cast<char>(c);
        ++stream.pos;
    }
    return word;
}

const TupleType* findTupleType(const std::string& name) {
    for (const TupleType& known : tupleTypes) {
        if (known.name == name) return &known;
    }
    return nullptr;
}

Error fieldError(const PmStream& stream, ErrorCode code, Field field, std::string value = {}) {
    return makeError(code, imageName(stream), std::string(fieldNames[field]), std::move(value));
}

}  // namespace

Error readPamHeader(PmStream& stream, ImageHeader& header) {
    std::uint64_t values[fieldCount] = {};
    bool given[fieldCount] = {};
    std::string tupleType;
    bool tupleTypeGiven = false;
    (void)restOfLine(stream);  // what follows the magic number on its line
    for (;;) {
        skipBlanks(stream);
        int c = peekByte(stream);
        if (c < 0)
            return endOfInputError(stream, makeError(ErrorCode::pamHeaderEnds, imageName(stream)));
        if (c == '\n' || c == '\r') {
            ++stream.pos;
            continue;
        }
        if (c == '#') {
            skipComment(stream);
            continue;
        }
        std::string word = keyword(stream);
        if (word == "ENDHDR") {
            (void)restOfLine(stream);
            break;
        }
        if (word == "TUPLTYPE") {
            skipBlanks(stream);
            std::string value = restOfLine(stream);
            // The 1 stands for the joining space, counted even for the first line: "GRAYSCALE"
            // then "ALPHA" gives 9 + 1 + 5 = 15. The result, "GRAYSCALE ALPHA", matches no known
            // type, as those are written with an underscore.
            if (tupleType.size() + 1 + value.size() > longestTupleType) {
                return makeError(ErrorCode::pamTupleTypeTooLong, imageName(stream),
                                 std::to_string(longestTupleType));
            }
            tupleType += (tupleTypeGiven ? " " : "") + value;
            tupleTypeGiven = true;
            continue;
        }
        // fieldCount, one past the last field, stands for no match.
        Field field = fieldCount;
        for (int f = 0; f < fieldCount; ++f) {
            if (word == fieldNames[f]) field = static_cast<Field>(f);
        }
        if (field == fieldCount) {
            return makeError(ErrorCode::pamUnknownLine, imageName(stream), word);
        }
        if (given[field]) return fieldError(stream, ErrorCode::pamFieldRepeated, field);
        given[field] = true;
        skipBlanks(stream);
        std::string token;
        if (peekByte(stream) < 0 || !readDecimal(stream, values[field], token)) {
            return makeError(ErrorCode::headerNotNumber, imageName(stream),
                             std::string(fieldNames[field]), token);
        }
        // restOfLine trims trailing blanks, so whatever is left is a second word or stray
        // characters, and the line is refused.
        std::string rest = restOfLine(stream);
        if (!rest.empty()) {
            return makeError(ErrorCode::headerNotNumber, imageName(stream),
                             std::string(fieldNames[field]),
                             numberText(values[field], token) + rest);
        }
        if ((field == width || field == height) && values[field] > largestDimension) {
            return makeError(ErrorCode::headerTooLarge, imageName(stream),
                             std::string(fieldNames[field]), numberText(values[field], token));
        }
    }
    // Past this loop each value is one the header gave, not the initial 0.
    for (int f = 0; f < fieldCount; ++f) {
        if (!given[f]) return fieldError(stream, ErrorCode::pamFieldMissing, static_cast<Field>(f));
    }
    if (values[maxval] < 1 || values[maxval] > largestMaxval) {
        return makeError(ErrorCode::maxvalOutOfRange, imageName(stream),
                         std::to_string(values[maxval]));
    }
    // Comes before the depth check so that CMYK_ALPHA with depth 5 is reported as not RGB, not as
    // a depth out of range.
    for (std::string_view refused : refusedTupleTypes) {
        if (tupleTypeGiven && tupleType == refused) {
            return makeError(ErrorCode::pamNotRgb, imageName(stream), tupleType);
        }
    }
    if (values[depth] < 1 || values[depth] > largestDepth) {
        return makeError(ErrorCode::depthOfPamOutOfRange, imageName(stream),
                         std::to_string(values[depth]));
    }
    // A null type has two meanings only until the next block, which refuses unknown names; after
    // it, null means that no TUPLTYPE was given.
    const TupleType* type = tupleTypeGiven ? findTupleType(tupleType) : nullptr;
    if (tupleTypeGiven) {
        if (type == nullptr)
            return makeError(ErrorCode::pamUnknownTupleType, imageName(stream), tupleType);
        if (static_cast<std::uint64_t>(type->depth) != values[depth]) {
            return makeError(ErrorCode::depthOfPamMismatch, imageName(stream),
                             std::to_string(values[depth]), tupleType, std::to_string(type->depth));
        }
        if (type->blackAndWhite && values[maxval] != 1) {
            return makeError(ErrorCode::pamBlackAndWhiteMaxval, imageName(stream), tupleType,
                             std::to_string(values[maxval]));
        }
    }
    header.width = static_cast<std::int32_t>(values[width]);
    header.height = static_cast<std::int32_t>(values[height]);
    // Without a TUPLTYPE line, a maxval of 1 does not make the image black and white.
    const bool blackAndWhite = type != nullptr && type->blackAndWhite;
    header.maxval = blackAndWhite ? bitmapWhite : static_cast<std::uint32_t>(values[maxval]);
    header.format = pamFormat(static_cast<int>(values[depth]), blackAndWhite);
    return {};
}

}  // namespace kavrel
