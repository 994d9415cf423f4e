#pragma once

// The rule by which one image's pixels are recoloured: its pairs at the
// image's maxval, what a pixel that matches no pair becomes, and how near
// a pixel must be to an old colour. Built once per image; every matching
// strategy, the test reference, the fuzz targets and the benchmarks take it.

#include <cmath>
#include <cstdint>
#include <memory>

#include "kavrel/pixel.h"

// The most colour pairs a run takes: far more than anyone lists by hand,
// and few enough that a pair's index fits in one byte and every lookup
// structure of the matching strategies fits on the stack.
constexpr std::int32_t maxColorPairs = 256;

// The largest limit a rule holds: beyond every squared distance (3 *
// 65535^2 is about 1.3e10), so a tolerance above it matches everything.
constexpr std::int64_t largestDistanceLimit = 4'000'000'000'000'000'000;

// The squared Euclidean distance, exact in 64 bits: at maxval 65535 it
// exceeds 32.
inline std::int64_t squaredDistance(Pixel a, Pixel b) {
    std::int64_t dr = std::int64_t{a.red} - std::int64_t{b.red};
    std::int64_t dg = std::int64_t{a.green} - std::int64_t{b.green};
    std::int64_t db = std::int64_t{a.blue} - std::int64_t{b.blue};
    return dr * dr + dg * dg + db * db;
}

// The least whole gap out of reach on its own under limit: one more than
// its whole square root.
inline std::int64_t rootAbove(std::int64_t limit) {
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(limit)));
    while (root * root > limit) --root;
    while ((root + 1) * (root + 1) <= limit) ++root;
    return root + 1;
}

struct Unmatched {  // what a pixel that matches no pair becomes
    bool paint = false;
    Pixel color{};
    Pixel of(Pixel p) const { return paint ? color : p; }
};

// Soft matching: a pixel beyond the tolerance but within width more of an
// old colour moves part of the way its pair moves colours, fading linearly
// to nothing at the tolerance plus width; within the tolerance it moves all
// the way. It keeps its shading, as a pair's new colour alone would not.
struct Softness {
    double width = 0;            // 0: matching is hard, a match takes the new colour
    double reach = 0;            // tolerance plus width
    std::int64_t fullLimit = 0;  // within this squared distance a pixel moves all the way
    std::uint32_t maxval = 0;    // blended samples are kept within 0 to maxval
};

// What exact matching of many old colours builds from them alone, kept for
// an image rather than built for every row.
struct ExactLookup;

// What matching within a tolerance of many old colours builds as an image's
// rows need it, kept for its later rows.
struct CellStore;

struct MatchRule {
    // Pair i replaces oldColors[i] by newColors[i]; the arrays are the
    // caller's. At most maxColorPairs for the fast paths; beyond, every
    // pixel is tested against every pair, as slowly as that is.
    std::int32_t pairCount = 0;
    const Pixel* oldColors = nullptr;
    const Pixel* newColors = nullptr;
    Unmatched unmatched;
    // The largest squared Euclidean distance that matches; 0 is exact
    // matching, which a tolerance below 1 in magnitude also gives.
    std::int64_t squaredLimit = 0;
    float tolerance = 0;  // what squaredLimit was made from, for checks that square it themselves
    // When soft, squaredLimit is the largest squared distance within the reach.
    Softness soft;

    // Null, or the rule's exact lookup, which its owner keeps.
    const ExactLookup* exactLookup = nullptr;
    // Null, or the rule's cells, which its owner keeps and matching adds to.
    CellStore* cellStore = nullptr;

    bool exact() const { return squaredLimit == 0; }
    // Whether any way past the plain loops, whose measures are Euclidean
    // and whose tables hold at most maxColorPairs pairs, may take the rule;
    // each has conditions of its own besides. Every choice of such a way,
    // and every structure built for them, asks this first.
    bool fastWaysServe() const { return pairCount <= maxColorPairs; }
    // The squared distance by which the rule measures colours whose
    // samples lie the three gaps apart, as squaredLimit bounds it; and that
    // of p to o. What the plain ways, the soft weight and the report's
    // search take; the vector ways have forms of their own.
    std::int64_t gapsDistance(std::int64_t red, std::int64_t green, std::int64_t blue) const {
        return red * red + green * green + blue * blue;
    }
    std::int64_t distance(Pixel p, Pixel o) const {
        return gapsDistance(std::int64_t{p.red} - std::int64_t{o.red},
                            std::int64_t{p.green} - std::int64_t{o.green},
                            std::int64_t{p.blue} - std::int64_t{o.blue});
    }
};

struct ExactLookupDelete {
    void operator()(ExactLookup* lookup) const;
};
using ExactLookupOwner = std::unique_ptr<ExactLookup, ExactLookupDelete>;

// The exact lookup of a rule that takes one (exact, more than a few old
// colours, all of 8-bit samples), else null; null too when memory is short,
// as the lookup is only for speed.
ExactLookupOwner makeExactLookup(const MatchRule& rule);

struct CellStoreDelete {
    void operator()(CellStore* store) const;
};
using CellStoreOwner = std::unique_ptr<CellStore, CellStoreDelete>;

// The cell store of a rule at maxval that takes one (a tolerance, more than
// scannedPairs old colours; for maxval above 255, a limit below 32767^2),
// else null; null too when memory is short, as the store is only for speed.
CellStoreOwner makeCellStore(const MatchRule& rule, std::uint32_t maxval);

// The rule of a tolerance (Euclidean distance, inclusive), a remainder
// when remainderGiven, and the pairs, as recolorRow takes them.
MatchRule makeMatchRule(std::int32_t pairCount, const Pixel* oldColors, const Pixel* newColors,
                        int remainderGiven, Pixel remainderColor, float tolerance);

// Makes the rule soft with a width from colorTolerance (a width of 0 leaves
// it hard), for samples of the given maxval.
void softenMatchRule(MatchRule& rule, float softWidth, std::uint32_t maxval);

// The distance limit for closeness percent of the colour cube's diagonal. A
// whole closeness gives what it gave as an integer: a 32-bit integer is
// exact in double precision.
float colorTolerance(std::uint32_t maxval, double closeness);

// The largest whole squared distance within tolerance, or within a radius
// in double precision.
std::int64_t distanceLimit(float tolerance);
std::int64_t distanceLimit(double radius);

// Fills out from in by the rule: each pixel takes the new colour of the
// first pair it matches, else what an unmatched pixel becomes. Only input
// pixels are matched: pairs never chain.
void recolorPixels(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width);

// How many pixels a call of recolorPixels should be given, when rows can be
// joined into one longer row: with a tolerance and more than a few pairs,
// the lookups it builds on every call are worth sharing among narrow rows;
// otherwise one row at a time keeps the rows in the processor's cache.
std::int32_t pixelsPerCall(const MatchRule& rule);
