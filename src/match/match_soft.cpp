// Soft matching, which applies each pixel's pair apart from finding it
// (find_pairs.cpp): each pixel is blended from its pair's move and what it
// would become unmatched.
//
// The blend is in double precision, evaluated as written: this file is
// built without fused multiply-adds, so every build gives the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "match_strategies.h"
#include "match_ways.h"

namespace {

// One sample moved by a pair's change. It is not kept within 0 to maxval
// here: a pixel beside the cube's edge would lose most of its move before
// the weight takes its share of it, and an edge would not fade between the
// colours it blends. The blend is kept within them instead.
double movedSample(std::uint32_t sample, std::uint32_t oldSample, std::uint32_t newSample) {
    return static_cast<double>(std::int64_t{sample} + newSample - oldSample);
}

// w × moved + (1 − w) × kept, rounded half up, within 0 to maxval.
std::uint32_t blendedSample(double weight, double rest, double moved, std::uint32_t kept,
                            std::uint32_t maxval) {
    double blend = weight * moved + rest * static_cast<double>(kept);
    double rounded = std::floor(blend + 0.5);
    return static_cast<std::uint32_t>(std::clamp(rounded, 0.0, static_cast<double>(maxval)));
}

// What p becomes by the rule's pair, kept being what it becomes unmatched.
Pixel softened(const MatchRule& rule, Pixel p, std::int32_t pair, Pixel kept) {
    const Pixel o = rule.oldColors[pair], n = rule.newColors[pair];
    const double moved[3] = {movedSample(p.red, o.red, n.red),
                             movedSample(p.green, o.green, n.green),
                             movedSample(p.blue, o.blue, n.blue)};
    double weight = softWeight(rule, p, o);
    double rest = 1.0 - weight;
    const std::uint32_t maxval = rule.soft.maxval;
    return Pixel{blendedSample(weight, rest, moved[0], kept.red, maxval),
                 blendedSample(weight, rest, moved[1], kept.green, maxval),
                 blendedSample(weight, rest, moved[2], kept.blue, maxval)};
}

}  // namespace

double softWeight(const MatchRule& rule, Pixel p, Pixel o) {
    const Softness& soft = rule.soft;
    std::int64_t squared = rule.distance(p, o);
    if (soft.width <= 0 || squared <= soft.fullLimit) return 1.0;
    return (soft.reach - std::sqrt(static_cast<double>(squared))) / soft.width;
}

Pixel softPixel(const MatchRule& rule, Pixel p, std::int32_t pair) {
    return softened(rule, p, pair, rule.unmatched.of(p));
}

void recolorSoftly(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    findFirstPairs(rule, in, out, width);
    runWays(rule, RowForm::found, {.in = in, .out = out, .width = width});
}

void blendFoundPlainly(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    for (std::int32_t column = 0; column < width; ++column) {
        Pixel p = in[column];
        if (column > 0 && p == in[column - 1]) {  // the same pair, so the same result
            out[column] = out[column - 1];
            continue;
        }
        std::uint32_t pair = out[column].red;
        Pixel kept = rule.unmatched.of(p);
        out[column] =
            pair == noPairFound ? kept : softened(rule, p, static_cast<std::int32_t>(pair), kept);
    }
}
