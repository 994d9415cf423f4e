// Rows of 8-bit red, green and blue bytes recoloured softly, as they are
// read, for up to four pairs: eight pixels a step, one to a 32-bit lane,
// each pixel's first pair within reach found and its blend made as the rows
// of Pixels make it (softBlend), so the same bytes.

#include "kavrel/simd_level.h"
#include "match_strategies.h"

#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>

#include "bytes_avx2.h"
#include "match_avx2.h"

namespace {

// Words of a row's bytes, red in the low byte, to channels and back.
KAVREL_TARGET_AVX2 inline Channels channelsOfWords(__m256i words) {
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    return {_mm256_and_si256(words, lowByte),
            _mm256_and_si256(_mm256_srli_epi32(words, 8), lowByte),
            _mm256_and_si256(_mm256_srli_epi32(words, 16), lowByte)};
}

KAVREL_TARGET_AVX2 inline __m256i wordsOfChannels(const Channels& c) {
    return _mm256_or_si256(_mm256_or_si256(c.red, _mm256_slli_epi32(c.green, 8)),
                           _mm256_slli_epi32(c.blue, 16));
}

template <std::int32_t pairCount, int pixelBytes>
KAVREL_TARGET_AVX2 std::int32_t softSteps(const MatchRule& rule, unsigned char* bytes,
                                          std::int32_t width) {
    Packed olds[pairCount];
    Channels oldChannels[pairCount], newChannels[pairCount];
    for (std::int32_t i = 0; i < pairCount; ++i) {
        const Pixel o = rule.oldColors[i];
        olds[i] = {_mm256_set1_epi32(static_cast<int>(o.red | o.blue << 16)),
                   _mm256_set1_epi32(static_cast<int>(o.green))};
        oldChannels[i] = broadcast(o);
        newChannels[i] = broadcast(rule.newColors[i]);
    }
    const SoftConstants constants = softConstants(rule);
    const __m256i reachPlusOne = _mm256_set1_epi32(belowLimit(rule.limit));
    const __m256i redBlue = _mm256_set1_epi32(0x00FF00FF), byte = _mm256_set1_epi32(0xFF);
    const __m256i alphaOnly = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const bool paint = rule.unmatched.paint;
    const Channels painted = broadcast(rule.unmatched.color);
    // A step of three bytes a pixel loads 32 of them, 8 more than its 24:
    // the last must leave 3 pixels.
    constexpr std::int32_t leave = pixelBytes == 3 ? 3 : 0;
    std::int32_t column = 0;
    for (; column + lanes + leave <= width; column += lanes) {
        unsigned char* at = bytes + pixelBytes * static_cast<std::size_t>(column);
        const __m256i v = pixelBytes == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
                                          : wordsOfThreeBytes(at);
        const Packed pixels{_mm256_and_si256(v, redBlue),
                            _mm256_and_si256(_mm256_srli_epi32(v, 8), byte)};
        // The last pair first, so that each earlier one overwrites it.
        __m256i taken = _mm256_setzero_si256(), squared = _mm256_setzero_si256();
        Channels firstOld{}, firstNew{};
        for (std::int32_t i = pairCount - 1; i >= 0; --i) {
            const __m256i distance = squaredDistances(pixels, olds[i]);
            const __m256i within = _mm256_cmpgt_epi32(reachPlusOne, distance);
            taken = _mm256_or_si256(taken, within);
            squared = select(squared, distance, within);
            firstOld = select(firstOld, oldChannels[i], within);
            firstNew = select(firstNew, newChannels[i], within);
        }
        if (_mm256_testz_si256(taken, taken) && !paint) continue;
        const Channels p = channelsOfWords(v);
        const Channels& kept = paint ? painted : p;
        Channels color = kept;
        if (!_mm256_testz_si256(taken, taken)) {
            color = select(kept, softBlend(constants, p, kept, firstOld, firstNew, squared, taken),
                           taken);
        }
        const __m256i words = wordsOfChannels(color);
        if (pixelBytes == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                                _mm256_or_si256(words, _mm256_and_si256(v, alphaOnly)));
        } else {
            storeThreeBytes(words, at);
        }
    }
    return column;
}

}  // namespace

std::int32_t recolorSoftBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                              int pixelBytes) {
    using Steps = std::int32_t (*)(const MatchRule&, unsigned char*, std::int32_t);
    constexpr Steps steps[2][fewPairs + 1] = {
        {nullptr, softSteps<1, 3>, softSteps<2, 3>, softSteps<3, 3>, softSteps<4, 3>},
        {nullptr, softSteps<1, 4>, softSteps<2, 4>, softSteps<3, 4>, softSteps<4, 4>}};
    static_assert(fewPairs == 4, "steps for each count of a few pairs");
    return steps[pixelBytes == 4][rule.pairCount](rule, bytes, width);
}

#endif
