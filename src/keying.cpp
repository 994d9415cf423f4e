#include "keying.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "match_strategies.h"

namespace {

bool sameWordFolded(const char* text, const char* word) {
    for (; *text != '\0' && *word != '\0'; ++text, ++word) {
        char c = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
        if (c != *word) return false;
    }
    return *text == '\0' && *word == '\0';
}

// A sample moved by the pair's change, kept within 0 to maxval: the colour
// of a soft pair's side when the other side has none to blend it with.
std::uint32_t movedWithin(std::uint32_t sample, std::uint32_t oldSample, std::uint32_t newSample,
                          std::uint32_t maxval) {
    std::int64_t moved = std::int64_t{sample} + newSample - oldSample;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 0, maxval));
}

struct Keyed {
    Pixel color;
    std::uint16_t alpha;
};

Keyed keyedPixel(const MatchRule& rule, const Keying& keying, std::uint32_t maxval, Pixel p,
                 std::uint16_t alpha, std::uint32_t pair) {
    const bool unmatchedNone = keying.remainderNone;
    const std::uint16_t unmatchedAlpha = unmatchedNone ? 0 : alpha;
    if (pair == noPairFound) return {rule.unmatched.of(p), unmatchedAlpha};
    const Pixel o = rule.oldColors[pair], n = rule.newColors[pair];
    const bool soft = rule.soft.width > 0;
    const bool pairNone = keying.pairNone[pair];
    const std::uint16_t pairAlpha = pairNone ? 0 : alpha;
    const double weight = softWeight(rule.soft, p, o);
    const double blend = weight * pairAlpha + (1.0 - weight) * unmatchedAlpha;
    const auto alphaOut = static_cast<std::uint16_t>(std::floor(blend + 0.5));
    Pixel color;
    if (!pairNone && !unmatchedNone) {
        color = soft ? softPixel(rule, p, static_cast<std::int32_t>(pair)) : n;
    } else if (!pairNone) {
        color = soft ? Pixel{movedWithin(p.red, o.red, n.red, maxval),
                             movedWithin(p.green, o.green, n.green, maxval),
                             movedWithin(p.blue, o.blue, n.blue, maxval)}
                     : n;
    } else {
        color = rule.unmatched.of(p);  // the pixel itself under a remainder of none
    }
    return {color, alphaOut};
}

}  // namespace

bool namesNoColor(const char* text) {
    for (const char* word : noColorWords) {
        if (sameWordFolded(text, word)) return true;
    }
    return false;
}

void keyPixels(const MatchRule& rule, const Keying& keying, std::uint32_t maxval, const Pixel* in,
               const std::uint16_t* inAlpha, Pixel* out, std::uint16_t* outAlpha,
               std::int32_t width) {
    if (width <= 0) return;
    findFirstPairs(rule, in, out, width);
    const auto opaque = static_cast<std::uint16_t>(maxval);
    for (std::int32_t column = 0; column < width; ++column) {
        const Pixel p = in[column];
        const std::uint16_t alpha = inAlpha != nullptr ? inAlpha[column] : opaque;
        if (column > 0 && p == in[column - 1] &&
            (inAlpha == nullptr || alpha == inAlpha[column - 1])) {
            out[column] = out[column - 1];  // the same pair, so the same result
            outAlpha[column] = outAlpha[column - 1];
            continue;
        }
        Keyed keyed = keyedPixel(rule, keying, maxval, p, alpha, out[column].red);
        out[column] = keyed.color;
        outAlpha[column] = keyed.alpha;
    }
}
