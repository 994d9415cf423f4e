// Rows of 8-bit red, green and blue bytes recoloured as they are read, for
// up to four hard pairs, with AVX2: sixteen pixels a step are split by
// channel with byte shuffles, measured in 16-bit lanes, and the matched
// ones blended back in the row's own order (exact colours 32 pixels a
// step, in byte lanes); with alpha after them, and keyed or counted, eight
// pixels a step as words. The ways they are, among the others, are in the
// table of byte_ways.cpp.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>

#include "byte_ways.h"
#include "kavrel/simd_level.h"
#include "keying.h"
#include "match_strategies.h"
#include "recolor_bytes_steps.h"
#include "recolor_row.h"

#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>

#include "bytes_avx2.h"
#include "match_avx2.h"

namespace {

// Each pair's squared distance is summed in unsigned saturating 16-bit
// lanes from beyondBias less the limit: a lane saturates just where its
// pixel is beyond reach. A difference of 8-bit samples, signed, squares
// within 16 bits.
constexpr std::int64_t beyondBias = 0xFFFE;
static_assert(bytesLimitCeiling - 1 <= beyondBias && 255 * 255 <= 0xFFFF,
              "the bias less the limit fits a lane, and so does each square");

// Writes over width pixels of bytes; returns the pixels done, a multiple
// of stepPixels.
template <std::int32_t pairCount>
KAVREL_TARGET_AVX2 std::int32_t recolorByteSteps(const MatchRule& rule, unsigned char* bytes,
                                                 std::int32_t width) {
    __m256i olds[pairCount][3];
    StepColor news[pairCount];
    for (std::int32_t i = 0; i < pairCount; ++i) {
        for (int c = 0; c < 3; ++c) {
            olds[i][c] = _mm256_set1_epi16(static_cast<std::int16_t>((&rule.oldColors[i].red)[c]));
        }
        news[i] = stepColorOf(rule.newColors[i]);
    }
    const __m256i bias =
        _mm256_set1_epi16(static_cast<std::int16_t>(beyondBias - rule.squaredLimit));
    const __m256i saturated = _mm256_set1_epi16(-1);
    const bool paint = rule.unmatched.paint;
    const StepColor painted = stepColorOf(rule.unmatched.color);
    std::int32_t column = 0;
    for (; column + stepPixels <= width; column += stepPixels, bytes += stepBytes) {
        auto* at = reinterpret_cast<__m128i*>(bytes);
        const __m128i v[3] = {_mm_loadu_si128(at), _mm_loadu_si128(at + 1),
                              _mm_loadu_si128(at + 2)};
        __m256i samples[3];
        for (int c = 0; c < 3; ++c) {
            const auto& gather = byteShuffles.gather[c];
            samples[c] = _mm256_cvtepu8_epi16(
                _mm_or_si128(_mm_or_si128(shuffleBy(v[0], gather[0]), shuffleBy(v[1], gather[1])),
                             shuffleBy(v[2], gather[2])));
        }
        __m256i beyond[pairCount];
        __m256i allBeyond = saturated;
        for (std::int32_t i = 0; i < pairCount; ++i) {
            __m256i sum = bias;
            for (int c = 0; c < 3; ++c) {
                const __m256i difference = _mm256_sub_epi16(samples[c], olds[i][c]);
                sum = _mm256_adds_epu16(sum, _mm256_mullo_epi16(difference, difference));
            }
            beyond[i] = _mm256_cmpeq_epi16(sum, saturated);
            allBeyond = _mm256_and_si256(allBeyond, beyond[i]);
        }
        if (_mm256_testc_si256(allBeyond, saturated)) {
            if (paint) {
                for (int k = 0; k < 3; ++k) _mm_storeu_si128(at + k, painted.v[k]);
            }
            continue;
        }
        __m128i now[3];
        for (int k = 0; k < 3; ++k) now[k] = paint ? painted.v[k] : v[k];
        // The last pair first, so that each earlier one overwrites it.
        for (std::int32_t i = pairCount - 1; i >= 0; --i) {
            const __m128i kept = _mm_packs_epi16(_mm256_castsi256_si128(beyond[i]),
                                                 _mm256_extracti128_si256(beyond[i], 1));
            for (int k = 0; k < 3; ++k) {
                now[k] =
                    _mm_blendv_epi8(news[i].v[k], now[k], shuffleBy(kept, byteShuffles.spread[k]));
            }
        }
        for (int k = 0; k < 3; ++k) _mm_storeu_si128(at + k, now[k]);
    }
    return column;
}

// Exact colours over rows of bytes, 32 pixels a step in byte lanes: a
// pixel is a pair's where all three of its bytes are its old colour's, and
// most steps of a photograph hold none: a step whose reds, tested on its
// bytes as they stand, are no old red is not even split. Returns the
// pixels done, a multiple of 32.
template <std::int32_t pairCount>
KAVREL_TARGET_AVX2 std::int32_t recolorExactByteSteps(const MatchRule& rule, unsigned char* bytes,
                                                      std::int32_t width) {
    __m256i olds[pairCount][3], news[pairCount][3], painted[3];
    for (std::int32_t i = 0; i < pairCount; ++i) {
        channelsOfColor(rule.oldColors[i], olds[i]);
        channelsOfColor(rule.newColors[i], news[i]);
    }
    // Each old colour as a step's 96 bytes hold it, and where their reds are.
    __m256i oldBytes[pairCount][3], reds[3];
    for (int v = 0; v < 3; ++v) {
        alignas(32) unsigned char red[32], old[pairCount][32];
        for (int j = 0; j < 32; ++j) {
            const int channel = (32 * v + j) % 3;
            red[j] = channel == 0 ? 0xFF : 0;
            for (std::int32_t i = 0; i < pairCount; ++i) {
                old[i][j] = static_cast<unsigned char>((&rule.oldColors[i].red)[channel]);
            }
        }
        reds[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(red));
        for (std::int32_t i = 0; i < pairCount; ++i) {
            oldBytes[i][v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(old[i]));
        }
    }
    channelsOfColor(rule.unmatched.color, painted);
    const bool paint = rule.unmatched.paint;
    const StepColor paintedStep = stepColorOf(rule.unmatched.color);
    constexpr std::int32_t pixels = 2 * stepPixels;
    std::int32_t column = 0;
    for (; column + pixels <= width; column += pixels, bytes += 2 * stepBytes) {
        __m256i redMatch = _mm256_setzero_si256();
        for (int v = 0; v < 3; ++v) {
            const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes) + v);
            __m256i match = _mm256_setzero_si256();
            for (std::int32_t i = 0; i < pairCount; ++i) {
                match = _mm256_or_si256(match, _mm256_cmpeq_epi8(raw, oldBytes[i][v]));
            }
            redMatch = _mm256_or_si256(redMatch, _mm256_and_si256(match, reds[v]));
        }
        if (_mm256_testz_si256(redMatch, redMatch) && !paint) continue;
        __m256i x[3];
        splitHalves(bytes, x);
        __m256i same[pairCount];
        __m256i any = _mm256_setzero_si256();
        for (std::int32_t i = 0; i < pairCount; ++i) {
            same[i] = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x[0], olds[i][0]),
                                                        _mm256_cmpeq_epi8(x[1], olds[i][1])),
                                       _mm256_cmpeq_epi8(x[2], olds[i][2]));
            any = _mm256_or_si256(any, same[i]);
        }
        if (_mm256_testz_si256(any, any)) {
            if (paint) {
                for (int k = 0; k < 6; ++k) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes) + k, paintedStep.v[k % 3]);
                }
            }
            continue;
        }
        __m256i now[3];
        for (int c = 0; c < 3; ++c) now[c] = paint ? painted[c] : x[c];
        // The last pair first, so that each earlier one overwrites it.
        for (std::int32_t i = pairCount - 1; i >= 0; --i) {
            for (int c = 0; c < 3; ++c) now[c] = _mm256_blendv_epi8(now[c], news[i][c], same[i]);
        }
        joinHalves(now, bytes);
    }
    return column;
}

// The lanes set in a mask of eight.
KAVREL_TARGET_AVX2 inline unsigned laneCount(__m256i mask) {
    return static_cast<unsigned>(
        std::popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(mask)))));
}

// A pair's least distance met in eight lanes, and the colour there, kept
// where it is below the least met so far.
KAVREL_TARGET_AVX2 void keepLeast(__m256i laneLeast, __m256i laneNearest, std::uint32_t& least,
                                  Pixel& nearest) {
    alignas(32) std::uint32_t lows[lanes], colors[lanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), laneLeast);
    _mm256_store_si256(reinterpret_cast<__m256i*>(colors), laneNearest);
    for (int lane = 0; lane < lanes; ++lane) {
        if (lows[lane] < least) {
            least = lows[lane];
            nearest =
                Pixel{colors[lane] & 0xFF, colors[lane] >> 8 & 0xFF, colors[lane] >> 16 & 0xFF};
        }
    }
}

// The pairs' old colours as squaredDistances takes them, and their words
// in every lane, then no pair's.
template <std::int32_t pairCount>
struct KeyedPairs {
    Packed olds[pairCount];
    __m256i kept[pairCount + 1], set[pairCount + 1];
    KAVREL_TARGET_AVX2 KeyedPairs(const MatchRule& rule, const KeyWords& words) {
        for (std::int32_t i = 0; i <= pairCount; ++i) {
            const std::size_t code = i < pairCount ? static_cast<std::size_t>(i) : maxColorPairs;
            kept[i] = _mm256_set1_epi32(static_cast<int>(words.kept[code]));
            set[i] = _mm256_set1_epi32(static_cast<int>(words.set[code]));
            if (i == pairCount) break;
            const Pixel o = rule.oldColors[i];
            olds[i] = {_mm256_set1_epi32(static_cast<int>(o.red | o.blue << 16)),
                       _mm256_set1_epi32(static_cast<int>(o.green))};
        }
    }
};

// A call's counts added to what the caller keeps: each pair's pixels and
// no pair's, and, where any step was measured, each pair's least distance
// and the colour there.
template <std::int32_t pairCount>
KAVREL_TARGET_AVX2 inline void addCounts(const std::uint64_t (&taken)[pairCount + 1],
                                         const __m256i (&least)[pairCount],
                                         const __m256i (&nearest)[pairCount], bool measured,
                                         StepCounts counts) {
    for (std::int32_t i = 0; i <= pairCount; ++i) counts.taken[i] += taken[i];
    if (!measured) return;
    for (std::int32_t i = 0; i < pairCount; ++i) {
        keepLeast(least[i], nearest[i], counts.least[i], counts.nearest[i]);
    }
}

// Pixels of outBytes out (four: red, green, blue and alpha; three: alpha
// dropped) from pixels of inBytes (alpha after them, or opaque at maxval
// for 3): eight a step, one to a 32-bit lane, where the squared distance
// of 8-bit samples fits; each becomes what it is unmatched, masked and
// completed by its pair's words (see KeyWords), and is counted where
// counts are asked for. In place where in is out. Returns the pixels done,
// a multiple of eight.
template <std::int32_t pairCount, int inBytes, int outBytes = 4, bool counted = false>
KAVREL_TARGET_AVX2 std::int32_t keyedWordSteps(const MatchRule& rule, const KeyWords& words,
                                               std::uint32_t maxval, const unsigned char* in,
                                               unsigned char* out, std::int32_t width,
                                               StepCounts counts = {}) {
    const __m256i redBlue = _mm256_set1_epi32(0x00FF00FF), byte = _mm256_set1_epi32(0xFF);
    const __m256i alphaOnly = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(maxval << 24));
    const KeyedPairs<pairCount> pairs(rule, words);
    const Packed(&olds)[pairCount] = pairs.olds;
    const __m256i(&kept)[pairCount + 1] = pairs.kept;
    const __m256i(&set)[pairCount + 1] = pairs.set;
    const __m256i limitPlusOne = _mm256_set1_epi32(belowLimit(rule.squaredLimit));
    const bool paint = words.paint;
    const __m256i painted = _mm256_set1_epi32(static_cast<int>(words.painted));
    // Unmatched pixels written over themselves as they are need no store.
    const bool keptAsRead = in == out && !paint && words.kept[maxColorPairs] == 0xFFFFFFFFu &&
                            words.set[maxColorPairs] == 0;
    // Each pair's least distance met in each lane, and the colour there.
    __m256i least[pairCount], nearest[pairCount];
    for (std::int32_t i = 0; i < pairCount; ++i) {
        least[i] = _mm256_set1_epi32(-1);
        nearest[i] = _mm256_setzero_si256();
    }
    std::uint64_t taken[pairCount + 1] = {};
    // A step of three bytes a pixel loads 32 of them, 8 more than its 24:
    // the last must leave 3 pixels.
    constexpr std::int32_t leave = inBytes == 3 ? 3 : 0;
    std::int32_t column = 0;
    for (; column + lanes + leave <= width; column += lanes) {
        const unsigned char* at = in + inBytes * static_cast<std::size_t>(column);
        const __m256i v = inBytes == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
                                       : _mm256_or_si256(wordsOfThreeBytes(at), opaque);
        // Red and blue in the 16-bit halves of each lane, green alone.
        const Packed pixels{_mm256_and_si256(v, redBlue),
                            _mm256_and_si256(_mm256_srli_epi32(v, 8), byte)};
        __m256i within[pairCount];
        __m256i any = _mm256_setzero_si256();
        for (std::int32_t i = 0; i < pairCount; ++i) {
            const __m256i distance = squaredDistances(pixels, olds[i]);
            within[i] = _mm256_cmpgt_epi32(limitPlusOne, distance);
            if (counted) {
                // Each pixel is its first pair's; the colour of a new least
                // is kept, a tie keeps the earlier.
                taken[i] += laneCount(_mm256_andnot_si256(any, within[i]));
                const __m256i lower = _mm256_min_epu32(least[i], distance);
                const __m256i same = _mm256_cmpeq_epi32(lower, least[i]);
                nearest[i] = _mm256_blendv_epi8(v, nearest[i], same);
                least[i] = lower;
            }
            any = _mm256_or_si256(any, within[i]);
        }
        if (counted) taken[pairCount] += lanes - laneCount(any);
        const bool none = _mm256_testz_si256(any, any);
        if (none && keptAsRead) continue;
        const __m256i unmatched =
            paint ? _mm256_or_si256(painted, _mm256_and_si256(v, alphaOnly)) : v;
        __m256i now = _mm256_or_si256(_mm256_and_si256(unmatched, kept[pairCount]), set[pairCount]);
        // The last pair first, so that each earlier one overwrites it.
        for (std::int32_t i = pairCount - 1; i >= 0 && !none; --i) {
            const __m256i word = _mm256_or_si256(_mm256_and_si256(unmatched, kept[i]), set[i]);
            now = _mm256_blendv_epi8(now, word, within[i]);
        }
        unsigned char* to = out + outBytes * static_cast<std::size_t>(column);
        if (outBytes == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), now);
        } else {
            storeThreeBytes(now, to);
        }
    }
    if (counted) addCounts<pairCount>(taken, least, nearest, column > 0, counts);
    return column;
}

}  // namespace

void recolorFewBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                     std::int32_t rows, int) {
    using Steps = std::int32_t (*)(const MatchRule&, unsigned char*, std::int32_t);
    constexpr Steps steps[] = {nullptr, recolorByteSteps<1>, recolorByteSteps<2>,
                               recolorByteSteps<3>, recolorByteSteps<4>};
    constexpr Steps exactSteps[] = {nullptr, recolorExactByteSteps<1>, recolorExactByteSteps<2>,
                                    recolorExactByteSteps<3>, recolorExactByteSteps<4>};
    static_assert(std::size(steps) == fewPairs + 1 && std::size(exactSteps) == fewPairs + 1,
                  "steps for each count of a few pairs");
    // Pixel by pixel, the rows are one: exact colours 32 pixels a step,
    // then the rest 16, then one by one.
    width *= rows;
    std::int32_t column = rule.exact() ? exactSteps[rule.pairCount](rule, bytes, width) : 0;
    column +=
        steps[rule.pairCount](rule, bytes + 3 * static_cast<std::size_t>(column), width - column);
    for (; column < width; ++column)
        recolorPixelBytes(rule, bytes + 3 * static_cast<std::size_t>(column));
}

void recolorFewWithAlpha(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                         std::int32_t rows, int) {
    // Alpha kept: the words of a keying of none.
    static const Keying noKeying;
    KeyWords words;
    makeKeyWords(rule, noKeying, words);
    recolorKeyedBytes(rule, words, 0, bytes, 4, bytes, width * rows);
}

void recolorFewSoftBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                         std::int32_t rows, int pixelBytes) {
    width *= rows;
    for (std::int32_t column = recolorSoftBytes(rule, bytes, width, pixelBytes); column < width;
         ++column) {
        recolorPixelBytes(
            rule, bytes + static_cast<std::size_t>(pixelBytes) * static_cast<std::size_t>(column));
    }
}

void recolorNearRows(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                     std::int32_t rows, int) {
    recolorNearBytes(rule, bytes, width, rows);
}

void recolorKeyedBytes(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                       const unsigned char* in, int inPixelBytes, unsigned char* out,
                       std::int32_t pixels) {
    using Steps = std::int32_t (*)(const MatchRule&, const KeyWords&, std::uint32_t,
                                   const unsigned char*, unsigned char*, std::int32_t, StepCounts);
    constexpr Steps steps[2][fewPairs + 1] = {{nullptr, keyedWordSteps<1, 3>, keyedWordSteps<2, 3>,
                                               keyedWordSteps<3, 3>, keyedWordSteps<4, 3>},
                                              {nullptr, keyedWordSteps<1, 4>, keyedWordSteps<2, 4>,
                                               keyedWordSteps<3, 4>, keyedWordSteps<4, 4>}};
    static_assert(fewPairs == 4, "steps for each count of a few pairs");
    std::int32_t column =
        steps[inPixelBytes == 4][rule.pairCount](rule, words, maxval, in, out, pixels, {});
    countPixelWords(rule, words, maxval, in, inPixelBytes, out, 4, column, pixels);
}

void recolorCountedBytes(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                         const unsigned char* in, int inPixelBytes, unsigned char* out,
                         int outPixelBytes, std::int32_t pixels, std::uint64_t* taken,
                         std::uint32_t* least, Pixel* nearest) {
    using Steps = std::int32_t (*)(const MatchRule&, const KeyWords&, std::uint32_t,
                                   const unsigned char*, unsigned char*, std::int32_t, StepCounts);
    // By the bytes a pixel in and out: 3 to 3, 4 to 4 and 3 to 4 (keyed).
    constexpr Steps steps[3][fewPairs + 1] = {
        {nullptr, keyedWordSteps<1, 3, 3, true>, keyedWordSteps<2, 3, 3, true>,
         keyedWordSteps<3, 3, 3, true>, keyedWordSteps<4, 3, 3, true>},
        {nullptr, keyedWordSteps<1, 4, 4, true>, keyedWordSteps<2, 4, 4, true>,
         keyedWordSteps<3, 4, 4, true>, keyedWordSteps<4, 4, 4, true>},
        {nullptr, keyedWordSteps<1, 3, 4, true>, keyedWordSteps<2, 3, 4, true>,
         keyedWordSteps<3, 3, 4, true>, keyedWordSteps<4, 3, 4, true>}};
    static_assert(fewPairs == 4, "steps for each count of a few pairs");
    const StepCounts counts{taken, least, nearest};
    const int form = inPixelBytes == outPixelBytes ? inPixelBytes - 3 : 2;
    const std::int32_t column =
        steps[form][rule.pairCount](rule, words, maxval, in, out, pixels, counts);
    countPixelWords(rule, words, maxval, in, inPixelBytes, out, outPixelBytes, column, pixels,
                    counts);
}

#endif
