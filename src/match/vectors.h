#pragma once

// Vectors of 16 bytes in the compiler's own vector form, which g++ and
// clang compile to what the target has: SSE2 on x86-64, NEON on ARM64,
// plain registers elsewhere. Every operation here is one the C++ code says
// lane by lane, so each target gives the same bytes; the shuffles are the
// ones both targets do in one or two instructions (checked in their
// assembly), never a byte table, which SSE2 lacks. A few helpers have a
// form of their own for a target where the portable one has no
// instruction to become, each saying why.

#include <bit>
#include <cstdint>
#include <cstring>

#include "kavrel/simd_level.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Bytes8 = unsigned char __attribute__((vector_size(8)));
using Shorts8 = std::int16_t __attribute__((vector_size(16)));
using Samples8 = std::uint16_t __attribute__((vector_size(16)));
using Words2 = std::uint64_t __attribute__((vector_size(16)));
using Words4 = std::uint32_t __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));
// What comparing two Bytes16 gives: all ones in each lane that holds.
using ByteMask16 = signed char __attribute__((vector_size(16)));

inline Bytes16 loadBytes16(const unsigned char* at) {
    Bytes16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

inline void storeBytes16(Bytes16 v, unsigned char* at) { std::memcpy(at, &v, sizeof v); }

inline Bytes16 bytes16Of(unsigned char b) { return Bytes16{} + b; }

template <typename Vector>
inline Vector leastOf(Vector a, Vector b) {
    return a < b ? a : b;
}
template <typename Vector>
inline Vector greatestOf(Vector a, Vector b) {
    return a > b ? a : b;
}

// A comparison's lanes of all ones or none as bytes.
inline Bytes16 maskOf(ByteMask16 held) { return (Bytes16)held; }

// Where mask is set, a; elsewhere b.
inline Bytes16 blendBytes(Bytes16 mask, Bytes16 a, Bytes16 b) { return (mask & a) | (~mask & b); }

inline bool anyLane(Bytes16 v) {
    const auto halves = (Words2)v;
    return (halves[0] | halves[1]) != 0;
}

// The least and the greatest of the 16 lanes: each halving shift moves
// the upper lanes down, in one instruction; lane 0 ends with the answer.
inline unsigned char leastLane(Bytes16 v) {
    const Bytes16 z{};
    v = leastOf(v, __builtin_shufflevector(v, z, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16, 16, 16, 16,
                                           16, 16, 16));
    v = leastOf(
        v, __builtin_shufflevector(v, z, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16, 16, 16));
    v = leastOf(
        v, __builtin_shufflevector(v, z, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16));
    v = leastOf(
        v, __builtin_shufflevector(v, z, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    return v[0];
}
inline unsigned char greatestLane(Bytes16 v) {
    return static_cast<unsigned char>(255 - leastLane(~v));
}

// Bit k set where lane k of a mask is: a mask to bits has no portable
// form, so each target has its own.
inline std::uint32_t laneBits(Bytes16 mask) {
#if defined(__SSE2__)
    return static_cast<std::uint32_t>(_mm_movemask_epi8((__m128i)mask));
#elif defined(__aarch64__)
    const Bytes16 weights{1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t weighed = vandq_u8((uint8x16_t)mask, (uint8x16_t)weights);
    return vaddv_u8(vget_low_u8(weighed)) | std::uint32_t{vaddv_u8(vget_high_u8(weighed))} << 8;
#else
    std::uint32_t bits = 0;
    for (int k = 0; k < 16; ++k) bits |= std::uint32_t{mask[k] != 0} << k;
    return bits;
#endif
}

// The low and high eight bytes widened to 16 bits: interleaved with zero
// bytes where the low byte of a lane comes first, one instruction.
inline Shorts8 lowShorts(Bytes16 v) {
    if constexpr (std::endian::native == std::endian::little) {
        return (Shorts8)__builtin_shufflevector(v, Bytes16{}, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                                21, 6, 22, 7, 23);
    }
    return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7), Shorts8);
}
inline Shorts8 highShorts(Bytes16 v) {
    if constexpr (std::endian::native == std::endian::little) {
        return (Shorts8)__builtin_shufflevector(v, Bytes16{}, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                13, 29, 14, 30, 15, 31);
    }
    return __builtin_convertvector(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15),
                                   Shorts8);
}

// Two comparisons' masks of 16-bit lanes as one of bytes, low lanes first
// (either byte of a mask's lane will do).
inline Bytes16 masksOfShorts(Shorts8 low, Shorts8 high) {
    const Bytes16 l = (Bytes16)low, h = (Bytes16)high;
    return __builtin_shufflevector(l, h, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
}

// The even and the odd bytes of a then b; the low and the high halves of
// a and b interleaved.
inline Bytes16 evenBytes(Bytes16 a, Bytes16 b) {
    return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
}
inline Bytes16 oddBytes(Bytes16 a, Bytes16 b) {
    return __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
}
inline Bytes16 zipLow(Bytes16 a, Bytes16 b) {
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline Bytes16 zipHigh(Bytes16 a, Bytes16 b) {
    return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15,
                                   31);
}

// Sixteen pixels of red, green and blue bytes, 48 in all, split into a
// vector of each channel, and joined back. One stage interleaves the
// bytes of the six eight-byte halves h0..h5 as (h0 h3) (h1 h4) (h2 h5);
// four stages take byte 3k + c to place k of channel c.
struct Channels16 {
    Bytes16 of[3];
};

inline Channels16 interleaveHalves(const Channels16& x) {
    Channels16 y;
    y.of[0] = __builtin_shufflevector(x.of[0], x.of[1], 0, 24, 1, 25, 2, 26, 3, 27, 4, 28, 5, 29, 6,
                                      30, 7, 31);
    y.of[1] = __builtin_shufflevector(x.of[0], x.of[2], 8, 16, 9, 17, 10, 18, 11, 19, 12, 20, 13,
                                      21, 14, 22, 15, 23);
    y.of[2] = __builtin_shufflevector(x.of[1], x.of[2], 0, 24, 1, 25, 2, 26, 3, 27, 4, 28, 5, 29, 6,
                                      30, 7, 31);
    return y;
}

// The inverse of a stage: the even bytes of each vector back to h0..h2,
// the odd to h3..h5.
inline Channels16 deinterleaveHalves(const Channels16& y) {
    const Bytes16 evens01 = evenBytes(y.of[0], y.of[1]), odds01 = oddBytes(y.of[0], y.of[1]);
    const Bytes16 evens2 = evenBytes(y.of[2], y.of[2]), odds2 = oddBytes(y.of[2], y.of[2]);
    Channels16 x;
    x.of[0] = evens01;
    x.of[1] = __builtin_shufflevector(evens2, odds01, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20,
                                      21, 22, 23);
    x.of[2] = __builtin_shufflevector(odds01, odds2, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                      20, 21, 22, 23);
    return x;
}

inline Channels16 splitChannels(const unsigned char* bytes) {
    Channels16 x;
    for (int k = 0; k < 3; ++k) x.of[k] = loadBytes16(bytes + 16 * k);
    for (int stage = 0; stage < 4; ++stage) x = interleaveHalves(x);
    return x;
}

inline void joinChannels(Channels16 x, unsigned char* bytes) {
    for (int stage = 0; stage < 4; ++stage) x = deinterleaveHalves(x);
    for (int k = 0; k < 3; ++k) storeBytes16(x.of[k], bytes + 16 * k);
}

// Sixteen pixels of four bytes (alpha last), 64 in all: two stages of
// taking even and odd bytes apart split them by channel; zipping joins.
inline Channels16 splitChannels4(const unsigned char* bytes, Bytes16& alpha) {
    Bytes16 v[4];
    for (int k = 0; k < 4; ++k) v[k] = loadBytes16(bytes + 16 * k);
    // Red and blue, green and alpha, alternating; then apart.
    const Bytes16 redBlue[2] = {evenBytes(v[0], v[1]), evenBytes(v[2], v[3])};
    const Bytes16 greenAlpha[2] = {oddBytes(v[0], v[1]), oddBytes(v[2], v[3])};
    alpha = oddBytes(greenAlpha[0], greenAlpha[1]);
    return {{evenBytes(redBlue[0], redBlue[1]), evenBytes(greenAlpha[0], greenAlpha[1]),
             oddBytes(redBlue[0], redBlue[1])}};
}

inline void joinChannels4(const Channels16& x, Bytes16 alpha, unsigned char* bytes) {
    const Bytes16 redBlue[2] = {zipLow(x.of[0], x.of[2]), zipHigh(x.of[0], x.of[2])};
    const Bytes16 greenAlpha[2] = {zipLow(x.of[1], alpha), zipHigh(x.of[1], alpha)};
    for (int h = 0; h < 2; ++h) {
        storeBytes16(zipLow(redBlue[h], greenAlpha[h]), bytes + 32 * h);
        storeBytes16(zipHigh(redBlue[h], greenAlpha[h]), bytes + 32 * h + 16);
    }
}

// Eight pixels of three 16-bit samples, most significant byte first, 48
// bytes in all, split into a vector of each channel's samples and joined
// back: the stages of splitChannels on halves of four samples, three of
// which take sample 3k + c to place k of channel c.
struct WideChannels {
    Samples8 of[3];
};

// Samples loaded from bytes most significant first, or the reverse: their
// bytes swapped where a lane's low byte comes first.
inline Samples8 swapSampleBytes(Samples8 v) {
    if constexpr (std::endian::native == std::endian::big) return v;
    return (v << 8) | (v >> 8);
}

inline WideChannels interleaveWideHalves(const WideChannels& x) {
    WideChannels y;
    y.of[0] = __builtin_shufflevector(x.of[0], x.of[1], 0, 12, 1, 13, 2, 14, 3, 15);
    y.of[1] = __builtin_shufflevector(x.of[0], x.of[2], 4, 8, 5, 9, 6, 10, 7, 11);
    y.of[2] = __builtin_shufflevector(x.of[1], x.of[2], 0, 12, 1, 13, 2, 14, 3, 15);
    return y;
}

inline WideChannels deinterleaveWideHalves(const WideChannels& y) {
    const Samples8 evens01 = __builtin_shufflevector(y.of[0], y.of[1], 0, 2, 4, 6, 8, 10, 12, 14);
    const Samples8 odds01 = __builtin_shufflevector(y.of[0], y.of[1], 1, 3, 5, 7, 9, 11, 13, 15);
    const Samples8 evens2 = __builtin_shufflevector(y.of[2], y.of[2], 0, 2, 4, 6, 8, 10, 12, 14);
    const Samples8 odds2 = __builtin_shufflevector(y.of[2], y.of[2], 1, 3, 5, 7, 9, 11, 13, 15);
    WideChannels x;
    x.of[0] = evens01;
    x.of[1] = __builtin_shufflevector(evens2, odds01, 0, 1, 2, 3, 8, 9, 10, 11);
    x.of[2] = __builtin_shufflevector(odds01, odds2, 4, 5, 6, 7, 8, 9, 10, 11);
    return x;
}

inline WideChannels splitWideChannels(const unsigned char* bytes) {
    WideChannels x;
    for (int k = 0; k < 3; ++k) {
        x.of[k] = swapSampleBytes((Samples8)loadBytes16(bytes + 16 * k));
    }
    for (int stage = 0; stage < 3; ++stage) x = interleaveWideHalves(x);
    return x;
}

inline void joinWideChannels(WideChannels x, unsigned char* bytes) {
    for (int stage = 0; stage < 3; ++stage) x = deinterleaveWideHalves(x);
    for (int k = 0; k < 3; ++k) storeBytes16((Bytes16)swapSampleBytes(x.of[k]), bytes + 16 * k);
}

// The least of eight samples, as leastLane finds it.
inline std::uint16_t leastSample(Samples8 v) {
    const Samples8 z{};
    v = leastOf(v, __builtin_shufflevector(v, z, 4, 5, 6, 7, 8, 8, 8, 8));
    v = leastOf(v, __builtin_shufflevector(v, z, 2, 3, 4, 5, 6, 7, 8, 8));
    v = leastOf(v, __builtin_shufflevector(v, z, 1, 2, 3, 4, 5, 6, 7, 8));
    return v[0];
}
inline std::uint16_t greatestSample(Samples8 v) {
    return static_cast<std::uint16_t>(0xFFFF - leastSample(~v));
}

// The low and high four samples widened to 32 bits, as lowShorts widens.
inline Words4 lowWords(Samples8 v) {
    if constexpr (std::endian::native == std::endian::little) {
        return (Words4)__builtin_shufflevector(v, Samples8{}, 0, 8, 1, 9, 2, 10, 3, 11);
    }
    return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), Words4);
}
inline Words4 highWords(Samples8 v) {
    if constexpr (std::endian::native == std::endian::little) {
        return (Words4)__builtin_shufflevector(v, Samples8{}, 4, 12, 5, 13, 6, 14, 7, 15);
    }
    return __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), Words4);
}

// The gaps |a - b| of 16-bit samples, capped: SSE2 has no unsigned 16-bit
// least or greatest, but its saturating subtraction gives each in one or
// two instructions.
inline Samples8 sampleGaps(Samples8 a, Samples8 b) {
#if defined(__SSE2__)
    return (Samples8)_mm_or_si128(_mm_subs_epu16((__m128i)a, (__m128i)b),
                                  _mm_subs_epu16((__m128i)b, (__m128i)a));
#else
    return greatestOf(a, b) - leastOf(a, b);
#endif
}
inline Samples8 cappedSamples(Samples8 v, Samples8 cap) {
#if defined(__SSE2__)
    return v - (Samples8)_mm_subs_epu16((__m128i)v, (__m128i)cap);
#else
    return leastOf(v, cap);
#endif
}

// The squares of eight samples in 32 bits, the low four and the high four:
// SSE2 has no 32-bit multiplication, but its low and high 16-bit products,
// interleaved, are the squares in four instructions.
inline void squaresOfSamples(Samples8 v, Words4& low, Words4& high) {
#if defined(__SSE2__)
    const __m128i lows = _mm_mullo_epi16((__m128i)v, (__m128i)v);
    const __m128i highs = _mm_mulhi_epu16((__m128i)v, (__m128i)v);
    low = (Words4)_mm_unpacklo_epi16(lows, highs);
    high = (Words4)_mm_unpackhi_epi16(lows, highs);
#else
    const Words4 l = lowWords(v), h = highWords(v);
    low = l * l;
    high = h * h;
#endif
}

// Two comparisons' masks of 32-bit lanes as one of 16-bit lanes (a lane
// of a mask is all ones or none, so either half of it will do).
inline Samples8 masksOfWords(Words4 low, Words4 high) {
    return __builtin_shufflevector((Samples8)low, (Samples8)high, 0, 2, 4, 6, 8, 10, 12, 14);
}

// Sums of bytes or of 16-bit samples held at their largest, and their
// differences held at 0; and the greater of two 16-bit samples: one
// instruction on SSE2 and on NEON each, where the portable forms would take
// several.
template <typename Vector>
inline Vector saturatedSum(Vector a, Vector b) {
    constexpr bool bytes = sizeof(a[0]) == 1;
#if defined(__SSE2__)
    if constexpr (bytes) return (Vector)_mm_adds_epu8((__m128i)a, (__m128i)b);
    return (Vector)_mm_adds_epu16((__m128i)a, (__m128i)b);
#elif defined(__aarch64__)
    if constexpr (bytes) return (Vector)vqaddq_u8((uint8x16_t)a, (uint8x16_t)b);
    return (Vector)vqaddq_u16((uint16x8_t)a, (uint16x8_t)b);
#else
    const Vector sum = a + b;
    return sum | (Vector)(sum < a);
#endif
}
template <typename Vector>
inline Vector saturatedDifference(Vector a, Vector b) {
    constexpr bool bytes = sizeof(a[0]) == 1;
#if defined(__SSE2__)
    if constexpr (bytes) return (Vector)_mm_subs_epu8((__m128i)a, (__m128i)b);
    return (Vector)_mm_subs_epu16((__m128i)a, (__m128i)b);
#elif defined(__aarch64__)
    if constexpr (bytes) return (Vector)vqsubq_u8((uint8x16_t)a, (uint8x16_t)b);
    return (Vector)vqsubq_u16((uint16x8_t)a, (uint16x8_t)b);
#else
    return greatestOf(a, b) - b;
#endif
}
inline Samples8 greatestSamples(Samples8 a, Samples8 b) {
#if defined(__SSE2__)
    return saturatedDifference(a, b) + b;
#else
    return greatestOf(a, b);
#endif
}

// Bit k set where lane k of a mask of 16-bit lanes is, as laneBits does
// for bytes.
inline std::uint32_t sampleLaneBits(Samples8 mask) {
#if defined(__SSE2__)
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16((__m128i)mask, _mm_setzero_si128())));
#elif defined(__aarch64__)
    const Samples8 weights{1, 2, 4, 8, 16, 32, 64, 128};
    return vaddvq_u16(vandq_u16((uint16x8_t)mask, (uint16x8_t)weights));
#else
    std::uint32_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= std::uint32_t{mask[k] != 0} << k;
    return bits;
#endif
}

// The squares of the eight signed 16-bit lanes of d, each pair of
// neighbours summed into a 32-bit lane: one instruction on SSE2, three on
// NEON. Read as unsigned, the sums are exact below 2^32.
inline Words4 squaresInPairs(Shorts8 d) {
#if defined(__SSE2__)
    return (Words4)_mm_madd_epi16((__m128i)d, (__m128i)d);
#elif defined(__aarch64__)
    const int16x8_t v = (int16x8_t)d;
    return (Words4)vpaddq_s32(vmull_s16(vget_low_s16(v), vget_low_s16(v)), vmull_high_s16(v, v));
#else
    const auto even =
        (Words4) __builtin_convertvector(__builtin_shufflevector(d, d, 0, 2, 4, 6), Ints4);
    const auto odd =
        (Words4) __builtin_convertvector(__builtin_shufflevector(d, d, 1, 3, 5, 7), Ints4);
    return even * even + odd * odd;
#endif
}

// blendBytes where the processor blends by a mask of bytes in one
// instruction (SSE4.1's; NEON's bit select is what blendBytes becomes).
KAVREL_TARGET_SHUFFLES inline Bytes16 blendBytesAtOnce(Bytes16 mask, Bytes16 a, Bytes16 b) {
#if defined(__SSE2__)
    return (Bytes16)_mm_blendv_epi8((__m128i)b, (__m128i)a, (__m128i)mask);
#else
    return blendBytes(mask, a, b);
#endif
}

// Below this limit each gap is capped at 15 or less (one more than the
// limit's root), whose square the table of byteSquaresOf holds; sums of
// three saturate at 255, beyond every such limit.
constexpr std::int64_t byteSquaresCeiling = 15 * 15;
static_assert(byteSquaresCeiling - 1 < 255);

// Byte k of table at index[k] (0 to 15), or 0 where index[k] is 128 or
// more: a byte shuffle, SSSE3's (which SSE2 lacks, so that callers are
// compiled for it and chosen at the shuffles level) or NEON's.
KAVREL_TARGET_SHUFFLES inline Bytes16 shuffleBytes(Bytes16 table, Bytes16 index) {
#if defined(__SSE2__)
    return (Bytes16)_mm_shuffle_epi8((__m128i)table, (__m128i)index);
#elif defined(__aarch64__)
    return (Bytes16)vqtbl1q_u8((uint8x16_t)table, (uint8x16_t)index);
#else
    Bytes16 looked{};
    for (int k = 0; k < 16; ++k) looked[k] = index[k] < 16 ? table[index[k]] : 0;
    return looked;
#endif
}

// The squares of 0 to 15, a byte each: the table a byte shuffle squares
// capped gaps by, here and, in both halves, in the AVX2 near way.
inline constexpr Bytes16 gapSquares{0,  1,  4,   9,   16,  25,  36,  49,
                                    64, 81, 100, 121, 144, 169, 196, 225};

// The squares of sixteen gaps of 0 to 15, each in its byte.
KAVREL_TARGET_SHUFFLES inline Bytes16 byteSquaresOf(Bytes16 gap) {
    return shuffleBytes(gapSquares, gap);
}

// Bit k set where lane k of two masks of 32-bit lanes, the low four and
// the high four, is: packed down to bytes on SSE2.
inline std::uint32_t wordLaneBits(Ints4 low, Ints4 high) {
#if defined(__SSE2__)
    return static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_packs_epi32((__m128i)low, (__m128i)high), _mm_setzero_si128())));
#else
    return sampleLaneBits(masksOfWords((Words4)low, (Words4)high));
#endif
}
