#pragma once

// What matched, for -verbose: the pixels each pair took (partly, under a
// soft rule), those no pair took, and for a pair that has taken none, the
// input's colour nearest its old colour and the pixels within its reach
// that earlier pairs took. A fixed size whatever the input: one entry a
// pair, nothing a pixel or a colour.

#include <cstdint>
#include <limits>

#include "match_rule.h"

struct PairTally {
    std::uint64_t taken = 0;
    std::uint64_t partly = 0;  // of taken, moved less than all the way (soft)
    // While taken is 0: the nearest colour met, at the maxval of its image,
    // its squared distance there, and that as a share of the diagonal's
    // square (to compare images of other maxvals).
    double nearestShare = std::numeric_limits<double>::infinity();
    Pixel nearest{};
    std::uint32_t nearestMaxval = 0;
    std::int64_t nearestSquared = 0;
    std::uint64_t withinReach = 0;   // pixels within its reach, each taken by an earlier pair
    std::int32_t firstTakenBy = -1;  // the pair that took the first of them
};

struct MatchTally {
    std::int64_t images = 0;
    std::uint64_t pixels = 0;
    std::uint64_t unmatched = 0;
    // The first image's, for a report of one.
    std::int32_t width = 0, height = 0, format = 0;
    std::uint32_t maxval = 0;
    PairTally pairs[maxColorPairs];
};

// Counts a call's pixels by the pairs found for them: as Pixels, the pair
// in found's red sample (noPairFound for none), as findFirstPairs leaves
// it; as bytes of inPixelBytes a pixel, found as findFirstPairsInBytes
// leaves it.
void tallyFoundPixels(const MatchRule& rule, std::uint32_t maxval, const Pixel* in,
                      const Pixel* found, std::int32_t width, MatchTally& tally);
void tallyFoundBytes(const MatchRule& rule, std::uint32_t maxval, const unsigned char* in,
                     int inPixelBytes, const unsigned char* found, std::int32_t pixels,
                     MatchTally& tally);
