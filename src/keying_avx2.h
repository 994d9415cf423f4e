#pragma once

// A soft step of keying, eight pixels whose pairs are known, shared by the
// rows of Pixels (keying_avx2.cpp) and of bytes
// (soft_bytes.cpp). Included only by files built with the AVX2
// paths.

#include <immintrin.h>

#include "kavrel/simd_level.h"
#include "match_avx2.h"

namespace {

// A soft step of 8-bit samples estimated in single precision, as softBlend
// estimates colours, alpha too: false where the rule takes no estimate or a
// taken lane lies within the margin of a rounding boundary, for the caller
// to blend in double precision. The estimate's margin holds for alpha as
// for colours: its two sides are samples of up to 255.
KAVREL_TARGET_AVX2 inline bool softStep(const SoftConstants& k, bool remainderNone, bool colorsKept,
                                        const Channels& p, const Channels& kept,
                                        const Channels& olds, const Channels& moved,
                                        const Channels& within, __m256i pairAlpha,
                                        __m256i unmatchedAlpha, __m256i taken, Channels& color,
                                        __m256i& alpha) {
    if (!k.estimate) return false;
    const __m256i squared = squaredDistances(packed(p), packed(olds));
    const __m256 weight = estimatedWeight(k, squared);
    __m256 near = _mm256_setzero_ps();
    color = colorsKept      ? kept
            : remainderNone ? within
                            : Channels{blendEstimate(k, weight, moved.red, kept.red, near),
                                       blendEstimate(k, weight, moved.green, kept.green, near),
                                       blendEstimate(k, weight, moved.blue, kept.blue, near)};
    alpha = blendEstimate(k, weight, pairAlpha, unmatchedAlpha, near);
    return _mm256_testz_ps(near, _mm256_castsi256_ps(taken)) != 0;
}

// The colours and alpha of eight pixels keyed softly: of the lanes in
// matched (those of colored have a pair of a colour, the others a pair of
// none) by their pairs' old and new colours; the others are what they are
// unmatched, kept, at unmatchedAlpha. As keyPixels computes them: estimated
// in single precision where the rule allows, else in double precision.
// Inlined, as its results would otherwise pass through memory.
[[gnu::always_inline]] KAVREL_TARGET_AVX2 inline void keyedSoftStep(
    const SoftConstants& k, __m256d fullLimit, bool remainderNone, const Channels& p,
    const Channels& kept, const Channels& olds, const Channels& news, __m256i matched,
    __m256i colored, __m256i pairAlpha, __m256i unmatchedAlpha, __m256i top, Channels& color,
    __m256i& alpha) {
    const __m256i zero = _mm256_setzero_si256();
    const Channels moved{movedSamples(p.red, olds.red, news.red),
                         movedSamples(p.green, olds.green, news.green),
                         movedSamples(p.blue, olds.blue, news.blue)};
    const Channels within{_mm256_min_epi32(_mm256_max_epi32(moved.red, zero), top),
                          _mm256_min_epi32(_mm256_max_epi32(moved.green, zero), top),
                          _mm256_min_epi32(_mm256_max_epi32(moved.blue, zero), top)};
    // Where every pair here is of none, as when a backdrop is keyed, the
    // colours are kept: only alpha fades.
    const bool colorsKept = _mm256_testz_si256(colored, colored);
    if (!softStep(k, remainderNone, colorsKept, p, kept, olds, moved, within, pairAlpha,
                  unmatchedAlpha, matched, color, alpha)) {
        __m256d weights[2];
        softWeights(k, fullLimit, p, olds, weights);
        color = colorsKept      ? kept
                : remainderNone ? within
                                : blendInDoubles(k, moved, kept, weights);
        __m128i halves[2];
        for (int h = 0; h < 2; ++h) {
            halves[h] =
                blendHalf(weights[h], _mm256_sub_pd(k.one, weights[h]), halfOf(h, pairAlpha),
                          halfOf(h, unmatchedAlpha), k.half, halfOf(0, top));
        }
        alpha = _mm256_set_m128i(halves[1], halves[0]);
    }
    color = select(kept, color, colored);
    alpha = select(unmatchedAlpha, alpha, matched);
}

}  // namespace
