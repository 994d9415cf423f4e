// Soft blends four pixels a step in 16-byte vectors, estimated in single
// precision as the AVX2 steps estimate them (see blendMargin): a step
// where a pixel's sum lies within the margin of a rounding boundary is
// blended pixel by pixel as the rule blends it, so every step gives the
// rule's bytes. What processors without AVX2 (ARM64 among them) blend by.

#include "soft_steps.h"

#include <algorithm>

#include "match_strategies.h"
#include "soft_estimate.h"

namespace {

// Four pixels p blended with their pairs, kept being what they are
// unmatched, into out as kept + w (moved - kept) in single precision,
// w = 1 within the full limit: the same operations as the AVX2 estimate.
// Lanes not in taken are kept.
// False where a lane of taken lies within the margin of a half. Inlined,
// as its vectors would otherwise pass through memory.
[[gnu::always_inline]] inline bool estimated(const EstimateConstants& k, const Ints4 (&p)[3],
                                             const Ints4 (&kept)[3], const StepPairs& pairs,
                                             Ints4 taken, Ints4 (&out)[3]) {
    const Floats4 weight = estimatedWeights(k, p, pairs.olds);
    Ints4 near{};
    for (int c = 0; c < 3; ++c) {
        const Ints4 moved = p[c] + pairs.news[c] - pairs.olds[c];
        out[c] = selected(taken, estimatedBlend(k, weight, moved, kept[c], near), kept[c]);
    }
    return !anyLane(near & taken);
}

}  // namespace

bool estimatesBlends(const MatchRule& rule) {
    if (rule.soft.width <= 0 || !rule.fastWaysServe() || rule.soft.maxval > 255) return false;
    if (!(blendMargin(rule.soft.reach, rule.soft.width) < widestBlendMargin)) return false;
    const auto within = [](Pixel c) { return std::max({c.red, c.green, c.blue}) <= 255; };
    return std::all_of(rule.oldColors, rule.oldColors + rule.pairCount, within) &&
           std::all_of(rule.newColors, rule.newColors + rule.pairCount, within) &&
           within(rule.unmatched.color);
}

namespace {

// A step's four pixels by channel, what they are unmatched, and their
// pairs' indices (-1 for none).
struct Step {
    Ints4 p[3], kept[3], pair;
};

// Each pixel of a step with a pair blended as the rule blends it, for a
// step whose estimate lies near a rounding boundary.
void blendExactly(const MatchRule& rule, const Step& s, Ints4 (&out)[3]) {
    for (int lane = 0; lane < 4; ++lane) {
        if (s.pair[lane] < 0) continue;
        const Pixel x{static_cast<std::uint32_t>(s.p[0][lane]),
                      static_cast<std::uint32_t>(s.p[1][lane]),
                      static_cast<std::uint32_t>(s.p[2][lane])};
        const Pixel now = softPixel(rule, x, s.pair[lane]);
        for (int c = 0; c < 3; ++c) out[c][lane] = static_cast<std::int32_t>((&now.red)[c]);
    }
}

// The step's colours by channel: estimated, or, where the estimate is near
// a rounding boundary, blended exactly.
inline void blendStep(const MatchRule& rule, const EstimateConstants& k, const Step& s,
                      Ints4 (&out)[3]) {
    for (int c = 0; c < 3; ++c) out[c] = s.kept[c];
    const Ints4 taken = s.pair >= 0;
    if (!anyLane(taken)) return;
    if (!estimated(k, s.p, s.kept, pairsOf(rule, s.pair), taken, out)) blendExactly(rule, s, out);
}

inline Ints4 channelOf(const Pixel* x, int c) {
    return Ints4{
        static_cast<std::int32_t>((&x[0].red)[c]), static_cast<std::int32_t>((&x[1].red)[c]),
        static_cast<std::int32_t>((&x[2].red)[c]), static_cast<std::int32_t>((&x[3].red)[c])};
}

inline std::int32_t pixelSteps(const MatchRule& rule, const Pixel* in, Pixel* out,
                               std::int32_t width) {
    const EstimateConstants k = estimateConstants(rule);
    const Pixel painted = rule.unmatched.color;
    std::int32_t column = 0;
    for (; column + 4 <= width; column += 4) {
        const Pixel* x = in + column;
        Step s;
        for (int c = 0; c < 3; ++c) s.p[c] = channelOf(x, c);
        if (anyLane((Ints4)((Words4)(s.p[0] | s.p[1] | s.p[2]) > 255u))) break;
        for (int c = 0; c < 3; ++c) {
            s.kept[c] = rule.unmatched.paint
                            ? Ints4{} + static_cast<std::int32_t>((&painted.red)[c])
                            : s.p[c];
        }
        // noPairFound is -1 as a signed index.
        s.pair = (Ints4)channelOf(out + column, 0);
        Ints4 blended[3];
        blendStep(rule, k, s, blended);
        for (int lane = 0; lane < 4; ++lane) {
            out[column + lane] = Pixel{static_cast<std::uint32_t>(blended[0][lane]),
                                       static_cast<std::uint32_t>(blended[1][lane]),
                                       static_cast<std::uint32_t>(blended[2][lane])};
        }
    }
    return column;
}

// The same compiled for SSE4.1 too, whose 32-bit multiplies, least and
// greatest SSE2 lacks (NEON has them at every level).
KAVREL_TARGET_SHUFFLES __attribute__((flatten)) std::int32_t pixelStepsByShuffles(
    const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    return pixelSteps(rule, in, out, width);
}

}  // namespace

std::int32_t blendSoftlyInSteps(const MatchRule& rule, const Pixel* in, Pixel* out,
                                std::int32_t width) {
    if (!estimatesBlends(rule)) return 0;
    return kavrel::shufflePathsRun() ? pixelStepsByShuffles(rule, in, out, width)
                                     : pixelSteps(rule, in, out, width);
}
