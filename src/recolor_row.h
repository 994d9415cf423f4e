#pragma once

#include <cstdint>

#include "match_rule.h"

// Fills outRow from inRow: each pixel takes the new colour of the first pair
// whose old colour it matches (exactly when tolerance is 0, else within
// tolerance in Euclidean distance), else the remainder colour when one is
// given, else stays as it is. The row-at-a-time entry over recolorPixels,
// for callers that hold the pairs and the tolerance apart.
void recolorRow(const Pixel* inRow, Pixel* outRow, std::int32_t width, std::int32_t pairCount,
                const Pixel* oldColors, const Pixel* newColors, int remainderGiven,
                Pixel remainderColor, float tolerance);
