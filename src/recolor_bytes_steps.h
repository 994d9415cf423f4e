#pragma once

// Rows of 8-bit red, green and blue bytes, sixteen pixels a step in
// vectors of 16 bytes, for hard rules of a few pairs
// (recolor_bytes_steps.cpp): what every processor without AVX2 runs.

#include <cstdint>

#include "match_rule.h"

// Each pair costs every step its own tests: past this many, matching
// each pixel on its own is no slower.
constexpr std::int32_t stepsPairs = 32;

// Gaps are capped at one more than the limit's root, out of reach on its
// own; below this limit the cap is at most 104, and three capped squares
// sum within a signed 16-bit lane.
constexpr std::int64_t stepsLimitCeiling = 104 * 104;

// Whether recolorBytesInSteps serves the rule for pixels of pixelBytes.
bool stepsServeBytes(const MatchRule& rule, int pixelBytes);

// Recolours pixels of bytes in place, as recolorPixels would, in steps of
// sixteen; returns the pixels done, the rest of pixels being fewer than
// sixteen.
std::int32_t recolorBytesInSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels);
