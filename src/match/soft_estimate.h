#pragma once

// The pieces of a soft blend of 8-bit samples estimated four pixels at a
// time in 16-byte vectors, as the AVX2 steps estimate it (see
// blendMargin): each lane's weight, and each sample's blend and whether it
// lies within the margin of a rounding boundary, where the caller blends
// as the rule does instead. Shared by the blends of rows of Pixels
// (soft_steps.cpp) and of found bytes, keyed or not (keying_steps.cpp).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "match_rule.h"
#include "pixel_box.h"
#include "soft_steps.h"
#include "vectors.h"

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

inline bool anyLane(Ints4 v) { return (v[0] | v[1] | v[2] | v[3]) != 0; }

// The nearest whole numbers, halves up: the floor of each lane plus a
// half, its conversion toward zero lessened where that passed it. Sums
// here lie within 1024, so the half added rounds by at most 2^-14, far
// within the margin: a sum it carries across a whole number lies near a
// half, and its step is blended exactly.
inline Ints4 nearestWhole(Floats4 sum) {
    const Floats4 lifted = sum + 0.5f;
    const Ints4 toward = __builtin_convertvector(lifted, Ints4);
    return toward + (Ints4)(floatsOf(toward) > lifted);
}

// A rule that estimatesBlends, as the steps take it.
struct EstimateConstants {
    Floats4 reach, inverseWidth, halfLessMargin;
    Ints4 fullLimitPlusOne, maxval;
};

inline EstimateConstants estimateConstants(const MatchRule& rule) {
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

inline StepPairs pairsOf(const MatchRule& rule, Ints4 pair) {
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

// The weights of four pixels p for their pairs' old colours, in single
// precision: 1 within the full limit.
inline Floats4 estimatedWeights(const EstimateConstants& k, const Ints4 (&p)[3],
                                const Ints4 (&olds)[3]) {
    Ints4 squared{};
    for (int c = 0; c < 3; ++c) {
        const Ints4 gap = p[c] - olds[c];
        squared += gap * gap;
    }
    const Ints4 full = squared < k.fullLimitPlusOne;
    const Floats4 apart = (k.reach - rootsOf(floatsOf(squared))) * k.inverseWidth;
    return (Floats4)selected(full, (Ints4)(Floats4{} + 1.0f), (Ints4)apart);
}

// One sample of four lanes blended as kept + w (moved - kept), the same sum
// as w moved + (1 - w) kept, rounded and kept within 0 to maxval; near
// gains the lanes whose sum lies within the margin of a half.
inline Ints4 estimatedBlend(const EstimateConstants& k, Floats4 weight, Ints4 moved, Ints4 kept,
                            Ints4& near) {
    const Floats4 sum = floatsOf(kept) + weight * floatsOf(moved - kept);
    const Ints4 rounded = nearestWhole(sum);
    const Floats4 off = sum - floatsOf(rounded);
    near |= (off > k.halfLessMargin) | (off < -k.halfLessMargin);
    return leastOf(greatestOf(rounded, Ints4{}), k.maxval);
}
