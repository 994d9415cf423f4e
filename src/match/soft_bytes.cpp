// Rows of 8-bit red, green and blue bytes recoloured softly, as they are
// read, for up to four pairs: eight pixels a step, one to a 32-bit lane,
// each pixel's first pair within reach found and its blend made as the rows
// of Pixels make it (softBlend), so the same bytes; and keyed so, into
// pixels of four bytes with alpha, as keyPixels keys them.

#include "kavrel/simd_level.h"
#include "keying.h"
#include "match_strategies.h"
#include "recolor_row.h"

#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>

#include "bytes_avx2.h"
#include "keying_avx2.h"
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

// Pixels of inBytes (alpha after them for 4; opaque at maxval for 3) into
// out: of the same bytes, alpha kept, or keyed (keying not null) into four
// bytes with alpha. In place where in is out. Returns the pixels done, a
// multiple of eight.
template <std::int32_t pairCount, int inBytes, bool keyed>
KAVREL_TARGET_AVX2 std::int32_t softSteps(const MatchRule& rule, const Keying* keying,
                                          std::uint32_t maxval, const unsigned char* in,
                                          unsigned char* out, std::int32_t width) {
    Packed olds[pairCount];
    Channels oldChannels[pairCount], newChannels[pairCount];
    __m256i pairNone[pairCount];
    for (std::int32_t i = 0; i < pairCount; ++i) {
        const Pixel o = rule.oldColors[i];
        olds[i] = {_mm256_set1_epi32(static_cast<int>(o.red | o.blue << 16)),
                   _mm256_set1_epi32(static_cast<int>(o.green))};
        oldChannels[i] = broadcast(o);
        newChannels[i] = broadcast(rule.newColors[i]);
        pairNone[i] = _mm256_set1_epi32(keyed && keying->pairNone[i] ? -1 : 0);
    }
    const SoftConstants constants = softConstants(rule);
    const __m256d fullLimit = _mm256_set1_pd(static_cast<double>(rule.soft.fullLimit));
    const __m256i reachPlusOne = _mm256_set1_epi32(belowLimit(rule.squaredLimit));
    const __m256i redBlue = _mm256_set1_epi32(0x00FF00FF), byte = _mm256_set1_epi32(0xFF);
    const __m256i alphaOnly = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i top = _mm256_set1_epi32(static_cast<int>(maxval));
    const __m256i opaque = _mm256_slli_epi32(top, 24);
    const bool paint = rule.unmatched.paint;
    const bool remainderNone = keyed && keying->remainderNone;
    const Channels painted = broadcast(rule.unmatched.color);
    constexpr int outBytes = keyed ? 4 : inBytes;
    // A step of three bytes a pixel loads 32 of them, 8 more than its 24:
    // the last must leave 3 pixels.
    constexpr std::int32_t leave = inBytes == 3 ? 3 : 0;
    std::int32_t column = 0;
    for (; column + lanes + leave <= width; column += lanes) {
        const unsigned char* at = in + inBytes * static_cast<std::size_t>(column);
        unsigned char* to = out + outBytes * static_cast<std::size_t>(column);
        const __m256i v = inBytes == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
                                       : _mm256_or_si256(wordsOfThreeBytes(at), opaque);
        const Packed pixels{_mm256_and_si256(v, redBlue),
                            _mm256_and_si256(_mm256_srli_epi32(v, 8), byte)};
        // The last pair first, so that each earlier one overwrites it.
        __m256i taken = _mm256_setzero_si256(), squared = taken, none = taken;
        Channels firstOld{}, firstNew{};
        for (std::int32_t i = pairCount - 1; i >= 0; --i) {
            const __m256i distance = squaredDistances(pixels, olds[i]);
            const __m256i within = _mm256_cmpgt_epi32(reachPlusOne, distance);
            taken = _mm256_or_si256(taken, within);
            squared = select(squared, distance, within);
            firstOld = select(firstOld, oldChannels[i], within);
            firstNew = select(firstNew, newChannels[i], within);
            if (keyed) none = select(none, pairNone[i], within);
        }
        const bool any = !_mm256_testz_si256(taken, taken);
        if (!any && !paint && !keyed && at == to) continue;
        const Channels p = channelsOfWords(v);
        const Channels& kept = paint ? painted : p;
        Channels color = kept;
        __m256i alpha = _mm256_and_si256(v, alphaOnly);
        if (keyed) {
            const __m256i inAlpha = _mm256_srli_epi32(v, 24);
            const __m256i unmatchedAlpha = remainderNone ? _mm256_setzero_si256() : inAlpha;
            alpha = unmatchedAlpha;
            if (any) {
                keyedSoftStep(constants, fullLimit, remainderNone, p, kept, firstOld, firstNew,
                              taken, _mm256_andnot_si256(none, taken),
                              _mm256_andnot_si256(none, inAlpha), unmatchedAlpha, top, color,
                              alpha);
            }
            alpha = _mm256_slli_epi32(alpha, 24);
        } else if (any) {
            color = select(kept, softBlend(constants, p, kept, firstOld, firstNew, squared, taken),
                           taken);
        }
        const __m256i words = wordsOfChannels(color);
        if (outBytes == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_or_si256(words, alpha));
        } else {
            storeThreeBytes(words, to);
        }
    }
    return column;
}

using Steps = std::int32_t (*)(const MatchRule&, const Keying*, std::uint32_t, const unsigned char*,
                               unsigned char*, std::int32_t);

template <bool keyed>
constexpr Steps stepsFor[2][fewPairs + 1] = {
    {nullptr, softSteps<1, 3, keyed>, softSteps<2, 3, keyed>, softSteps<3, 3, keyed>,
     softSteps<4, 3, keyed>},
    {nullptr, softSteps<1, 4, keyed>, softSteps<2, 4, keyed>, softSteps<3, 4, keyed>,
     softSteps<4, 4, keyed>}};
static_assert(fewPairs == 4, "steps for each count of a few pairs");

}  // namespace

std::int32_t recolorSoftBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                              int pixelBytes) {
    return stepsFor<false>[pixelBytes == 4][rule.pairCount](rule, nullptr, rule.soft.maxval, bytes,
                                                            bytes, width);
}

#endif

void recolorKeyedSoftBytes(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                           const unsigned char* in, int inPixelBytes, unsigned char* out,
                           std::int32_t pixels) {
    std::int32_t column = 0;
#if KAVREL_HAS_AVX2_PATHS
    if (kavrel::simdLevel() >= kavrel::SimdLevel::avx2) {
        column = stepsFor<true>[inPixelBytes == 4][rule.pairCount](rule, &keying, maxval, in, out,
                                                                   pixels);
    }
#endif
    for (; column < pixels; ++column) {
        const unsigned char* p =
            in + static_cast<std::size_t>(inPixelBytes) * static_cast<std::size_t>(column);
        const Pixel pixel{p[0], p[1], p[2]};
        const std::int32_t pair = firstWithin(rule, pixel);
        const auto alpha = static_cast<std::uint16_t>(inPixelBytes == 4 ? p[3] : maxval);
        const Keyed k = keyedPixel(rule, keying, maxval, pixel, alpha,
                                   pair >= 0 ? static_cast<std::uint32_t>(pair) : noPairFound);
        unsigned char* o = out + 4 * static_cast<std::size_t>(column);
        o[0] = static_cast<unsigned char>(k.color.red);
        o[1] = static_cast<unsigned char>(k.color.green);
        o[2] = static_cast<unsigned char>(k.color.blue);
        o[3] = static_cast<unsigned char>(k.alpha);
    }
}
