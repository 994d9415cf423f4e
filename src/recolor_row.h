#pragma once

#include <cstdint>

#include "kavrel/pixel.h"

// The most colour pairs a run takes: far more than anyone lists by hand,
// and few enough that a pair's index fits in one byte and every lookup
// structure of recolorRow fits on its stack.
constexpr std::int32_t maxColorPairs = 256;

// Fills outRow from inRow: each pixel takes the new colour of the first pair
// whose old colour it matches (exactly when tolerance is 0, else within
// tolerance in Euclidean distance), else the remainder colour when one is
// given, else stays as it is. Only input pixels are matched: pairs never chain.
// pairCount is at most maxColorPairs for the fast paths; beyond, every pixel
// is tested against every pair, as slowly as that is.
void recolorRow(const Pixel* inRow, Pixel* outRow, std::int32_t width, std::int32_t pairCount,
                const Pixel* oldColors, const Pixel* newColors, int remainderGiven,
                Pixel remainderColor, float tolerance);

// How many pixels a call of recolorRow should be given, when rows can be
// joined into one longer row: with a tolerance and more than a few pairs,
// the lookups it builds on every call are worth sharing among narrow rows;
// otherwise one row at a time keeps the rows in the processor's cache.
std::int32_t pixelsPerCall(std::int32_t pairCount, float tolerance);

// The distance limit for closeness percent of the colour cube's diagonal.
float colorTolerance(std::uint32_t maxval, std::int32_t closeness);
