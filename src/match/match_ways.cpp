// The table of every way of matching, what each serves, and the choice
// among them. The ways are in match_exact.cpp, match_tolerance.cpp,
// match_tolerance_scan_avx2.cpp and match_cells.cpp (rows of Pixels);
// recolor_few_bytes_avx2.cpp, soft_bytes.cpp, recolor_bytes_near_avx2.cpp,
// recolor_bytes_steps.cpp and byte_ways.cpp (rows of bytes);
// match_soft_avx2.cpp, soft_steps.cpp and match_soft.cpp (the blends); and
// keying_avx2.cpp, keying_steps.cpp and keying.cpp (the keyed applies).

#include "match_ways.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "byte_ways.h"
#include "keying.h"
#include "recolor_bytes_steps.h"
#include "recolor_row.h"
#include "soft_steps.h"

namespace {

MatchStrategy forcedStrategy = MatchStrategy::chosen;

using kavrel::SimdLevel;

// What the ways serve, whole: a way is right for every rule it serves,
// whichever is chosen before it. Only the last way of each form, which
// does every pixel, serves what the fast ways may not take.
bool fast(const MatchRule& rule) { return rule.fastWaysServe(); }
bool everyRule(const MatchRule&, int) { return true; }
bool exactColors(const MatchRule& rule, int) { return fast(rule) && rule.exact(); }
bool fewExactColors(const MatchRule& rule, int) {
    return fast(rule) && rule.exact() && rule.pairCount <= fewPairs;
}
bool withinTolerance(const MatchRule& rule, int) { return fast(rule) && !rule.exact(); }
bool scannedWithin(const MatchRule& rule, int) {
    return fast(rule) && !rule.exact() && rule.pairCount <= scannedPairs;
}

bool colorsFitBytes(const MatchRule& rule) {
    return std::all_of(rule.oldColors, rule.oldColors + rule.pairCount, fitsByte) &&
           std::all_of(rule.newColors, rule.newColors + rule.pairCount, fitsByte) &&
           fitsByte(rule.unmatched.color);
}

#if KAVREL_HAS_AVX2_PATHS
bool fewPairsOf(const MatchRule& rule) { return rule.pairCount >= 1 && rule.pairCount <= fewPairs; }

bool servesFewBytes(const MatchRule& rule, int pixelBytes) {
    return fast(rule) && pixelBytes == 3 && rule.soft.width <= 0 && fewPairsOf(rule) &&
           rule.squaredLimit < bytesLimitCeiling && colorsFitBytes(rule);
}

bool servesFewWithAlpha(const MatchRule& rule, int pixelBytes) {
    return fast(rule) && pixelBytes == 4 && rule.soft.width <= 0 && fewPairsOf(rule) &&
           colorsFitBytes(rule);
}

bool servesFewSoft(const MatchRule& rule, int pixelBytes) {
    return fast(rule) && (pixelBytes == 3 || pixelBytes == 4) && rule.soft.width > 0 &&
           fewPairsOf(rule) && colorsFitBytes(rule);
}

// Many pairs within a limit whose capped gaps fit signed bytes go the near
// way, which leaves what the image's cells do better to them; soft ones
// only up to scannedPairs, past which the image keeps cells: there a soft
// rule's busy stretches are better found in the cells and blended apart
// (256 pairs within closeness 5, soft 10: 1.34 times as long the near
// way; 32 pairs, 0.88).
bool servesNear(const MatchRule& rule, int pixelBytes) {
    return fast(rule) && pixelBytes == 3 && rule.pairCount > fewPairs && !rule.exact() &&
           rule.squaredLimit < stepsLimitCeiling &&
           (rule.soft.width <= 0 || rule.pairCount <= scannedPairs) && colorsFitBytes(rule);
}

// A few pairs keyed, or counted, as rows of three or four bytes are read,
// where rows with alpha of such pairs go the few pairs' ways.
bool servesKeyedAsRead(const MatchRule& rule, int pixelBytes) {
    return (pixelBytes == 3 || pixelBytes == 4) && servesFewWithAlpha(rule, 4);
}

bool servesKeyedSoftAsRead(const MatchRule& rule, int pixelBytes) {
    return (pixelBytes == 3 || pixelBytes == 4) && servesFewSoft(rule, 4);
}

std::int32_t keyAsReadWay(const MatchRule& rule, const WayRows& rows, bool) {
    const KeyedRows& k = *rows.keyed;
    if (k.met != nullptr) {
        recolorCountedBytes(rule, *k.words, k.maxval, k.in, k.inPixelBytes, k.out, k.outPixelBytes,
                            rows.width, k.met->taken, k.met->least, k.met->nearest);
    } else {
        recolorKeyedBytes(rule, *k.words, k.maxval, k.in, k.inPixelBytes, k.out, rows.width);
    }
    return rows.width;
}

std::int32_t keySoftAsReadWay(const MatchRule& rule, const WayRows& rows, bool) {
    const KeyedRows& k = *rows.keyed;
    recolorKeyedSoftBytes(rule, *k.keying, k.maxval, k.in, k.inPixelBytes, k.out, rows.width);
    return rows.width;
}

#endif

static_assert(cellsLimitFloor < stepsLimitCeiling,
              "the near way meets every limit from which the cells pay on their own");

bool servesCellsBytes(const MatchRule& rule, int pixelBytes) {
    return fast(rule) && cellsTakeBytes(rule, pixelBytes);
}

bool servesSteps(const MatchRule& rule, int pixelBytes) {
    return fast(rule) && stepsServeBytes(rule, pixelBytes);
}

// With AVX2, rows with alpha of more hard pairs than its own steps take go
// in the 16-byte steps, a fifth faster than as rows of Pixels.
bool servesStepsWithAlpha(const MatchRule& rule, int pixelBytes) {
    return fast(rule) && pixelBytes == 4 && rule.pairCount > fewPairs &&
           stepsServeBytes(rule, pixelBytes);
}

// Many exact colours are looked up in the image's filter and table.
bool servesExactFilter(const MatchRule& rule, int pixelBytes) {
    return fast(rule) && pixelBytes == 3 && rule.exact() && rule.exactLookup != nullptr &&
           rule.pairCount > fewPairs && colorsFitBytes(rule);
}

bool softAvx2(const MatchRule& rule, int) { return fast(rule) && rule.soft.width > 0; }
bool hardRule(const MatchRule& rule, int) { return rule.soft.width <= 0; }
bool softRule(const MatchRule& rule, int) { return rule.soft.width > 0; }
bool softEstimated(const MatchRule& rule, int) { return fast(rule) && estimatesBlends(rule); }

// Each way over rows of Pixels as the table takes it, on its rows' pixels
// from `from` on: one that does every pixel, one that does all or none,
// and one that says how many it did.
using PixelsWay = void (*)(const MatchRule&, const Pixel*, Pixel*, std::int32_t);
using AllOrNoneWay = bool (*)(const MatchRule&, const Pixel*, Pixel*, std::int32_t);
using SomeWay = std::int32_t (*)(const MatchRule&, const Pixel*, Pixel*, std::int32_t);

template <PixelsWay way>
std::int32_t doesAll(const MatchRule& rule, const WayRows& r, bool) {
    way(rule, r.in + r.from, r.out + r.from, r.width - r.from);
    return r.width - r.from;
}

template <AllOrNoneWay way>
std::int32_t doesAllOrNone(const MatchRule& rule, const WayRows& r, bool) {
    return way(rule, r.in + r.from, r.out + r.from, r.width - r.from) ? r.width - r.from : 0;
}

template <SomeWay way>
std::int32_t doesSome(const MatchRule& rule, const WayRows& r, bool) {
    return way(rule, r.in + r.from, r.out + r.from, r.width - r.from);
}

std::int32_t gridWay(const MatchRule& rule, const WayRows& r, bool forced) {
    return withinGrid(rule, r.in + r.from, r.out + r.from, r.width - r.from, forced)
               ? r.width - r.from
               : 0;
}

// A lone pair's cells list it or nothing: looking a pixel's cell up costs
// what measuring the pair does, and the grid or the plain loop does better
// (closeness 25 without AVX2: 0.62 of the cells' time).
std::int32_t cellsWay(const MatchRule& rule, const WayRows& r, bool forced) {
    if (rule.pairCount == 1 && !forced) return 0;
    return withinCells(rule, r.in + r.from, r.out + r.from, r.width - r.from, forced)
               ? r.width - r.from
               : 0;
}

template <ByteRecolor recolor>
std::int32_t bytesWay(const MatchRule& rule, const WayRows& r, bool) {
    recolor(rule, r.bytes, r.width, r.rows, r.pixelBytes);
    return r.width * r.rows;
}

void inCells(const MatchRule& rule, unsigned char* bytes, std::int32_t width, std::int32_t rows,
             int pixelBytes) {
    recolorBytesInCells(rule, bytes, width * rows, pixelBytes);
}

void inSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t width, std::int32_t rows,
             int pixelBytes) {
    recolorBytesStepwise(rule, bytes, width * rows, pixelBytes);
}

void exactFilter(const MatchRule& rule, unsigned char* bytes, std::int32_t width, std::int32_t rows,
                 int) {
    exactFilteredBytes(rule, bytes, width * rows);
}

using S = MatchStrategy;
constexpr RowForm ofBytes = RowForm::bytes, ofPixels = RowForm::pixels, ofFound = RowForm::found,
                  ofKeyedBytes = RowForm::keyedBytes, ofKeyedPixels = RowForm::keyedPixels;
constexpr SimdLevel baseline = SimdLevel::baseline, shuffles = SimdLevel::shuffles,
                    avx2 = SimdLevel::avx2;

constexpr const char* busyToCells =
    "the rest of a call whose stretches too many pairs reach, to the image's cells where they "
    "take it, else to the ways of rows of Pixels";

// By form, and in each form in the order the ways are chosen: the first
// way chosen first that serves a rule at the processor's level takes it.
//
// Rows of bytes: without AVX2, the 16-byte steps take most hard rules, and
// exact colours past stepsExactPairs the filter; a rule that none serves
// goes as rows of Pixels.
//
// Rows of Pixels: the first entry names the choice, which tests force as
// they force the others. The filter needs the image's lookup, or old
// colours of 8-bit samples, and hands the rest to the hash table; the scan
// and the stretches hand on to the cells, which hand what they cannot
// build to the grid. The last, the plain loop, does every pixel.
//
// Found pairs, blended: as far as the AVX2 steps go, then the 16-byte steps,
// then one by one.
//
// Found pairs keyed (keying.cpp): rows of bytes as far as the steps go,
// then one step's pixels one by one, and the steps again; rows of Pixels
// as far as the AVX2 steps go, then one by one.
//
// A few pairs keyed or counted as rows of bytes are read, found and
// applied at once (recolor_few_bytes_avx2.cpp, soft_bytes.cpp): for so few
// pairs, finding apart costs more than the keying.
constexpr MatchWay wayTable[] = {
#if KAVREL_HAS_AVX2_PATHS
    {"fewBytes", ofBytes, S::chosen, avx2, avx2, servesFewBytes, true, bytesWay<recolorFewBytes>,
     nullptr, "", false},
    {"fewWithAlpha", ofBytes, S::chosen, avx2, avx2, servesFewWithAlpha, true,
     bytesWay<recolorFewWithAlpha>, nullptr, "", false},
    {"fewSoft", ofBytes, S::chosen, avx2, avx2, servesFewSoft, true, bytesWay<recolorFewSoftBytes>,
     nullptr, "", true},
    {"near", ofBytes, S::chosen, avx2, avx2, servesNear, true, bytesWay<recolorNearRows>, nullptr,
     busyToCells, true},
#endif
    {"cells", ofBytes, S::chosen, baseline, avx2, servesCellsBytes, true, bytesWay<inCells>,
     nullptr,
     "the rest of a call, once building cells no longer pays, to the ways of rows of Pixels",
     false},
    {"steps", ofBytes, S::chosen, baseline, shuffles, servesSteps, true, bytesWay<inSteps>, nullptr,
     busyToCells, false},
    // The steps again, with AVX2, for rows with alpha only.
    {"stepsWithAlpha", ofBytes, S::chosen, avx2, avx2, servesStepsWithAlpha, true,
     bytesWay<inSteps>, nullptr, busyToCells, false},
    {"exactFilter", ofBytes, S::chosen, baseline, avx2, servesExactFilter, true,
     bytesWay<exactFilter>, nullptr, "", false},

    {"chosen", ofPixels, S::chosen, baseline, avx2, everyRule, false, doesAll<withinLinear>,
     "plain", "", false},
    {"exactFew", ofPixels, S::exactFew, baseline, avx2, fewExactColors, true, doesAll<exactFew>,
     "plain", "", false},
    {"exactFiltered", ofPixels, S::exactFiltered, baseline, avx2, exactColors, true,
     doesAllOrNone<exactFiltered>, "exactHashed", "", false},
    {"withinScanned", ofPixels, S::withinScanned, avx2, avx2, scannedWithin, true,
     doesAllOrNone<withinScanned>, "stretches", "", true},
    {"stretches", ofPixels, S::stretches, avx2, avx2, withinTolerance, true,
     doesSome<withinStretches>, "cells", "", true},
    {"exactHashed", ofPixels, S::exactHashed, baseline, avx2, exactColors, false,
     doesAll<exactHashed>, "plain", "", false},
    {"cells", ofPixels, S::cells, baseline, avx2, withinTolerance, true, cellsWay, "grid", "",
     false},
    {"grid", ofPixels, S::grid, baseline, avx2, withinTolerance, false, gridWay, "plain", "",
     false},
    {"plain", ofPixels, S::plain, baseline, avx2, everyRule, false, doesAll<withinLinear>, nullptr,
     "", false},

    {"blendAvx2", ofFound, S::chosen, avx2, avx2, softAvx2, true, doesSome<blendSoftlyAvx2>,
     "blendInSteps", "", true},
    {"blendInSteps", ofFound, S::chosen, baseline, avx2, softEstimated, true,
     doesSome<blendSoftlyInSteps>, "blendPlainly", "", true},
    {"blendPlainly", ofFound, S::chosen, baseline, avx2, everyRule, true,
     doesAll<blendFoundPlainly>, nullptr, "", true},

    {"keyAvx2", ofKeyedBytes, S::chosen, avx2, avx2, hardRule, true, keyBytesAvx2Way, "keyPlainly",
     "", false},
    {"keyInSteps", ofKeyedBytes, S::chosen, baseline, shuffles, hardRule, true, keyBytesInStepsWay,
     "keyPlainly", "", false},
    {"keySoftAvx2", ofKeyedBytes, S::chosen, avx2, avx2, softRule, true, keySoftBytesAvx2Way,
     "keySoftInSteps", "", true},
    {"keySoftInSteps", ofKeyedBytes, S::chosen, baseline, avx2, softRule, true,
     keySoftBytesInStepsWay, "keyPlainly", "", true},
    {"keyPlainly", ofKeyedBytes, S::chosen, baseline, avx2, everyRule, true, keyBytesPlainlyWay,
     nullptr, "", true},

    {"keyPixelsAvx2", ofKeyedPixels, S::chosen, avx2, avx2, everyRule, true, keyPixelsAvx2Way,
     "keyPixelsPlainly", "", true},
    {"keyPixelsPlainly", ofKeyedPixels, S::chosen, baseline, avx2, everyRule, true,
     keyPixelsPlainlyWay, nullptr, "", true},

#if KAVREL_HAS_AVX2_PATHS
    {"keyAsRead", RowForm::keyedAsRead, S::chosen, avx2, avx2, servesKeyedAsRead, true,
     keyAsReadWay, nullptr, "", false},
    {"keySoftAsRead", RowForm::keyedAsRead, S::chosen, avx2, avx2, servesKeyedSoftAsRead, true,
     keySoftAsReadWay, nullptr, "", true},
#endif
};

constexpr const MatchWay* namedIn(RowForm form, const char* name) {
    for (const MatchWay& way : wayTable) {
        if (way.form == form && std::string_view(way.name) == name) return &way;
    }
    return nullptr;
}

// The table is grouped by form; every hand-on names a way of its form,
// and every walk along them ends at the last way of the form, which does
// every pixel or, keying bytes, at least one step's, so that the walks of
// runWays end; the ways of forms chosen alone hand on nothing.
constexpr bool tableHolds() {
    for (std::size_t k = 1; k < std::size(wayTable); ++k) {
        if (wayTable[k].form < wayTable[k - 1].form) return false;
    }
    for (const MatchWay& start : wayTable) {
        const MatchWay* at = &start;
        std::size_t steps = 0;
        while (at->handsOn != nullptr) {
            if (++steps > std::size(wayTable)) return false;
            at = namedIn(at->form, at->handsOn);
            if (at == nullptr) return false;
        }
        const bool last = at + 1 == std::end(wayTable) || at[1].form != at->form;
        if (chosenAlone(start.form) ? start.handsOn != nullptr : !last) return false;
    }
    return true;
}
static_assert(tableHolds(), "the ways are grouped by form and every hand-on ends at the last");

bool atLevel(const MatchWay& way) {
    const SimdLevel level = kavrel::simdLevel();
    return way.least <= level && level <= way.most;
}

const MatchWay& forcedWay() {
    for (const MatchWay& way : waysOf(RowForm::pixels)) {
        if (way.strategy == forcedStrategy) return way;
    }
    return waysOf(RowForm::pixels).back();
}

}  // namespace

std::span<const MatchWay> matchWays() { return wayTable; }

std::span<const MatchWay> waysOf(RowForm form) {
    const auto first = std::find_if(std::begin(wayTable), std::end(wayTable),
                                    [form](const MatchWay& way) { return way.form == form; });
    const auto end = std::find_if(first, std::end(wayTable),
                                  [form](const MatchWay& way) { return way.form != form; });
    return {first, end};
}

bool servesHere(const MatchWay& way, const MatchRule& rule, int pixelBytes) {
    return atLevel(way) && way.serves(rule, pixelBytes);
}

const MatchWay* wayFor(const MatchRule& rule, RowForm form, int pixelBytes) {
    const std::span<const MatchWay> ways = waysOf(form);
    if (form == RowForm::pixels && forcedStrategy != MatchStrategy::chosen) {
        const MatchWay& forced = forcedWay();
        return forced.serves(rule, pixelBytes) ? &forced : &ways.back();
    }
    for (const MatchWay& way : ways) {
        if (way.chosenFirst && servesHere(way, rule, pixelBytes)) return &way;
    }
    return chosenAlone(form) || ways.empty() ? nullptr : &ways.back();
}

const MatchWay* handedOnFrom(const MatchWay& way) {
    return way.handsOn == nullptr ? nullptr : namedIn(way.form, way.handsOn);
}

bool wayIsForced(const MatchWay& way) {
    return way.form == RowForm::pixels && forcedStrategy != MatchStrategy::chosen &&
           way.strategy == forcedStrategy;
}

void forceMatchStrategy(MatchStrategy strategy) { forcedStrategy = strategy; }

void runWays(const MatchRule& rule, RowForm form, WayRows rows) {
    const MatchWay* chosen = wayFor(rule, form, rows.pixelBytes);
    if (chosen == nullptr) return;
    while (rows.from < rows.width) {
        for (const MatchWay* way = chosen; way != nullptr && rows.from < rows.width;) {
            // What a forced way leaves goes to the last way of its form.
            const bool forced = wayIsForced(*way);
            rows.from += way->run(rule, rows, forced);
            way = forced ? &waysOf(form).back() : handedOnFrom(*way);
        }
    }
}

void runBytesWay(const MatchWay& way, const MatchRule& rule, unsigned char* bytes,
                 std::int32_t width, std::int32_t rows, int pixelBytes) {
    way.run(rule, {.bytes = bytes, .width = width, .rows = rows, .pixelBytes = pixelBytes}, false);
}
