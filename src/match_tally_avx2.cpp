// The least squared distance from a few colours to a row's pixels of 8-bit
// samples, eight pixels a step: how -verbose finds the colour nearest each
// pair that has taken nothing while only a few have, cheaper than marking
// every colour seen.

#include <limits>

#include "kavrel/simd_level.h"
#include "match_tally.h"

#if KAVREL_HAS_AVX2_PATHS
#include "bytes_avx2.h"
#include "match_avx2.h"

namespace {

// Eight pixels at a time, of the first count of readable: step(i) reads
// beyond pixel i + 7 the bytes of beyond more.
template <typename Step>
KAVREL_TARGET_AVX2 std::size_t leastDistanceSteps(std::size_t count, std::size_t readable,
                                                  std::size_t beyond, Step step, const Pixel* olds,
                                                  std::int32_t oldCount, std::int64_t* least) {
    Packed o[pairsSoughtAtOnce];
    __m256i lows[pairsSoughtAtOnce];
    for (std::int32_t k = 0; k < oldCount; ++k) {
        o[k] = {_mm256_set1_epi32(static_cast<int>(olds[k].red | olds[k].blue << 16)),
                _mm256_set1_epi32(static_cast<int>(olds[k].green))};
        lows[k] = _mm256_set1_epi32(-1);
    }
    std::size_t i = 0;
    for (; i + 8 <= count && i + 8 + beyond <= readable; i += 8) {
        const Packed p = step(i);
        for (std::int32_t k = 0; k < oldCount; ++k) {
            lows[k] = _mm256_min_epu32(lows[k], squaredDistances(p, o[k]));
        }
    }
    for (std::int32_t k = 0; k < oldCount; ++k) {
        least[k] = i == 0 ? std::numeric_limits<std::int64_t>::max() : leastLane(lows[k]);
    }
    return i;
}

// Words of red, green and blue bytes (alpha above them ignored) as red and
// blue in the halves of each lane, green alone.
KAVREL_TARGET_AVX2 inline Packed packedWords(__m256i v) {
    return {_mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF)),
            _mm256_and_si256(_mm256_srli_epi32(v, 8), _mm256_set1_epi32(0xFF))};
}

KAVREL_TARGET_AVX2 std::size_t leastOfByteSteps(const unsigned char* in, int pixelBytes,
                                                std::size_t count, std::size_t readable,
                                                const Pixel* olds, std::int32_t oldCount,
                                                std::int64_t* least) {
    if (pixelBytes == 4) {
        const auto step = [in](std::size_t i) KAVREL_TARGET_AVX2 {
            return packedWords(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i)));
        };
        return leastDistanceSteps(count, readable, 0, step, olds, oldCount, least);
    }
    const auto step = [in](std::size_t i)
                          KAVREL_TARGET_AVX2 { return packedWords(wordsOfThreeBytes(in + 3 * i)); };
    return leastDistanceSteps(count, readable, 3, step, olds, oldCount, least);
}

KAVREL_TARGET_AVX2 std::size_t leastOfPixelSteps(const Pixel* in, std::size_t count,
                                                 const Pixel* olds, std::int32_t oldCount,
                                                 std::int64_t* least) {
    const auto step = [in](std::size_t i) KAVREL_TARGET_AVX2 {
        const auto* at = reinterpret_cast<const __m256i*>(in + i);
        const Channels x = channelsOf(_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1),
                                      _mm256_loadu_si256(at + 2));
        return Packed{_mm256_or_si256(x.red, _mm256_slli_epi32(x.blue, 16)), x.green};
    };
    return leastDistanceSteps(count, count, 0, step, olds, oldCount, least);
}

}  // namespace

bool seeksLeastDistances() { return kavrel::simdLevel() >= kavrel::SimdLevel::avx2; }

std::size_t leastDistancesAvx2(const unsigned char* in, int pixelBytes, std::size_t count,
                               std::size_t readable, const Pixel* olds, std::int32_t oldCount,
                               std::int64_t* least) {
    if (!seeksLeastDistances() || oldCount > pairsSoughtAtOnce) return 0;
    return leastOfByteSteps(in, pixelBytes, count, readable, olds, oldCount, least);
}

std::size_t leastDistancesAvx2(const Pixel* in, std::size_t count, const Pixel* olds,
                               std::int32_t oldCount, std::int64_t* least) {
    if (!seeksLeastDistances() || oldCount > pairsSoughtAtOnce) return 0;
    return leastOfPixelSteps(in, count, olds, oldCount, least);
}

#else

bool seeksLeastDistances() { return false; }
std::size_t leastDistancesAvx2(const unsigned char*, int, std::size_t, std::size_t, const Pixel*,
                               std::int32_t, std::int64_t*) {
    return 0;
}
std::size_t leastDistancesAvx2(const Pixel*, std::size_t, const Pixel*, std::int32_t,
                               std::int64_t*) {
    return 0;
}

#endif
