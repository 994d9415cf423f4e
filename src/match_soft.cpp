// Soft matching. The pair that decides a pixel is found as hard matching
// finds it, within the reach, by whichever way recolorPixels chooses: the
// new colours are replaced by the pairs' indices, so that each output pixel
// names its pair. Then each pixel is blended from its pair's move and what
// it would become unmatched.
//
// The blend is in double precision, evaluated as written: this file is
// built without fused multiply-adds, so every build gives the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "match_strategies.h"

namespace {

constexpr std::uint32_t noPair = 0xFFFFFFFF;

// One sample moved by a pair's change, within 0 to maxval.
std::uint32_t movedSample(std::uint32_t sample, std::uint32_t oldSample, std::uint32_t newSample,
                          std::uint32_t maxval) {
    std::int64_t moved = std::int64_t{sample} + newSample - oldSample;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 0, maxval));
}

// w × moved + (1 − w) × kept, rounded half up: the sum is never negative,
// so converting it is its floor, without a call of floor where the
// processor has no instruction for it.
std::uint32_t blendedSample(double weight, double rest, std::uint32_t moved, std::uint32_t kept) {
    double blend = weight * static_cast<double>(moved) + rest * static_cast<double>(kept);
    return static_cast<std::uint32_t>(blend + 0.5);
}

Pixel softened(const Softness& soft, Pixel p, Pixel o, Pixel n, Pixel kept) {
    Pixel moved{movedSample(p.red, o.red, n.red, soft.maxval),
                movedSample(p.green, o.green, n.green, soft.maxval),
                movedSample(p.blue, o.blue, n.blue, soft.maxval)};
    std::int64_t squared = squaredDistance(p, o);
    if (squared <= soft.fullLimit) return moved;
    double distance = std::sqrt(static_cast<double>(squared));
    double weight = (soft.reach - distance) / soft.width;
    double rest = 1.0 - weight;
    return Pixel{blendedSample(weight, rest, moved.red, kept.red),
                 blendedSample(weight, rest, moved.green, kept.green),
                 blendedSample(weight, rest, moved.blue, kept.blue)};
}

}  // namespace

Pixel softPixel(const MatchRule& rule, Pixel p, std::int32_t pair) {
    return softened(rule.soft, p, rule.oldColors[pair], rule.newColors[pair], rule.unmatched.of(p));
}

void recolorSoftly(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    Pixel onStack[maxColorPairs];
    std::vector<Pixel> beyondStack;  // only callers of the row function give more pairs
    Pixel* indices = onStack;
    if (rule.pairCount > maxColorPairs) {
        beyondStack.resize(static_cast<std::size_t>(rule.pairCount));
        indices = beyondStack.data();
    }
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        indices[i] = Pixel{static_cast<std::uint32_t>(i), 0, 0};
    }
    MatchRule finding = rule;
    finding.newColors = indices;
    finding.unmatched = Unmatched{true, Pixel{noPair, noPair, noPair}};
    finding.soft = Softness{};
    recolorPixels(finding, in, out, width);

    for (std::int32_t column = blendSoftlyAvx2(rule, in, out, width); column < width; ++column) {
        Pixel p = in[column];
        if (column > 0 && p == in[column - 1]) {  // the same pair, so the same result
            out[column] = out[column - 1];
            continue;
        }
        std::uint32_t pair = out[column].red;
        Pixel kept = rule.unmatched.of(p);
        out[column] = pair == noPair ? kept
                                     : softened(rule.soft, p, rule.oldColors[pair],
                                                rule.newColors[pair], kept);
    }
}
