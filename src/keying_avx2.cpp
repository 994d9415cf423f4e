// The keyed bytes of eight pixels a step, with AVX2: each pixel's bytes
// spread to a word, its pair's code from the finding's bytes, and the
// code's words of KeyWords applied. A step whose pixels share a code (most
// steps: a backdrop, or colours no pair reaches) takes its words once; a
// mixed step gathers them.

#include <bit>

#include "kavrel/simd_level.h"
#include "keying.h"

#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>

namespace {

// The words are written red first, as the output's bytes.
static_assert(std::endian::native == std::endian::little, "AVX2 processors are little-endian");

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

}  // namespace

KAVREL_TARGET_AVX2 std::size_t keyBytesAvx2Steps(const KeyWords& words, bool soft,
                                                 std::uint32_t maxval, const unsigned char* in,
                                                 int inPixelBytes, const unsigned char* found,
                                                 unsigned char* out, std::size_t from,
                                                 std::size_t count) {
    // A step loads 32 bytes at its first pixel: the last step ends 8 bytes
    // early in rows of three (32 of 8 pixels' 24), so it must leave 3 pixels.
    const std::size_t lastStart = count >= 11 ? count - 11 : 0;
    const __m256i noPair = _mm256_set1_epi32(maxColorPairs);
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256i alphaOnly = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(maxval << 24));
    const __m256i painted = _mm256_set1_epi32(static_cast<int>(words.painted));
    const auto* kept = reinterpret_cast<const int*>(words.kept);
    const auto* set = reinterpret_cast<const int*>(words.set);
    std::size_t i = from;
    for (; i <= lastStart && count >= 11; i += 8) {
        const __m256i finding = wordsOfThreeBytes(found + 3 * i);
        // (pair, 0, 0), or (0, 1, 0) for no pair.
        const __m256i none =
            _mm256_cmpgt_epi32(_mm256_srli_epi32(finding, 8), _mm256_setzero_si256());
        const __m256i code = _mm256_blendv_epi8(_mm256_and_si256(finding, lowByte), noPair, none);
        const __m256i first = _mm256_permutevar8x32_epi32(code, _mm256_setzero_si256());
        const bool shared = _mm256_movemask_epi8(_mm256_cmpeq_epi32(code, first)) == -1;
        const int firstCode = _mm256_cvtsi256_si32(code);
        if (soft && !(shared && firstCode == maxColorPairs)) break;
        __m256i pixel, unmatched;
        if (inPixelBytes == 4) {
            pixel = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
            unmatched =
                words.paint ? _mm256_or_si256(painted, _mm256_and_si256(pixel, alphaOnly)) : pixel;
        } else {
            pixel = wordsOfThreeBytes(in + 3 * i);
            unmatched = _mm256_or_si256(words.paint ? painted : pixel, opaque);
        }
        const __m256i keptWords =
            shared ? _mm256_set1_epi32(kept[firstCode]) : _mm256_i32gather_epi32(kept, code, 4);
        const __m256i setWords =
            shared ? _mm256_set1_epi32(set[firstCode]) : _mm256_i32gather_epi32(set, code, 4);
        const __m256i word = _mm256_or_si256(_mm256_and_si256(unmatched, keptWords), setWords);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), word);
    }
    return i;
}

std::size_t keyBytesAvx2(const KeyWords& words, bool soft, std::uint32_t maxval,
                         const unsigned char* in, int inPixelBytes, const unsigned char* found,
                         unsigned char* out, std::size_t from, std::size_t count) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2) return from;
    return keyBytesAvx2Steps(words, soft, maxval, in, inPixelBytes, found, out, from, count);
}

#else

std::size_t keyBytesAvx2(const KeyWords&, bool, std::uint32_t, const unsigned char*, int,
                         const unsigned char*, unsigned char*, std::size_t from, std::size_t) {
    return from;
}

#endif
