#include "recolor_row.h"

#include <cstdint>

#include "match_strategy.h"
#include "row_matching.h"

// Chooses how to find the pairs of each call; the ways are in
// match_exact.cpp and match_within.cpp.

namespace {

MatchStrategy forcedStrategy = MatchStrategy::chosen;

// Whether strategy can find the pairs of such a call.
bool serves(MatchStrategy strategy, bool exact, std::int32_t pairCount) {
    switch (strategy) {
        case MatchStrategy::exactFew:
            return exact && pairCount <= fewPairs;
        case MatchStrategy::exactHashed:
        case MatchStrategy::exactFiltered:
            return exact;
        case MatchStrategy::grid:
        case MatchStrategy::cells:
            return !exact;
        case MatchStrategy::chosen:
        case MatchStrategy::plain:
            return true;
    }
    return true;
}

}  // namespace

void forceMatchStrategy(MatchStrategy strategy) { forcedStrategy = strategy; }

namespace {

// The largest squared distance that matches; 0 for exact matching, which a
// tolerance below 1 in magnitude also gives.
std::int64_t limitOf(float tolerance) { return tolerance == 0.0f ? 0 : distanceLimit(tolerance); }

}  // namespace

void recolorRow(const Pixel* inRow, Pixel* outRow, std::int32_t width, std::int32_t pairCount,
                const Pixel* oldColors, const Pixel* newColors, int remainderGiven,
                Pixel remainderColor, float tolerance) {
    if (width <= 0) return;
    Unmatched unmatched{remainderGiven != 0, remainderColor};
    if (pairCount <= 0) {
        for (std::int32_t column = 0; column < width; ++column) {
            outRow[column] = unmatched.of(inRow[column]);
        }
        return;
    }
    std::int64_t limit = limitOf(tolerance);
    bool exact = limit == 0;

    MatchStrategy strategy = forcedStrategy;
    if (strategy == MatchStrategy::chosen) {
        strategy =
            exact ? (pairCount <= fewPairs ? MatchStrategy::exactFew : MatchStrategy::exactFiltered)
                  : (pairCount <= fewPairs ? MatchStrategy::plain : MatchStrategy::cells);
    }
    bool fits = pairCount <= maxColorPairs && serves(strategy, exact, pairCount);
    if (!fits) strategy = MatchStrategy::plain;

    switch (strategy) {
        case MatchStrategy::exactFew:
            exactFew(inRow, outRow, width, pairCount, oldColors, newColors, unmatched);
            return;
        case MatchStrategy::exactFiltered:
            if (exactFiltered(inRow, outRow, width, pairCount, oldColors, newColors, unmatched)) {
                return;
            }
            if (forcedStrategy == MatchStrategy::exactFiltered) break;
            [[fallthrough]];
        case MatchStrategy::exactHashed:
            exactHashed(inRow, outRow, width, pairCount, oldColors, newColors, unmatched);
            return;
        case MatchStrategy::cells:
            if (withinCells(inRow, outRow, width, pairCount, oldColors, newColors, unmatched, limit,
                            forcedStrategy == MatchStrategy::cells)) {
                return;
            }
            if (forcedStrategy == MatchStrategy::cells) break;
            [[fallthrough]];
        case MatchStrategy::grid:
            if (withinGrid(inRow, outRow, width, pairCount, oldColors, newColors, unmatched, limit,
                           forcedStrategy == MatchStrategy::grid)) {
                return;
            }
            break;
        case MatchStrategy::chosen:
        case MatchStrategy::plain:
            break;
    }
    withinLinear(inRow, outRow, width, pairCount, oldColors, newColors, unmatched, limit);
}

std::int32_t pixelsPerCall(std::int32_t pairCount, float tolerance) {
    // Enough to share the cells among rows of a few thousand pixels, few
    // enough for the rows to stay in a second-level cache.
    constexpr std::int32_t sharedLookups = 32768;
    return limitOf(tolerance) == 0 || pairCount <= fewPairs ? 1 : sharedLookups;
}

float colorTolerance(std::uint32_t maxval, std::int32_t closeness) {
    // Double precision in this order, rounded once: the result must not
    // depend on the compiler's choice of intermediate precision.
    double diagonal = static_cast<double>(maxval) * 1.7320508075688772;
    return static_cast<float>(diagonal * static_cast<double>(closeness) / 100.0);
}
