#pragma once

// Soft blends of 8-bit samples four pixels a step in 16-byte vectors, for
// every processor (soft_steps.cpp), after their pairs are found; and the
// margin by which a blend estimated in single precision, here and in the
// AVX2 steps, proves the rule's result in double precision.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "match_rule.h"

// How far the single-precision estimate of a blend of 8-bit samples can be
// from the sum in double precision, with room to spare: each operation of
// the estimate rounds by at most 2^-24 of its result; the weight's error,
// from the reach, the distance, their difference and the width, is at most
// (3 reach / width + 2) 2^-24 and is multiplied by a moved sample (of up
// to 510 in magnitude: a sample of up to 255 moved by up to 255 either
// way) less a kept one (of up to 255); the product and its sum with the
// kept sample round by at most 2560 2^-24 in all; the sum in double
// precision is within 1e-9 of the exact one. The whole is doubled.
inline double blendMargin(double reach, double width) {
    const double unit = std::ldexp(1.0, -24);
    const double weightError = (3.1 * reach / width + 2.1) * unit;
    return 2 * ((510 + 255) * weightError + 2560 * unit + 1e-9);
}

// Beyond this margin so many steps would be blended again that the
// estimate is not worth making (a width far narrower than the reach).
constexpr double widestBlendMargin = 0.05;

// Whether a soft rule's blends are estimated: a margin worth it, and its
// colours and blends within 8 bits, as the margin takes them.
bool estimatesBlends(const MatchRule& rule);

// A row of Pixels whose pairs are found, each pair's index in the red
// sample of out (noPairFound for none), blended into out four pixels a
// step, for a rule that estimatesBlends; returns the pixels done, fewer
// than width from a step with a sample above 255 on, and none for another
// rule.
std::int32_t blendSoftlyInSteps(const MatchRule& rule, const Pixel* in, Pixel* out,
                                std::int32_t width);
