#include "recolor_row.h"

#include <cstdint>

#include "match_strategies.h"
#include "match_ways.h"

// The calls over rows of Pixels: the way the table (match_ways.cpp)
// chooses for a rule, then along its hand-ons.

void recolorPixels(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    if (width <= 0) return;
    if (rule.soft.width <= 0 || rule.pairCount <= 0) {
        recolorHard(rule, in, out, width);
        return;
    }
    // A soft rule: the ways that find and blend at once take what they can,
    // the rest is found by the hard ways and then blended.
    const MatchWay& way = *wayFor(rule, RowForm::pixels);
    if (way.blendsSoftly) {
        const std::int32_t done =
            way.run(rule, {.in = in, .out = out, .width = width}, wayIsForced(way));
        in += done;
        out += done;
        width -= done;
        if (width == 0) return;
    }
    recolorSoftly(rule, in, out, width);
}

void recolorHard(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    if (width <= 0) return;
    if (rule.pairCount <= 0) {
        for (std::int32_t column = 0; column < width; ++column) {
            out[column] = rule.unmatched.of(in[column]);
        }
        return;
    }
    runWays(rule, RowForm::pixels, {.in = in, .out = out, .width = width});
}

void recolorRow(const Pixel* inRow, Pixel* outRow, std::int32_t width, std::int32_t pairCount,
                const Pixel* oldColors, const Pixel* newColors, int remainderGiven,
                Pixel remainderColor, float tolerance) {
    recolorPixels(
        makeMatchRule(pairCount, oldColors, newColors, remainderGiven, remainderColor, tolerance),
        inRow, outRow, width);
}

std::int32_t pixelsPerCall(const MatchRule& rule) {
    if (rule.exact() || rule.pairCount <= fewPairs) return 1;
    return pixelsShareCells(rule) ? joinedPixelsBesideCells : joinedPixels;
}
