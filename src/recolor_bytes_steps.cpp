// Rows of 8-bit red, green and blue bytes recoloured in place sixteen
// pixels a step with vectors of 16 bytes, on every processor: split by
// channel, each pair's gaps taken in byte lanes, capped, squared and
// summed in 16-bit lanes, and the matched pixels' new colours blended in
// before the channels are joined again. What processors without AVX2
// (ARM64 among them) run for hard rules of up to stepsPairs pairs.

#include "recolor_bytes_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "match_strategies.h"
#include "vectors.h"

namespace {

constexpr std::int32_t stepsPixels = 16;

// The pairs' samples and new colours, each repeated in every lane.
struct StepsPairs {
    Bytes16 olds[stepsPairs][3];
    Bytes16 news[stepsPairs][3];
};

bool fitsByte(Pixel p) { return std::max({p.red, p.green, p.blue}) <= 255; }

// Whether each of the sixteen pixels is within the limit of the pair whose
// samples are olds, by capped gaps (see stepsLimitCeiling); exact, by its
// bytes alone.
template <bool exact>
inline Bytes16 withinOf(const Channels16& pixels, const Bytes16 (&olds)[3], Bytes16 cap,
                        Shorts8 limitAbove) {
    if constexpr (exact) {
        return maskOf(pixels.of[0] == olds[0]) & maskOf(pixels.of[1] == olds[1]) &
               maskOf(pixels.of[2] == olds[2]);
    }
    Shorts8 low{}, high{};
    for (int c = 0; c < 3; ++c) {
        const Bytes16 x = pixels.of[c];
        const Bytes16 gap = leastOf(greatestOf(x, olds[c]) - leastOf(x, olds[c]), cap);
        const Shorts8 l = lowShorts(gap), h = highShorts(gap);
        low += l * l;
        high += h * h;
    }
    return masksOfShorts(low < limitAbove, high < limitAbove);
}

}  // namespace

static_assert(
    stepsLimitCeiling <= 104 * 104 && 3 * 104 * 104 <= INT16_MAX,
    "below the ceiling, three gaps capped at 104 or less sum their squares within a signed "
    "16-bit lane");

bool stepsServeBytes(const MatchRule& rule, int pixelBytes) {
    if (pixelBytes != 3 || rule.pairCount < 1 || rule.pairCount > stepsPairs ||
        rule.soft.width > 0 || rule.limit >= stepsLimitCeiling) {
        return false;
    }
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        if (!fitsByte(rule.oldColors[i]) || !fitsByte(rule.newColors[i])) return false;
    }
    return fitsByte(rule.unmatched.color);
}

namespace {

template <bool exact>
std::int32_t recolorSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels) {
    StepsPairs pairs;
    const std::int32_t pairCount = rule.pairCount;
    for (std::int32_t i = 0; i < pairCount; ++i) {
        for (int c = 0; c < 3; ++c) {
            pairs.olds[i][c] = bytes16Of(static_cast<unsigned char>((&rule.oldColors[i].red)[c]));
            pairs.news[i][c] = bytes16Of(static_cast<unsigned char>((&rule.newColors[i].red)[c]));
        }
    }
    // A gap of one more than the limit's root is out of reach on its own.
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(rule.limit)));
    while (root * root > rule.limit) --root;
    while ((root + 1) * (root + 1) <= rule.limit) ++root;
    const Bytes16 cap = bytes16Of(static_cast<unsigned char>(root + 1));
    const Shorts8 limitAbove = Shorts8{} + static_cast<std::int16_t>(rule.limit + 1);
    const bool paint = rule.unmatched.paint;
    Channels16 painted;
    for (int c = 0; c < 3; ++c) {
        painted.of[c] = bytes16Of(static_cast<unsigned char>((&rule.unmatched.color.red)[c]));
    }
    Bytes16 within[stepsPairs];
    std::int32_t column = 0;
    for (; column + stepsPixels <= pixels; column += stepsPixels, bytes += 3 * stepsPixels) {
        const Channels16 in = splitChannels(bytes);
        Bytes16 any{};
        for (std::int32_t i = 0; i < pairCount; ++i) {
            within[i] = withinOf<exact>(in, pairs.olds[i], cap, limitAbove);
            any |= within[i];
        }
        if (!anyLane(any) && !paint) continue;
        Channels16 out = paint ? painted : in;
        // The last pair first, so that each earlier one overwrites it.
        if (anyLane(any)) {
            for (std::int32_t i = pairCount - 1; i >= 0; --i) {
                for (int c = 0; c < 3; ++c) {
                    out.of[c] = blendBytes(within[i], pairs.news[i][c], out.of[c]);
                }
            }
        }
        joinChannels(out, bytes);
    }
    return column;
}

}  // namespace

std::int32_t recolorBytesInSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels) {
    return rule.exact() ? recolorSteps<true>(rule, bytes, pixels)
                        : recolorSteps<false>(rule, bytes, pixels);
}
