#pragma once

// What matched, for -verbose: the pixels each pair took (partly, under a
// soft rule), those no pair took, and what is needed to find, for a pair
// that took none, the input's colour nearest its old colour. A fixed size
// whatever the input: one entry a pair, and the colours seen, one bit each.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "match_rule.h"

// A colour met and how far it is from a pair's old colour: squared at the
// maxval of its image, and as a share of that diagonal's square, to
// compare colours of images of other maxvals.
struct Nearest {
    double share = std::numeric_limits<double>::infinity();
    Pixel color{};
    std::uint32_t maxval = 0;  // 0: none met
    std::int64_t squared = 0;
    void take(Pixel p, std::int64_t distance, std::uint32_t colorMaxval);
};

struct PairTally {
    std::uint64_t taken = 0;
    std::uint64_t partly = 0;  // of taken, moved less than all the way (soft)
    // While taken is 0, in images whose colours are not kept as seen: the
    // nearest colour met.
    Nearest nearest;
};

// The colours of images of 8-bit samples at one maxval, seen while some
// pair had taken nothing, one bit each (2 MiB), and which cubes of 8
// levels an axis hold any (32 KiB): the nearest colour is searched for
// once, at the end, not for each pixel. The bits are in Morton order (the
// bits of red, green and blue taken in turn from the top), so that colours
// near each other, as a photograph's neighbouring pixels are, share words:
// a cube of 4 levels an axis is one word, a cube of 8 eight words in a row.
struct ColorsSeen {
    static constexpr std::size_t colorCount = std::size_t{1} << 24;
    static constexpr std::size_t cellCount = std::size_t{1} << 15;
    std::uint32_t maxval = 0;  // 0: none seen yet
    std::unique_ptr<std::uint64_t[]> bits;
    // Made from bits when first searched, after the last colour is seen.
    mutable std::unique_ptr<unsigned char[]> cells;
    mutable bool cellsMade = false;
};
// The colour seen nearest o by the rule's measure, a colour at seen's
// maxval; false for none.
bool nearestSeen(const MatchRule& rule, const ColorsSeen& seen, Pixel o, Nearest& nearest);

struct MatchTally {
    std::int64_t images = 0;
    std::uint64_t pixels = 0;
    std::uint64_t unmatched = 0;
    // The first image's, for a report of one.
    std::int32_t width = 0, height = 0, format = 0;
    std::uint32_t maxval = 0;
    PairTally pairs[maxColorPairs];
    ColorsSeen seen;
};

// Counts a call's pixels by the pairs found for them: as Pixels, the pair
// in found's red sample (noPairFound for none), as findFirstPairs leaves
// it; as bytes of inPixelBytes a pixel, found as findFirstPairsInBytes
// leaves it. A rule of more than maxColorPairs pairs, which the run never
// makes, is not counted.
void tallyFoundPixels(const MatchRule& rule, std::uint32_t maxval, const Pixel* in,
                      const Pixel* found, std::int32_t width, MatchTally& tally,
                      const std::uint64_t* counted = nullptr);
// counted, for a hard rule: the pixels of each pair already counted, as
// applyFoundPixels and applyFoundBytes count them (found is then not read).
void tallyFoundBytes(const MatchRule& rule, std::uint32_t maxval, const unsigned char* in,
                     int inPixelBytes, const unsigned char* found, std::int32_t pixels,
                     MatchTally& tally, const std::uint64_t* counted = nullptr);

// While no more than this many pairs have taken nothing, images of 8-bit
// samples are measured against their old colours, eight pixels a step,
// rather than marked as seen: measuring costs about a tenth of a
// nanosecond a pixel and pair (AMD Zen 4), marking about one nanosecond a
// pixel whatever the pairs; at 8 or 16 idle pairs the two cost the same
// there.
constexpr std::int32_t pairsSoughtAtOnce = 16;
// In 16-byte vectors, without AVX2, measuring four idle pairs took 0.81 of
// marking's time on the 12 MP photograph, eight 0.97 and twelve 1.11 (AMD
// Zen 4 at the shuffles level): up to eight are measured.
constexpr std::int32_t pairsSoughtInSteps = 8;
static_assert(pairsSoughtInSteps <= pairsSoughtAtOnce, "the steps keep as many lows as AVX2's");

// Whether leastDistancesAvx2 measures on this processor.
bool seeksLeastDistances();
// The least squared distance from each of olds to the first pixels of
// count, of 8-bit samples and pixelBytes (3 or 4) bytes each, of which
// readable may be read, into least; returns how many it measured (a
// multiple of 8; none beyond pairsSoughtAtOnce olds), the rest left to the
// caller.
std::size_t leastDistancesAvx2(const unsigned char* in, int pixelBytes, std::size_t count,
                               std::size_t readable, const Pixel* olds, std::int32_t oldCount,
                               std::int64_t* least);
// The same over Pixels of samples up to 255.
std::size_t leastDistancesAvx2(const Pixel* in, std::size_t count, const Pixel* olds,
                               std::int32_t oldCount, std::int64_t* least);
// The same over bytes in 16-byte vectors, on any processor, sixteen
// pixels a step, none read past count (match_tally_steps.cpp).
std::size_t leastDistancesInSteps(const unsigned char* in, int pixelBytes, std::size_t count,
                                  const Pixel* olds, std::int32_t oldCount, std::int64_t* least);

// Counts a call of pixels as recolorCountedBytes counted them: taken of
// each pair (the last for none), each pair's least squared distance and the
// colour met there.
void tallyCountedBytes(const MatchRule& rule, std::uint32_t maxval, const std::uint64_t* taken,
                       const std::uint32_t* least, const Pixel* nearest, std::int32_t pixels,
                       MatchTally& tally);

// The colour met nearest pair i's old colour by the rule's measure, of
// every image: oldSeen is that old colour at the maxval of the colours
// seen.
Nearest nearestMet(const MatchRule& rule, const MatchTally& tally, std::int32_t i, Pixel oldSeen);
