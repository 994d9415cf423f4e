// Soft blends four pixels a step in 16-byte vectors, estimated in single
// precision as the AVX2 steps estimate them (see blendMargin): a step
// where a pixel's sum lies within the margin of a rounding boundary is
// blended pixel by pixel as the rule blends it, so every step gives the
// rule's bytes. What processors without AVX2 (ARM64 among them) blend by.

#include "soft_steps.h"

#include <algorithm>
#include <cstring>

#include "match_strategies.h"
#include "pixel_box.h"
#include "vectors.h"

namespace {

using Floats4 = float __attribute__((vector_size(16)));

// Square roots of four lanes, correctly rounded: SSE's and NEON's
// instruction, as the compiler's vectors have no square root.
inline Floats4 rootsOf(Floats4 v) {
#if defined(__SSE2__)
    return (Floats4)_mm_sqrt_ps((__m128)v);
#elif defined(__aarch64__)
    return vsqrtq_f32(v);
#else
    for (int k = 0; k < 4; ++k) v[k] = std::sqrt(v[k]);
    return v;
#endif
}

inline Floats4 floatsOf(Ints4 v) { return __builtin_convertvector(v, Floats4); }

// Where mask is set, a; elsewhere b.
inline Ints4 selected(Ints4 mask, Ints4 a, Ints4 b) { return (mask & a) | (~mask & b); }

// The nearest whole numbers, halves up: the floor of each lane plus a
// half, its conversion toward zero lessened where that passed it. The half
// added rounds by at most 2^-15 here, far within the margin.
inline Ints4 nearestWhole(Floats4 sum) {
    const Floats4 lifted = sum + 0.5f;
    const Ints4 toward = __builtin_convertvector(lifted, Ints4);
    return toward + (Ints4)(floatsOf(toward) > lifted);
}

struct StepConstants {
    Floats4 reach, inverseWidth, halfLessMargin;
    Ints4 fullLimitPlusOne, maxval;
};

StepConstants stepConstants(const MatchRule& rule) {
    const double margin = blendMargin(rule.soft.reach, rule.soft.width);
    return {Floats4{} + static_cast<float>(rule.soft.reach),
            Floats4{} + static_cast<float>(1.0 / rule.soft.width),
            Floats4{} + (0.5f - static_cast<float>(margin)),
            Ints4{} + static_cast<std::int32_t>(
                          std::min(rule.soft.fullLimit, beyondEveryDistance - 1) + 1),
            Ints4{} + static_cast<std::int32_t>(rule.soft.maxval)};
}

// Four pixels' pairs, by colour: each lane's old and new colour by its
// index in pair (pair 0's where it has none, -1, for the caller to select
// away).
struct StepPairs {
    Ints4 olds[3], news[3];
};

StepPairs pairsOf(const MatchRule& rule, Ints4 pair) {
    const Ints4 index = pair & ~(pair >> 31);
    const Pixel* o[4] = {rule.oldColors + index[0], rule.oldColors + index[1],
                         rule.oldColors + index[2], rule.oldColors + index[3]};
    const Pixel* n[4] = {rule.newColors + index[0], rule.newColors + index[1],
                         rule.newColors + index[2], rule.newColors + index[3]};
    StepPairs pairs;
    for (int c = 0; c < 3; ++c) {
        // Made in registers: lanes written one by one through memory would
        // make each use of the vector wait for their stores.
        pairs.olds[c] = Ints4{
            static_cast<std::int32_t>((&o[0]->red)[c]), static_cast<std::int32_t>((&o[1]->red)[c]),
            static_cast<std::int32_t>((&o[2]->red)[c]), static_cast<std::int32_t>((&o[3]->red)[c])};
        pairs.news[c] = Ints4{
            static_cast<std::int32_t>((&n[0]->red)[c]), static_cast<std::int32_t>((&n[1]->red)[c]),
            static_cast<std::int32_t>((&n[2]->red)[c]), static_cast<std::int32_t>((&n[3]->red)[c])};
    }
    return pairs;
}

// Four pixels p blended with their pairs, kept being what they are
// unmatched, into out as kept + w (moved - kept) in single precision,
// w = 1 within the full limit: the same operations as the AVX2 estimate.
// Lanes not in taken are kept.
// False where a lane of taken lies within the margin of a half. Inlined,
// as its vectors would otherwise pass through memory.
[[gnu::always_inline]] inline bool estimated(const StepConstants& k, const Ints4 (&p)[3],
                                             const Ints4 (&kept)[3], const StepPairs& pairs,
                                             Ints4 taken, Ints4 (&out)[3]) {
    Ints4 squared{};
    for (int c = 0; c < 3; ++c) {
        const Ints4 gap = p[c] - pairs.olds[c];
        squared += gap * gap;
    }
    const Ints4 full = squared < k.fullLimitPlusOne;
    const Floats4 apart = (k.reach - rootsOf(floatsOf(squared))) * k.inverseWidth;
    const auto weight = (Floats4)selected(full, (Ints4)(Floats4{} + 1.0f), (Ints4)apart);
    Ints4 near{};
    for (int c = 0; c < 3; ++c) {
        const Ints4 moved = p[c] + pairs.news[c] - pairs.olds[c];
        const Floats4 sum = floatsOf(kept[c]) + weight * floatsOf(moved - kept[c]);
        const Ints4 rounded = nearestWhole(sum);
        const Floats4 off = sum - floatsOf(rounded);
        near |= (off > k.halfLessMargin) | (off < -k.halfLessMargin);
        out[c] = selected(taken, leastOf(greatestOf(rounded, Ints4{}), k.maxval), kept[c]);
    }
    Ints4 nearTaken = near & taken;
    return (nearTaken[0] | nearTaken[1] | nearTaken[2] | nearTaken[3]) == 0;
}

bool anyLane(Ints4 v) { return (v[0] | v[1] | v[2] | v[3]) != 0; }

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
inline void blendStep(const MatchRule& rule, const StepConstants& k, const Step& s,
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
    const StepConstants k = stepConstants(rule);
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

inline std::size_t foundByteSteps(const MatchRule& rule, std::uint32_t maxval,
                                  const unsigned char* in, int inPixelBytes,
                                  const unsigned char* found, unsigned char* out, int outPixelBytes,
                                  std::size_t from, std::size_t count) {
    const StepConstants k = stepConstants(rule);
    const Pixel painted = rule.unmatched.color;
    const auto step = static_cast<std::size_t>(inPixelBytes);
    const auto outStep = static_cast<std::size_t>(outPixelBytes);
    std::size_t i = from;
    for (; i + 4 <= count; i += 4) {
        // The step is read whole before it is written: out may be in.
        const unsigned char* x[4] = {in + step * i, in + step * (i + 1), in + step * (i + 2),
                                     in + step * (i + 3)};
        const unsigned char* f = found + 3 * i;
        Step s;
        for (int c = 0; c < 3; ++c) {
            s.p[c] = Ints4{x[0][c], x[1][c], x[2][c], x[3][c]};
            s.kept[c] = rule.unmatched.paint
                            ? Ints4{} + static_cast<std::int32_t>((&painted.red)[c])
                            : s.p[c];
        }
        // A pixel no pair reaches has (0, 1, 0): -1.
        s.pair = Ints4{f[0], f[3], f[6], f[9]} | -Ints4{f[1], f[4], f[7], f[10]};
        const unsigned char alpha[4] = {
            inPixelBytes == 4 ? x[0][3] : static_cast<unsigned char>(maxval),
            inPixelBytes == 4 ? x[1][3] : static_cast<unsigned char>(maxval),
            inPixelBytes == 4 ? x[2][3] : static_cast<unsigned char>(maxval),
            inPixelBytes == 4 ? x[3][3] : static_cast<unsigned char>(maxval)};
        Ints4 blended[3];
        blendStep(rule, k, s, blended);
        for (int lane = 0; lane < 4; ++lane) {
            unsigned char* at = out + outStep * (i + static_cast<std::size_t>(lane));
            for (int c = 0; c < 3; ++c) at[c] = static_cast<unsigned char>(blended[c][lane]);
            if (outPixelBytes == 4) at[3] = alpha[lane];
        }
    }
    return i;
}

// The same compiled for SSE4.1 too, whose 32-bit multiplies, least and
// greatest SSE2 lacks (NEON has them at every level).
KAVREL_TARGET_SHUFFLES __attribute__((flatten)) std::int32_t pixelStepsByShuffles(
    const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    return pixelSteps(rule, in, out, width);
}

KAVREL_TARGET_SHUFFLES __attribute__((flatten)) std::size_t foundByteStepsByShuffles(
    const MatchRule& rule, std::uint32_t maxval, const unsigned char* in, int inPixelBytes,
    const unsigned char* found, unsigned char* out, int outPixelBytes, std::size_t from,
    std::size_t count) {
    return foundByteSteps(rule, maxval, in, inPixelBytes, found, out, outPixelBytes, from, count);
}

bool byShuffles() {
    return KAVREL_HAS_SHUFFLE_PATHS && kavrel::simdLevel() >= kavrel::SimdLevel::shuffles;
}

}  // namespace

std::int32_t blendSoftlyInSteps(const MatchRule& rule, const Pixel* in, Pixel* out,
                                std::int32_t width) {
    if (!estimatesBlends(rule)) return 0;
    return byShuffles() ? pixelStepsByShuffles(rule, in, out, width)
                        : pixelSteps(rule, in, out, width);
}

std::size_t blendFoundBytesInSteps(const MatchRule& rule, std::uint32_t maxval,
                                   const unsigned char* in, int inPixelBytes,
                                   const unsigned char* found, unsigned char* out,
                                   int outPixelBytes, std::size_t from, std::size_t count) {
    if (!estimatesBlends(rule)) return from;
    return byShuffles() ? foundByteStepsByShuffles(rule, maxval, in, inPixelBytes, found, out,
                                                   outPixelBytes, from, count)
                        : foundByteSteps(rule, maxval, in, inPixelBytes, found, out, outPixelBytes,
                                         from, count);
}
