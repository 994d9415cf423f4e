// The least squared distance from a few colours to a row's pixels of 8-bit
// samples in 16-byte vectors, on any processor: what -verbose measures
// where leastDistancesAvx2 cannot. Rows of bytes sixteen pixels a step,
// split by channel and widened to 16 bits, each pixel's red and green side
// by side and its blue beside a zero, so that one multiply-add of pairs
// squares and sums each.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "match_tally.h"
#include "vectors.h"

namespace {

// Lanes of two vectors of eight interleaved, the low (0) or high (1) four
// of each.
inline Shorts8 zipShorts(int half, Shorts8 a, Shorts8 b) {
    return half == 0 ? __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11)
                     : __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}

// An old colour as the steps take it: red and green side by side, blue
// beside a zero.
struct OldSamples {
    Shorts8 redGreen, blue;
};

inline OldSamples oldSamplesOf(Pixel o) {
    const auto r = static_cast<std::int16_t>(o.red), g = static_cast<std::int16_t>(o.green),
               b = static_cast<std::int16_t>(o.blue);
    return {Shorts8{r, g, r, g, r, g, r, g}, Shorts8{b, 0, b, 0, b, 0, b, 0}};
}

template <int pixelBytes>
inline std::size_t byteSteps(const unsigned char* in, std::size_t count, const Pixel* olds,
                             std::int32_t oldCount, std::int64_t* least) {
    OldSamples o[pairsSoughtAtOnce];
    Ints4 lows[pairsSoughtAtOnce];
    for (std::int32_t k = 0; k < oldCount; ++k) {
        o[k] = oldSamplesOf(olds[k]);
        lows[k] = Ints4{} + std::numeric_limits<std::int32_t>::max();
    }
    constexpr std::size_t step = 16;
    std::size_t i = 0;
    for (; i + step <= count; i += step) {
        Bytes16 alpha;
        const Channels16 x =
            pixelBytes == 4 ? splitChannels4(in + 4 * i, alpha) : splitChannels(in + 3 * i);
        // Four groups of four pixels: red and green, and blue and zero.
        Shorts8 redGreen[4], blue[4];
        const Shorts8 wide[3][2] = {{lowShorts(x.of[0]), highShorts(x.of[0])},
                                    {lowShorts(x.of[1]), highShorts(x.of[1])},
                                    {lowShorts(x.of[2]), highShorts(x.of[2])}};
        for (int g = 0; g < 4; ++g) {
            redGreen[g] = zipShorts(g % 2, wide[0][g / 2], wide[1][g / 2]);
            blue[g] = zipShorts(g % 2, wide[2][g / 2], Shorts8{});
        }
        for (std::int32_t k = 0; k < oldCount; ++k) {
            Ints4 low = lows[k];
            for (int g = 0; g < 4; ++g) {
                const auto squared = (Ints4)(squaresInPairs(redGreen[g] - o[k].redGreen) +
                                             squaresInPairs(blue[g] - o[k].blue));
                low = leastOf(low, squared);
            }
            lows[k] = low;
        }
    }
    for (std::int32_t k = 0; k < oldCount; ++k) {
        const Ints4 v = lows[k];
        least[k] = i == 0 ? std::numeric_limits<std::int64_t>::max()
                          : std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
    }
    return i;
}

// Compiled for SSE4.1 too, whose least of 32-bit lanes SSE2 lacks.
template <int pixelBytes>
KAVREL_TARGET_SHUFFLES __attribute__((flatten)) std::size_t byteStepsByShuffles(
    const unsigned char* in, std::size_t count, const Pixel* olds, std::int32_t oldCount,
    std::int64_t* least) {
    return byteSteps<pixelBytes>(in, count, olds, oldCount, least);
}

}  // namespace

std::size_t leastDistancesInSteps(const unsigned char* in, int pixelBytes, std::size_t count,
                                  const Pixel* olds, std::int32_t oldCount, std::int64_t* least) {
    if (oldCount > pairsSoughtAtOnce) return 0;
    const bool byShuffles = kavrel::shufflePathsRun();
    if (pixelBytes == 4) {
        return byShuffles ? byteStepsByShuffles<4>(in, count, olds, oldCount, least)
                          : byteSteps<4>(in, count, olds, oldCount, least);
    }
    return byShuffles ? byteStepsByShuffles<3>(in, count, olds, oldCount, least)
                      : byteSteps<3>(in, count, olds, oldCount, least);
}
