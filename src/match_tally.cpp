#include "match_tally.h"

#include <cstddef>

#include "match_strategies.h"

namespace {

constexpr std::uint32_t noPair = maxColorPairs;

// pixelAt(i) and pairAt(i) (noPair for none) of each of count pixels.
template <typename PixelAt, typename PairAt>
void tally(const MatchRule& rule, std::uint32_t maxval, std::size_t count, PixelAt pixelAt,
           PairAt pairAt, MatchTally& t) {
    std::uint64_t taken[maxColorPairs + 1] = {};
    const bool soft = rule.soft.width > 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t pair = pairAt(i);
        ++taken[pair];
        if (soft && pair != noPair &&
            squaredDistance(pixelAt(i), rule.oldColors[pair]) > rule.soft.fullLimit) {
            ++t.pairs[pair].partly;
        }
    }
    t.pixels += count;
    t.unmatched += taken[noPair];
    std::int32_t idle[maxColorPairs];
    std::int32_t idleCount = 0;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        t.pairs[i].taken += taken[i];
        if (t.pairs[i].taken == 0) idle[idleCount++] = i;
    }
    if (idleCount == 0) return;
    // The pairs that have taken nothing: the nearest colour of each, and
    // the pixels within its reach, which earlier pairs took.
    const double diagonalSquared = 3.0 * maxval * maxval;
    for (std::size_t i = 0; i < count; ++i) {
        const Pixel p = pixelAt(i);
        for (std::int32_t k = 0; k < idleCount; ++k) {
            PairTally& pair = t.pairs[idle[k]];
            const std::int64_t squared = squaredDistance(p, rule.oldColors[idle[k]]);
            if (squared <= rule.limit) {
                ++pair.withinReach;
                if (pair.firstTakenBy < 0) pair.firstTakenBy = static_cast<std::int32_t>(pairAt(i));
            }
            const double share = static_cast<double>(squared) / diagonalSquared;
            if (share < pair.nearestShare) {
                pair.nearestShare = share;
                pair.nearest = p;
                pair.nearestMaxval = maxval;
                pair.nearestSquared = squared;
            }
        }
    }
}

}  // namespace

void tallyFoundPixels(const MatchRule& rule, std::uint32_t maxval, const Pixel* in,
                      const Pixel* found, std::int32_t width, MatchTally& t) {
    if (width <= 0) return;
    tally(
        rule, maxval, static_cast<std::size_t>(width), [in](std::size_t i) { return in[i]; },
        [found](std::size_t i) { return found[i].red == noPairFound ? noPair : found[i].red; }, t);
}

void tallyFoundBytes(const MatchRule& rule, std::uint32_t maxval, const unsigned char* in,
                     int inPixelBytes, const unsigned char* found, std::int32_t pixels,
                     MatchTally& t) {
    if (pixels <= 0) return;
    const auto step = static_cast<std::size_t>(inPixelBytes);
    tally(
        rule, maxval, static_cast<std::size_t>(pixels),
        [in, step](std::size_t i) {
            const unsigned char* p = in + step * i;
            return Pixel{p[0], p[1], p[2]};
        },
        [found](std::size_t i) {
            return found[3 * i + 1] != 0 ? noPair : std::uint32_t{found[3 * i]};
        },
        t);
}
