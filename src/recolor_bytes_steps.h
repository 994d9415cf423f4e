#pragma once

// Rows of 8-bit red, green and blue bytes (and alpha, kept), sixteen pixels a step in
// vectors of 16 bytes, for hard rules of a few pairs
// (recolor_bytes_steps.cpp): what every processor without AVX2 runs.

#include <cstdint>

#include "match_rule.h"

// Sixteen pixels a step.
constexpr std::int32_t stepsPixels = 16;

// Pairs within a tolerance are tested only where they can reach a
// stretch's colours, so that a photograph's rows meet few of even the
// most pairs; exact colours are each tested everywhere, and past
// stepsExactPairs the image's exact filter costs less.
constexpr std::int32_t stepsPairs = maxColorPairs;
constexpr std::int32_t stepsExactPairs = 16;

// Gaps are capped at one more than the limit's root, out of reach on its
// own; below this limit the cap is at most 104, and three capped squares
// sum within a signed 16-bit lane.
constexpr std::int64_t stepsLimitCeiling = 104 * 104;

// Whether recolorBytesInSteps serves the rule for pixels of pixelBytes.
bool stepsServeBytes(const MatchRule& rule, int pixelBytes);

// Recolours pixels of pixelBytes (3, or 4 with alpha) in place, as recolorPixels would, in steps of
// sixteen; returns the pixels done: all but the last fewer than sixteen,
// or fewer where so many pairs reach so many stretches (as in noise) that
// the Pixels' ways are better for the rest.
std::int32_t recolorBytesInSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels,
                                 int pixelBytes);
