// Rows of 16-bit samples, six bytes a pixel (most significant byte first),
// recoloured in place eight pixels a step in 16-byte vectors, for hard
// rules within a tolerance: which pairs can reach a stretch of 32 pixels is
// tested on the samples' top eight bits, with room for the bits below, and
// each pixel's gaps to those pairs are capped, squared and summed in 32-bit
// lanes. What processors without AVX2 run for rows of 16-bit samples.

#include <algorithm>
#include <bit>
#include <cstdint>

#include "kavrel/simd_level.h"
#include "recolor_bytes_steps.h"

namespace {

using Sums4 = std::int32_t __attribute__((vector_size(16)));

constexpr std::int32_t widePixels = 8;
// Four steps share the test of which pairs reach their colours' box.
constexpr int wideStretchSteps = 4;

static_assert(3 * std::int64_t{23171} * 23171 <= INT32_MAX &&
                  23170 * 23170 < wideStepsLimitCeiling && 23171 * 23171 > wideStepsLimitCeiling,
              "below the ceiling a gap is capped at 23171 or less, and three capped squares sum "
              "within a signed 32-bit lane");

// The pairs' samples and new colours, each repeated in every lane.
struct WidePairs {
    Samples8 olds[stepsPairs][3];
    Samples8 news[stepsPairs][3];
};

inline Samples8 samples8Of(std::uint32_t sample) {
    return Samples8{} + static_cast<std::uint16_t>(sample);
}

inline Samples8 wideWithin(const WideChannels& pixels, const Samples8 (&olds)[3], Samples8 cap,
                           Sums4 limitAbove) {
    Sums4 low{}, high{};
    for (int c = 0; c < 3; ++c) {
        Words4 l, h;
        squaresOfSamples(cappedSamples(sampleGaps(pixels.of[c], olds[c]), cap), l, h);
        low += (Sums4)l;
        high += (Sums4)h;
    }
    return masksOfWords((Words4)(low < limitAbove), (Words4)(high < limitAbove));
}

inline Samples8 blendSamples(Samples8 mask, Samples8 a, Samples8 b) {
    return (mask & a) | (~mask & b);
}

inline bool anySample(Samples8 v) { return anyLane((Bytes16)v); }

// The top eight bits of the least and greatest samples of a stretch's
// steps, by channel, as the boxes' test takes them.
void boxTops(const WideChannels* steps, int stepCount, int shift, unsigned char (&low)[3],
             unsigned char (&high)[3]) {
    for (int c = 0; c < 3; ++c) {
        Samples8 least = steps[0].of[c], greatest = steps[0].of[c];
        for (int s = 1; s < stepCount; ++s) {
            least = leastOf(least, steps[s].of[c]);
            greatest = greatestOf(greatest, steps[s].of[c]);
        }
        low[c] = static_cast<unsigned char>(std::min(leastSample(least) >> shift, 255));
        high[c] = static_cast<unsigned char>(std::min(greatestSample(greatest) >> shift, 255));
    }
}

// A step recoloured by the listed pairs and written at bytes; unmatched,
// painted where painted is given.
void recolorWideStep(const WidePairs& pairs, const std::int32_t* listed, std::int32_t count,
                     const WideChannels& step, Samples8 cap, Sums4 limitAbove,
                     const WideChannels* painted, unsigned char* bytes) {
    Samples8 within[stepsPairs];
    Samples8 any{};
    for (std::int32_t r = 0; r < count; ++r) {
        within[r] = wideWithin(step, pairs.olds[listed[r]], cap, limitAbove);
        any |= within[r];
    }
    if (!anySample(any)) {
        if (painted != nullptr) joinWideChannels(*painted, bytes);
        return;
    }
    WideChannels out = painted != nullptr ? *painted : step;
    // The last pair first, so that each earlier one overwrites it.
    for (std::int32_t r = count - 1; r >= 0; --r) {
        for (int c = 0; c < 3; ++c) {
            out.of[c] = blendSamples(within[r], pairs.news[listed[r]][c], out.of[c]);
        }
    }
    joinWideChannels(out, bytes);
}

}  // namespace

bool wideStepsServe(const MatchRule& rule) {
    const auto fits = [](Pixel p) { return std::max({p.red, p.green, p.blue}) <= 0xFFFF; };
    return rule.pairCount >= 1 && rule.pairCount <= stepsPairs && !rule.exact() &&
           rule.soft.width <= 0 && rule.squaredLimit < wideStepsLimitCeiling &&
           std::all_of(rule.oldColors, rule.oldColors + rule.pairCount, fits) &&
           std::all_of(rule.newColors, rule.newColors + rule.pairCount, fits) &&
           fits(rule.unmatched.color);
}

namespace {

std::int32_t wideSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels) {
    const std::int32_t pairCount = rule.pairCount;
    WidePairs pairs;
    std::uint32_t highest = 0;
    for (std::int32_t i = 0; i < pairCount; ++i) {
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t old = (&rule.oldColors[i].red)[c];
            highest = std::max(highest, old);
            pairs.olds[i][c] = samples8Of(old);
            pairs.news[i][c] = samples8Of((&rule.newColors[i].red)[c]);
        }
    }
    // The boxes' test takes the samples' top eight bits: a gap of g there
    // is more than (g - 1) << shift in full, so a pair reaches a box only
    // where those lesser gaps' squares sum below limit >> 2 * shift.
    const int shift = std::max(static_cast<int>(std::bit_width(highest)) - 8, 0);
    const std::int64_t boxLimit = (rule.squaredLimit - 1) >> (2 * shift);
    const bool cull = boxLimit < stepsLimitCeiling;
    const CappedLimit boxCap = cappedLimitOf(cull ? boxLimit : 0);
    BoxSamples tops{};
    std::int32_t all[stepsPairs];
    for (std::int32_t i = 0; i < pairCount; ++i) {
        all[i] = i;
        for (int c = 0; c < 3; ++c) {
            tops.of[c][i / 16][i % 16] =
                static_cast<unsigned char>((&rule.oldColors[i].red)[c] >> shift);
        }
    }
    const Samples8 cap = samples8Of(static_cast<std::uint32_t>(rootAbove(rule.squaredLimit)));
    const Sums4 limitAbove = Sums4{} + static_cast<std::int32_t>(rule.squaredLimit + 1);
    WideChannels painted;
    for (int c = 0; c < 3; ++c) painted.of[c] = samples8Of((&rule.unmatched.color.red)[c]);
    const bool paint = rule.unmatched.paint;
    std::int32_t reaching[stepsPairs];
    StretchLoad load;
    std::int32_t column = 0;
    while (column + widePixels <= pixels) {
        const int stepCount = std::min(wideStretchSteps, (pixels - column) / widePixels);
        WideChannels steps[wideStretchSteps] = {};
        for (int s = 0; s < stepCount; ++s) steps[s] = splitWideChannels(bytes + 48 * s);
        std::int32_t count = pairCount;
        const std::int32_t* listed = all;
        if (cull) {
            unsigned char low[3], high[3];
            boxTops(steps, stepCount, shift, low, high);
            count = pairsReachingBox(tops, pairCount, low, high, bytes16Of(1), boxCap, reaching);
            listed = reaching;
            if (load.tooBusy(count)) return column;
        }
        for (int s = 0; s < stepCount; ++s, bytes += 48) {
            recolorWideStep(pairs, listed, count, steps[s], cap, limitAbove,
                            paint ? &painted : nullptr, bytes);
        }
        column += widePixels * stepCount;
    }
    return column;
}

// The same steps compiled for the shuffles level, where the processor has
// it: a 16-bit least, which caps each gap, and a blend take one
// instruction each (1 and 16 pairs within closeness 10: 0.87 and 0.88 of
// the time).
#if KAVREL_HAS_SHUFFLE_PATHS
KAVREL_TARGET_SHUFFLES __attribute__((flatten)) std::int32_t wideStepsAtShuffles(
    const MatchRule& rule, unsigned char* bytes, std::int32_t pixels) {
    return wideSteps(rule, bytes, pixels);
}
#endif

}  // namespace

std::int32_t recolorWideInSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels) {
#if KAVREL_HAS_SHUFFLE_PATHS
    if (kavrel::shufflePathsRun()) return wideStepsAtShuffles(rule, bytes, pixels);
#endif
    return wideSteps(rule, bytes, pixels);
}
