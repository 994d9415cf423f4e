#include "recolor_row.h"

#include <cstdint>

#include "match_strategies.h"

// Chooses how to find the pairs of each call; the ways are in
// match_exact.cpp, match_tolerance.cpp, match_tolerance_scan_avx2.cpp and
// match_cells.cpp; soft matching, in match_soft.cpp, finds its pairs
// through them by recolorHard, and blends them itself.

namespace {

MatchStrategy forcedStrategy = MatchStrategy::chosen;

// Whether strategy can find the pairs of such a rule.
bool serves(MatchStrategy strategy, const MatchRule& rule) {
    for (const StrategyEntry& entry : matchStrategies) {
        if (entry.strategy != strategy) continue;
        return (rule.exact() ? entry.exact : entry.withinTolerance) &&
               rule.pairCount <= entry.mostPairs;
    }
    return false;
}

// The way a call takes: the forced one, else the rule's; the plain loop
// where that cannot serve the rule.
MatchStrategy strategyFor(const MatchRule& rule) {
    MatchStrategy strategy = forcedStrategy;
    if (strategy == MatchStrategy::chosen) {
        strategy = rule.exact() ? (rule.pairCount <= fewPairs ? MatchStrategy::exactFew
                                                              : MatchStrategy::exactFiltered)
                                : (rule.pairCount <= scannedPairs ? MatchStrategy::withinScanned
                                                                  : MatchStrategy::stretches);
    }
    return serves(strategy, rule) ? strategy : MatchStrategy::plain;
}

}  // namespace

void forceMatchStrategy(MatchStrategy strategy) { forcedStrategy = strategy; }

void recolorPixels(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    if (width <= 0) return;
    if (rule.soft.width <= 0 || rule.pairCount <= 0) {
        recolorHard(rule, in, out, width);
        return;
    }
    // A soft rule: the scans find and blend at once (faster than apart),
    // else its pairs are found by the hard ways and then blended.
    const MatchStrategy strategy = strategyFor(rule);
    if (strategy == MatchStrategy::withinScanned && withinScanned(rule, in, out, width)) return;
    if (strategy == MatchStrategy::stretches) {
        std::int32_t done = withinStretches(rule, in, out, width);
        in += done;
        out += done;
        width -= done;
        if (width == 0) return;
    }
    recolorSoftly(rule, in, out, width);
}

void recolorHard(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    if (width <= 0) return;
    if (rule.pairCount <= 0) {
        for (std::int32_t column = 0; column < width; ++column) {
            out[column] = rule.unmatched.of(in[column]);
        }
        return;
    }
    const MatchStrategy strategy = strategyFor(rule);
    switch (strategy) {
        case MatchStrategy::exactFew:
            exactFew(rule, in, out, width);
            return;
        case MatchStrategy::exactFiltered:
            if (exactFiltered(rule, in, out, width)) return;
            if (forcedStrategy == MatchStrategy::exactFiltered) break;
            [[fallthrough]];
        case MatchStrategy::exactHashed:
            exactHashed(rule, in, out, width);
            return;
        case MatchStrategy::withinScanned:
            if (withinScanned(rule, in, out, width)) return;
            if (forcedStrategy == MatchStrategy::withinScanned) break;
            [[fallthrough]];
        case MatchStrategy::stretches: {
            std::int32_t done = withinStretches(rule, in, out, width);
            if (done == width) return;
            in += done;
            out += done;
            width -= done;
            if (forcedStrategy == MatchStrategy::stretches) break;
            [[fallthrough]];
        }
        case MatchStrategy::cells:
            if (withinCells(rule, in, out, width, forcedStrategy == MatchStrategy::cells)) return;
            if (forcedStrategy == MatchStrategy::cells) break;
            [[fallthrough]];
        case MatchStrategy::grid:
            if (withinGrid(rule, in, out, width, forcedStrategy == MatchStrategy::grid)) return;
            break;
        case MatchStrategy::chosen:
        case MatchStrategy::plain:
            break;
    }
    withinLinear(rule, in, out, width);
}

void recolorRow(const Pixel* inRow, Pixel* outRow, std::int32_t width, std::int32_t pairCount,
                const Pixel* oldColors, const Pixel* newColors, int remainderGiven,
                Pixel remainderColor, float tolerance) {
    recolorPixels(
        makeMatchRule(pairCount, oldColors, newColors, remainderGiven, remainderColor, tolerance),
        inRow, outRow, width);
}

std::int32_t pixelsPerCall(const MatchRule& rule) {
    if (rule.exact() || rule.pairCount <= fewPairs) return 1;
    return pixelsShareCells(rule) ? joinedPixelsBesideCells : joinedPixels;
}
