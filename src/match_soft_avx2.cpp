// The soft blend of a row whose pairs are found, with AVX2, for old colours
// and rows of 8-bit samples: eight pixels a step, their pairs' colours
// gathered by the indices that finding left in the output.

#include "kavrel/simd_level.h"
#include "match_strategies.h"

#if KAVREL_HAS_AVX2_PATHS
#include "match_avx2.h"

namespace {

// Offsets count 32-bit samples, not Pixels, so a pair's index must come in multiplied by 3: pair 5
// gives offset 15, where its red lies, with green and blue one and two samples on.
KAVREL_TARGET_AVX2 inline Channels gathered(const Pixel* colors, __m256i offsets) {
    const auto* samples = reinterpret_cast<const int*>(&colors->red);
    return {_mm256_i32gather_epi32(samples, offsets, 4),
            _mm256_i32gather_epi32(samples + 1, offsets, 4),
            _mm256_i32gather_epi32(samples + 2, offsets, 4)};
}

// Returns how many pixels from the row's start are finished; recolorSoftly goes on from there. out
// is read as well as written: until a step stores its colours, its pixels still hold the pair
// indices.
KAVREL_TARGET_AVX2 std::int32_t blendSteps(const MatchRule& rule, const Pixel* in, Pixel* out,
                                           std::int32_t width) {
    const SoftConstants constants = softConstants(rule);
    const Channels painted = broadcast(rule.unmatched.color);
    const __m256i above255 = _mm256_set1_epi32(~0xFF);
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256i three = _mm256_set1_epi32(3);
    const auto* src = reinterpret_cast<const __m256i*>(&in->red);
    const auto* found = reinterpret_cast<const __m256i*>(&out->red);
    std::int32_t column = 0;
    for (; column + lanes <= width; column += lanes, src += 3, found += 3) {
        __m256i a = _mm256_loadu_si256(src);
        __m256i b = _mm256_loadu_si256(src + 1);
        __m256i c = _mm256_loadu_si256(src + 2);
        // A sample over 255 ends the loop rather than skipping the step, since the result can only
        // describe an unbroken run from the start. The indices from here on are left intact for
        // the caller.
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), c), above255)) break;
        // Each pixel's pair index is its red sample, -1 for none.
        __m256i pair = channelsOf(_mm256_loadu_si256(found), _mm256_loadu_si256(found + 1),
                                  _mm256_loadu_si256(found + 2))
                           .red;
        __m256i matched = _mm256_xor_si256(_mm256_cmpeq_epi32(pair, none), none);
        // With no pair in the whole step nothing is gathered, but out must still be written, or
        // the -1 markers would stay as colours.
        if (_mm256_testz_si256(matched, matched)) {
            auto* dst = reinterpret_cast<__m256i*>(&out[column].red);
            if (rule.unmatched.paint) {
                storeChannels(painted, dst);
            } else {
                _mm256_storeu_si256(dst, a);
                _mm256_storeu_si256(dst + 1, b);
                _mm256_storeu_si256(dst + 2, c);
            }
            continue;
        }
        Channels p = channelsOf(a, b, c);
        const Channels& kept = rule.unmatched.paint ? painted : p;
        // The mask turns -1 into index 0, so unmatched lanes read a real pair instead of offset
        // -3. Pair 0 exists because some lane matched; what those lanes gather is dropped by the
        // select below.
        __m256i offsets = _mm256_mullo_epi32(_mm256_and_si256(pair, matched), three);
        Channels olds = gathered(rule.oldColors, offsets);
        Channels news = gathered(rule.newColors, offsets);
        storeChannels(select(kept,
                             softBlend(constants, p, kept, olds, news,
                                       squaredDistances(packed(p), packed(olds)), matched),
                             matched),
                      reinterpret_cast<__m256i*>(&out[column].red));
    }
    return column;
}

}  // namespace

std::int32_t blendSoftlyAvx2(const MatchRule& rule, const Pixel* in, Pixel* out,
                             std::int32_t width) {
    // 0 leaves the whole row to the caller's loop.
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2) return 0;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        // The OR exceeds 255 exactly when one of the three samples does.
        if ((rule.oldColors[i].red | rule.oldColors[i].green | rule.oldColors[i].blue) > 255) {
            return 0;
        }
    }
    return blendSteps(rule, in, out, width);
}

#else

std::int32_t blendSoftlyAvx2(const MatchRule&, const Pixel*, Pixel*, std::int32_t) { return 0; }

#endif
