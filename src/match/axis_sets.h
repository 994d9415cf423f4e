#pragma once

// The pairs whose old colours lie near a box of colours, found by axis:
// for each axis and value, the set of pairs whose sample on that axis lies
// below it, so that the pairs within a distance of the box on every axis
// are three sets' intersections of two each, whatever the pairs' count.
// A pair within a root's reach of the box is within that root on each
// axis; the sets hold the few more off the box's corners too, which no
// pixel of the box then finds within reach (a photograph's palette within
// closeness 2: 6.6 pairs a stretch of 32 pixels where 6.2 reach it).

#include <bit>
#include <cstdint>
#include <cstring>

#include "match_rule.h"

constexpr int setWords = maxColorPairs / 64;
static_assert(maxColorPairs % 64 == 0, "a set of pairs is whole 64-bit words");

struct PairSet {
    std::uint64_t words[setWords];
};

struct AxisSets {
    // below[c][v]: the pairs whose sample c is less than v, v from 0 to 256.
    alignas(32) PairSet below[3][257];
};

// The sets of a rule's pairs, of samples of 8 bits, at most maxColorPairs.
inline void fillAxisSets(const MatchRule& rule, AxisSets& sets) {
    std::memset(&sets, 0, sizeof sets);
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = (&rule.oldColors[i].red)[c];
            sets.below[c][v + 1].words[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
    for (int c = 0; c < 3; ++c) {
        for (int v = 1; v <= 256; ++v) {
            for (int w = 0; w < setWords; ++w)
                sets.below[c][v].words[w] |= sets.below[c][v - 1].words[w];
        }
    }
}

// The pairs whose samples lie within root of the box from low to high on
// every axis, in order, into list; returns their count.
inline std::int32_t pairsNearBox(const AxisSets& sets, Pixel low, Pixel high, std::uint32_t root,
                                 std::int32_t* list) {
    PairSet near;
    for (int w = 0; w < setWords; ++w) near.words[w] = ~std::uint64_t{0};
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t least = (&low.red)[c], most = (&high.red)[c];
        const std::uint32_t from = least > root ? least - root : 0;
        const std::uint32_t to = most + root < 255 ? most + root : 255;
        const PairSet& upTo = sets.below[c][to + 1];
        const PairSet& under = sets.below[c][from];
        for (int w = 0; w < setWords; ++w) near.words[w] &= upTo.words[w] & ~under.words[w];
    }
    std::int32_t count = 0;
    for (int w = 0; w < setWords; ++w) {
        for (std::uint64_t bits = near.words[w]; bits != 0; bits &= bits - 1) {
            list[count++] = 64 * w + std::countr_zero(bits);
        }
    }
    return count;
}
