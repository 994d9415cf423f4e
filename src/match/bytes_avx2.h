#pragma once

// Pieces of the AVX2 paths over rows of 8-bit red, green and blue bytes:
// the byte shuffles that split sixteen pixels by channel and join them
// again, and a colour repeated as a row holds it. Included only by files
// built with the AVX2 paths.

#include <immintrin.h>

#include <cstdint>

#include "kavrel/simd_level.h"
#include "match_rule.h"

// Many pairs within a limit below stepsLimitCeiling, over rows of width
// pixels each, one after another, in place (recolor_bytes_near_avx2.cpp).
KAVREL_TARGET_AVX2 void recolorNearBytes(const MatchRule& rule, unsigned char* bytes,
                                         std::int32_t width, std::int32_t rows);

// A few soft pairs over pixels of pixelBytes (3, or 4 with alpha, kept),
// eight a step, in place (soft_bytes.cpp); returns the pixels
// done.
KAVREL_TARGET_AVX2 std::int32_t recolorSoftBytes(const MatchRule& rule, unsigned char* bytes,
                                                 std::int32_t width, int pixelBytes);

namespace {

// Sixteen pixels are 48 bytes, three vectors of 16. Channel c of pixel k
// is byte 3k + c: in vector (3k + c) / 16.
constexpr int stepPixels = 16;
constexpr int stepBytes = 3 * stepPixels;

struct ByteShuffles {
    // gather[c][v] takes channel c's bytes out of vector v into the pixels'
    // order, zero elsewhere; spread[v] gives each byte of vector v its
    // pixel's byte of a vector in the pixels' order.
    signed char gather[3][3][16];
    signed char spread[3][16];
    // join[c][v] puts channel c's bytes, in the pixels' order, where vector
    // v of the row holds them, zero elsewhere.
    signed char join[3][3][16];
};

constexpr ByteShuffles makeByteShuffles() {
    ByteShuffles s{};
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 3; ++v) {
            for (int k = 0; k < stepPixels; ++k) {
                const int at = 3 * k + c - 16 * v;
                s.gather[c][v][k] = static_cast<signed char>(at >= 0 && at < 16 ? at : -128);
            }
        }
    }
    for (int v = 0; v < 3; ++v) {
        for (int j = 0; j < 16; ++j) {
            s.spread[v][j] = static_cast<signed char>((16 * v + j) / 3);
            for (int c = 0; c < 3; ++c) {
                s.join[c][v][j] =
                    static_cast<signed char>((16 * v + j) % 3 == c ? (16 * v + j) / 3 : -128);
            }
        }
    }
    return s;
}

inline constexpr ByteShuffles byteShuffles = makeByteShuffles();

KAVREL_TARGET_AVX2 inline __m128i shuffleBy(__m128i bytes, const signed char (&order)[16]) {
    return _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(order)));
}

// The byte shuffles of a step's 16 pixels, in both halves: a step's two
// halves of 16 pixels are split and joined at once, each in its own half
// of the vectors, vector v of the row's first 48 bytes beside vector v of
// its next 48.
struct HalvesShuffles {
    alignas(32) signed char gather[3][3][32];
    alignas(32) signed char join[3][3][32];
};

constexpr HalvesShuffles makeHalvesShuffles() {
    HalvesShuffles s{};
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 3; ++v) {
            for (int j = 0; j < 32; ++j) {
                s.gather[c][v][j] = byteShuffles.gather[c][v][j % 16];
                s.join[c][v][j] = byteShuffles.join[c][v][j % 16];
            }
        }
    }
    return s;
}

inline constexpr HalvesShuffles halvesShuffles = makeHalvesShuffles();

KAVREL_TARGET_AVX2 inline __m256i shuffleHalvesBy(__m256i bytes, const signed char (&order)[32]) {
    return _mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(order)));
}

// 32 pixels of bytes split by channel, a byte a lane, the pixels in order;
// and joined again.
KAVREL_TARGET_AVX2 inline void splitHalves(const unsigned char* bytes, __m256i (&channel)[3]) {
    __m256i v[3];
    for (int k = 0; k < 3; ++k) {
        v[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + stepBytes + 16 * k),
                                   reinterpret_cast<const __m128i*>(bytes + 16 * k));
    }
    for (int c = 0; c < 3; ++c) {
        const auto& gather = halvesShuffles.gather[c];
        channel[c] = _mm256_or_si256(
            _mm256_or_si256(shuffleHalvesBy(v[0], gather[0]), shuffleHalvesBy(v[1], gather[1])),
            shuffleHalvesBy(v[2], gather[2]));
    }
}

KAVREL_TARGET_AVX2 inline void joinHalves(const __m256i (&channel)[3], unsigned char* bytes) {
    for (int k = 0; k < 3; ++k) {
        const auto& join = halvesShuffles.join;
        const __m256i joined =
            _mm256_or_si256(_mm256_or_si256(shuffleHalvesBy(channel[0], join[0][k]),
                                            shuffleHalvesBy(channel[1], join[1][k])),
                            shuffleHalvesBy(channel[2], join[2][k]));
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(bytes + stepBytes + 16 * k),
                             reinterpret_cast<__m128i*>(bytes + 16 * k), joined);
    }
}

// A colour of 8-bit samples as split channels hold it.
KAVREL_TARGET_AVX2 inline void channelsOfColor(Pixel color, __m256i (&channel)[3]) {
    for (int c = 0; c < 3; ++c) channel[c] = _mm256_set1_epi8(static_cast<char>((&color.red)[c]));
}

// A colour's bytes repeated as a step's three vectors hold them.
struct StepColor {
    __m128i v[3];
};

KAVREL_TARGET_AVX2 inline StepColor stepColorOf(Pixel color) {
    unsigned char bytes[stepBytes];
    for (int j = 0; j < stepBytes; ++j) {
        bytes[j] = static_cast<unsigned char>((&color.red)[j % 3]);
    }
    StepColor step;
    for (int v = 0; v < 3; ++v) {
        step.v[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * v));
    }
    return step;
}

// Eight pixels of 3 bytes, 24 in all, from the 32 loaded at them: pixels 0
// to 3 to the low half, 4 to 7 to the high, each to a word of its own, its
// fourth byte 0.
KAVREL_TARGET_AVX2 inline __m256i wordsOfThreeBytes(const unsigned char* bytes) {
    const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i halves =
        _mm256_permutevar8x32_epi32(loaded, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(halves, spread);
}

// The inverse of wordsOfThreeBytes: eight words' first three bytes stored
// as 24.
KAVREL_TARGET_AVX2 inline void storeThreeBytes(__m256i words, unsigned char* bytes) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i joined = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(joined));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), _mm256_extracti128_si256(joined, 1));
}

}  // namespace
