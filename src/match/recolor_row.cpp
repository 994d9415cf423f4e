#include "recolor_row.h"

#include <cstdint>
#include <iterator>
#include <span>

#include "match_strategies.h"

// Chooses how to find the pairs of each call, from the table of ways
// below; the ways are in match_exact.cpp, match_tolerance.cpp,
// match_tolerance_scan_avx2.cpp and match_cells.cpp; soft matching
// (match_soft.cpp) finds its pairs through them by recolorHard
// (find_pairs.cpp), and blends them itself.

namespace {

MatchStrategy forcedStrategy = MatchStrategy::chosen;

// Each way as the table takes it: the pixels it did.
std::int32_t plainWay(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                      bool) {
    withinLinear(rule, in, out, width);
    return width;
}

std::int32_t exactFewWay(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                         bool) {
    exactFew(rule, in, out, width);
    return width;
}

std::int32_t exactHashedWay(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                            bool) {
    exactHashed(rule, in, out, width);
    return width;
}

std::int32_t exactFilteredWay(const MatchRule& rule, const Pixel* in, Pixel* out,
                              std::int32_t width, bool) {
    return exactFiltered(rule, in, out, width) ? width : 0;
}

std::int32_t scannedWay(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                        bool) {
    return withinScanned(rule, in, out, width) ? width : 0;
}

std::int32_t stretchesWay(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                          bool) {
    return withinStretches(rule, in, out, width);
}

std::int32_t gridWay(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                     bool forced) {
    return withinGrid(rule, in, out, width, forced) ? width : 0;
}

// A lone pair's cells list it or nothing: looking a pixel's cell up costs
// what measuring the pair does, and the grid or the plain loop does better
// (closeness 25 without AVX2: 0.62 of the cells' time).
std::int32_t cellsWay(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                      bool forced) {
    if (rule.pairCount == 1 && !forced) return 0;
    return withinCells(rule, in, out, width, forced) ? width : 0;
}

using S = MatchStrategy;

// In the order they are chosen: the first way chosen first that serves a
// rule takes it; the first entry names that choice, which tests force as
// they force the others. The filter needs the image's lookup, or old colours of
// 8-bit samples, and hands the rest to the hash table; the scan and the
// stretches need AVX2, and hand on to the cells, which hand what they
// cannot build to the grid.
constexpr StrategyEntry strategyTable[] = {
    {S::chosen, "chosen", true, true, maxColorPairs, false, plainWay, S::plain, false},
    {S::exactFew, "exactFew", true, false, fewPairs, true, exactFewWay, S::plain, false},
    {S::exactFiltered, "exactFiltered", true, false, maxColorPairs, true, exactFilteredWay,
     S::exactHashed, false},
    {S::withinScanned, "withinScanned", false, true, scannedPairs, true, scannedWay, S::stretches,
     true},
    {S::stretches, "stretches", false, true, maxColorPairs, true, stretchesWay, S::cells, true},
    {S::exactHashed, "exactHashed", true, false, maxColorPairs, false, exactHashedWay, S::plain,
     false},
    {S::cells, "cells", false, true, maxColorPairs, false, cellsWay, S::grid, false},
    {S::grid, "grid", false, true, maxColorPairs, false, gridWay, S::plain, false},
    {S::plain, "plain", true, true, maxColorPairs, false, plainWay, S::plain, false},
};

// Every way's hand-ons end at the plain loop, which does every pixel, so
// that recolorHard's walk along them ends.
constexpr bool handsOnEnd() {
    for (const StrategyEntry& start : strategyTable) {
        MatchStrategy at = start.strategy;
        std::size_t steps = 0;
        while (at != MatchStrategy::plain) {
            if (++steps > std::size(strategyTable)) return false;
            const StrategyEntry* next = nullptr;
            for (const StrategyEntry& entry : strategyTable) {
                if (entry.strategy == at) next = &entry;
            }
            if (next == nullptr) return false;
            at = next->handsOn;
        }
    }
    return true;
}
static_assert(handsOnEnd(), "every way's hand-ons reach the plain loop");

const StrategyEntry& entryOf(MatchStrategy strategy) {
    for (const StrategyEntry& entry : strategyTable) {
        if (entry.strategy == strategy) return entry;
    }
    return strategyTable[std::size(strategyTable) - 1];
}

// The plain loop serves every rule; the others, only what the fast ways
// may take.
bool serves(const StrategyEntry& entry, const MatchRule& rule) {
    if (entry.strategy == MatchStrategy::plain) return true;
    return rule.fastWaysServe() && (rule.exact() ? entry.exact : entry.withinTolerance) &&
           rule.pairCount <= entry.mostPairs;
}

// The way a call takes: the forced one, else the first chosen first that
// serves the rule; the plain loop where the forced one cannot serve it.
const StrategyEntry& wayFor(const MatchRule& rule) {
    if (forcedStrategy != MatchStrategy::chosen) {
        const StrategyEntry& forced = entryOf(forcedStrategy);
        return serves(forced, rule) ? forced : entryOf(MatchStrategy::plain);
    }
    for (const StrategyEntry& entry : strategyTable) {
        if (entry.chosenFirst && serves(entry, rule)) return entry;
    }
    return entryOf(MatchStrategy::plain);
}

}  // namespace

std::span<const StrategyEntry> matchStrategies() { return strategyTable; }

void forceMatchStrategy(MatchStrategy strategy) { forcedStrategy = strategy; }

void recolorPixels(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    if (width <= 0) return;
    if (rule.soft.width <= 0 || rule.pairCount <= 0) {
        recolorHard(rule, in, out, width);
        return;
    }
    // A soft rule: the ways that find and blend at once take what they can,
    // the rest is found by the hard ways and then blended.
    const StrategyEntry& way = wayFor(rule);
    if (way.blendsSoftly) {
        const std::int32_t done = way.recolor(rule, in, out, width, way.strategy == forcedStrategy);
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
    const StrategyEntry* way = &wayFor(rule);
    for (;;) {
        const bool forced = way->strategy == forcedStrategy;
        const std::int32_t done = way->recolor(rule, in, out, width, forced);
        if (done == width) return;
        in += done;
        out += done;
        width -= done;
        if (forced) break;
        way = &entryOf(way->handsOn);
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
