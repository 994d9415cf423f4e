// The soft blend of a row whose pairs are found, with AVX2, for rows of 8-bit
// samples and of up to 16: eight pixels a step, their pairs' colours
// gathered by the indices that finding left in the output.

#include <algorithm>

#include "kavrel/simd_level.h"
#include "match_strategies.h"

#if KAVREL_HAS_AVX2_PATHS
#include "match_avx2.h"

namespace {

KAVREL_TARGET_AVX2 inline Channels gathered(const Pixel* colors, __m256i offsets) {
    const auto* samples = reinterpret_cast<const int*>(&colors->red);
    return {_mm256_i32gather_epi32(samples, offsets, 4),
            _mm256_i32gather_epi32(samples + 1, offsets, 4),
            _mm256_i32gather_epi32(samples + 2, offsets, 4)};
}

// Eight pixels of samples of up to 16 bits blended as softPixel blends them:
// their squared distances pass 32 bits, so they are summed in double
// precision, exactly (each square is below 2^32), as softPixel converts its
// 64-bit sum.
KAVREL_TARGET_AVX2 Channels wideBlend(const SoftConstants& k, __m256d fullLimit, const Channels& p,
                                      const Channels& kept, const Channels& olds,
                                      const Channels& news) {
    const Channels moved{movedSamples(p.red, olds.red, news.red),
                         movedSamples(p.green, olds.green, news.green),
                         movedSamples(p.blue, olds.blue, news.blue)};
    __m256d weights[2];
    softWeights(k, fullLimit, p, olds, weights);
    return blendInDoubles(k, moved, kept, weights);
}

// The row's steps of eight pixels, their pair indices in out, blended into
// out: of 8-bit samples (with the single-precision estimate, where the rule
// takes one) or of up to 16 bits (wide). A step with a larger sample ends
// them, for the caller to go on pixel by pixel.
template <bool wide>
KAVREL_TARGET_AVX2 std::int32_t blendSteps(const MatchRule& rule, const Pixel* in, Pixel* out,
                                           std::int32_t width) {
    const SoftConstants constants = softConstants(rule);
    const __m256d fullLimit = _mm256_set1_pd(static_cast<double>(rule.soft.fullLimit));
    const Channels painted = broadcast(rule.unmatched.color);
    const __m256i tooLarge = _mm256_set1_epi32(wide ? ~0xFFFF : ~0xFF);
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256i three = _mm256_set1_epi32(3);
    const auto* src = reinterpret_cast<const __m256i*>(&in->red);
    const auto* found = reinterpret_cast<const __m256i*>(&out->red);
    std::int32_t column = 0;
    for (; column + lanes <= width; column += lanes, src += 3, found += 3) {
        __m256i a = _mm256_loadu_si256(src);
        __m256i b = _mm256_loadu_si256(src + 1);
        __m256i c = _mm256_loadu_si256(src + 2);
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), c), tooLarge)) break;
        // Each pixel's pair index is its red sample, -1 for none.
        __m256i pair = channelsOf(_mm256_loadu_si256(found), _mm256_loadu_si256(found + 1),
                                  _mm256_loadu_si256(found + 2))
                           .red;
        const __m256i unmatched = _mm256_cmpeq_epi32(pair, none);
        const __m256i matched = _mm256_xor_si256(unmatched, none);
        auto* dst = reinterpret_cast<__m256i*>(&out[column].red);
        if (_mm256_testz_si256(matched, matched)) {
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
        // A step whose matched pixels share one pair, as a region of a
        // photograph mostly does, takes its colours once; a mixed one
        // gathers them (the least lane is the least pair, none being the
        // greatest).
        const std::uint32_t first = leastLane(pair);
        const bool onePair =
            _mm256_movemask_epi8(_mm256_or_si256(
                _mm256_cmpeq_epi32(pair, _mm256_set1_epi32(static_cast<int>(first))), unmatched)) ==
            -1;
        Channels olds, news;
        if (onePair) {
            olds = broadcast(rule.oldColors[first]);
            news = broadcast(rule.newColors[first]);
        } else {
            const __m256i offsets = _mm256_mullo_epi32(_mm256_and_si256(pair, matched), three);
            olds = gathered(rule.oldColors, offsets);
            news = gathered(rule.newColors, offsets);
        }
        Channels blended;
        if constexpr (wide) {
            blended = wideBlend(constants, fullLimit, p, kept, olds, news);
        } else {
            blended = softBlend(constants, p, kept, olds, news,
                                squaredDistances(packed(p), packed(olds)), matched);
        }
        storeChannels(select(kept, blended, matched), dst);
    }
    return column;
}

bool samplesWithin(const Pixel* colors, std::int32_t count, std::uint32_t largest) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (std::max({colors[i].red, colors[i].green, colors[i].blue}) > largest) return false;
    }
    return true;
}

}  // namespace

std::int32_t blendSoftlyAvx2(const MatchRule& rule, const Pixel* in, Pixel* out,
                             std::int32_t width) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2 || !rule.fastWaysServe()) return 0;
    std::int32_t done = 0;
    if (samplesWithin(rule.oldColors, rule.pairCount, 255)) {
        done = blendSteps<false>(rule, in, out, width);
        if (done == width || rule.soft.maxval <= 255) return done;
    }
    // Deeper samples, from the first step of them on: the pairs' colours and
    // the blend's results within 16 bits, so that moves and gaps fit 32-bit
    // lanes.
    if (!samplesWithin(rule.oldColors, rule.pairCount, 0xFFFF) ||
        !samplesWithin(rule.newColors, rule.pairCount, 0xFFFF) || rule.soft.maxval > 0xFFFF) {
        return done;
    }
    return done + blendSteps<true>(rule, in + done, out + done, width - done);
}

#else

std::int32_t blendSoftlyAvx2(const MatchRule&, const Pixel*, Pixel*, std::int32_t) { return 0; }

#endif
