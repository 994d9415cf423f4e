#pragma once

// Pieces of the AVX2 paths for 8-bit samples that measure eight pixels a
// step: pixels regrouped by channel, squared distances in 32-bit lanes, and
// the soft blend. Included only by files built with the AVX2 paths.

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "kavrel/simd_level.h"
#include "match_strategies.h"
#include "pixel_box.h"
#include "soft_steps.h"

namespace {

constexpr int lanes = 8;

// For each byte of lane bits, the lanes whose bits are set, in order, one
// byte each: bits 0b10110 give lanes 1, 2, 4.
struct SetLanes {
    std::uint64_t of[256];
};

constexpr SetLanes makeSetLanes() {
    SetLanes set{};
    for (std::uint32_t bits = 0; bits < 256; ++bits) {
        int count = 0;
        for (std::uint64_t lane = 0; lane < lanes; ++lane) {
            if (bits >> lane & 1) set.of[bits] |= lane << (8 * count++);
        }
    }
    return set;
}

inline constexpr SetLanes setLanes = makeSetLanes();

// Appends start + k to list, at count, for each lane k set in bits, in
// order; returns the new count. Eight entries are written, so list has
// room for eight more than it will hold. No branch: which lanes are set is
// what no history foretells.
KAVREL_TARGET_AVX2 inline std::int32_t appendSetLanes(std::int32_t* list, std::int32_t count,
                                                      std::int32_t start, std::uint32_t bits) {
    const __m256i order = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&setLanes.of[bits & 0xFF])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(list + count),
                        _mm256_add_epi32(order, _mm256_set1_epi32(start)));
    return count + std::popcount(bits & 0xFF);
}

// The three vectors of eight pixels' samples, a row's order, regrouped so
// that lane i of each holds one pixel's red, green or blue: pixel
// pixelOfLane[i].
constexpr int pixelOfLane[lanes] = {0, 3, 6, 1, 4, 7, 2, 5};

struct Channels {
    __m256i red, green, blue;
};

KAVREL_TARGET_AVX2 inline Channels channelsOf(__m256i a, __m256i b, __m256i c) {
    // Red is at samples 0, 3, ..., 21: lanes 0, 3, 6 of a, 1, 4, 7 of b and
    // 2, 5 of c. Green and blue are found alike, one and two lanes on, and
    // turned back into red's order.
    __m256i red = _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x92), c, 0x24);
    __m256i green = _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x24), c, 0x49);
    __m256i blue = _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x49), c, 0x92);
    green = _mm256_permutevar8x32_epi32(green, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0));
    blue = _mm256_permutevar8x32_epi32(blue, _mm256_setr_epi32(2, 3, 4, 5, 6, 7, 0, 1));
    return {red, green, blue};
}

// The inverse: three channel vectors in pixelOfLane's order stored as eight
// pixels in a row's order.
KAVREL_TARGET_AVX2 inline void storeChannels(const Channels& x, __m256i* dst) {
    __m256i green = _mm256_permutevar8x32_epi32(x.green, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6));
    __m256i blue = _mm256_permutevar8x32_epi32(x.blue, _mm256_setr_epi32(6, 7, 0, 1, 2, 3, 4, 5));
    _mm256_storeu_si256(dst,
                        _mm256_blend_epi32(_mm256_blend_epi32(x.red, green, 0x92), blue, 0x24));
    _mm256_storeu_si256(dst + 1,
                        _mm256_blend_epi32(_mm256_blend_epi32(x.red, green, 0x24), blue, 0x49));
    _mm256_storeu_si256(dst + 2,
                        _mm256_blend_epi32(_mm256_blend_epi32(x.red, green, 0x49), blue, 0x92));
}

// A colour's samples as squared distances take them: red and green packed
// in the 16-bit halves of each lane, so that one multiply-add squares and
// sums both.
struct Packed {
    __m256i redGreen, blue;
};

KAVREL_TARGET_AVX2 inline Packed packed(const Channels& x) {
    return {_mm256_or_si256(x.red, _mm256_slli_epi32(x.green, 16)), x.blue};
}

// Squared distances of 8-bit samples.
KAVREL_TARGET_AVX2 inline __m256i squaredDistances(const Packed& p, const Packed& o) {
    __m256i dRedGreen = _mm256_sub_epi16(p.redGreen, o.redGreen);
    __m256i dBlue = _mm256_sub_epi16(p.blue, o.blue);
    return _mm256_add_epi32(_mm256_madd_epi16(dRedGreen, dRedGreen),
                            _mm256_madd_epi16(dBlue, dBlue));
}

// Squared distances of samples of up to 16 bits, each gap first capped at
// cap (at most 32767): exact where no gap reaches the cap.
KAVREL_TARGET_AVX2 inline __m256i cappedSquaredDistances(const Packed& p, const Packed& o,
                                                         __m256i cap) {
    __m256i dRedGreen = _mm256_min_epu16(_mm256_sub_epi16(_mm256_max_epu16(p.redGreen, o.redGreen),
                                                          _mm256_min_epu16(p.redGreen, o.redGreen)),
                                         cap);
    __m256i dBlue = _mm256_min_epu16(
        _mm256_sub_epi16(_mm256_max_epu16(p.blue, o.blue), _mm256_min_epu16(p.blue, o.blue)), cap);
    return _mm256_add_epi32(_mm256_madd_epi16(dRedGreen, dRedGreen),
                            _mm256_madd_epi16(dBlue, dBlue));
}

// A limit's compare is "below limit + 1", capped to fit 32 bits.
inline int belowLimit(std::int64_t limit) {
    return static_cast<int>(std::min(limit, beyondEveryDistance - 1) + 1);
}

struct SoftConstants {
    __m256d reach, width, one, half;
    __m256i fullLimitPlusOne, maxval;
    // The blend estimated in single precision first (see softBlend).
    bool estimate;
    __m256 reachFloat, inverseWidth, oneFloat, halfLessMargin;
    __m256i magnitude;  // a float's bits but its sign
};

// A sample moved by a pair's change, not kept within 0 to maxval: the blend
// that follows is, as a pixel beside the edge of the cube would otherwise
// lose most of its move before it is weighed.
KAVREL_TARGET_AVX2 inline __m256i movedSamples(__m256i sample, __m256i oldSample,
                                               __m256i newSample) {
    return _mm256_sub_epi32(_mm256_add_epi32(sample, newSample), oldSample);
}

KAVREL_TARGET_AVX2 inline __m128i halfOf(int h, __m256i v) {
    return h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
}

KAVREL_TARGET_AVX2 inline __m128i blendHalf(__m256d weight, __m256d rest, __m128i moved,
                                            __m128i kept, __m256d half, __m128i maxval) {
    __m256d product = _mm256_mul_pd(weight, _mm256_cvtepi32_pd(moved));
    __m256d other = _mm256_mul_pd(rest, _mm256_cvtepi32_pd(kept));
    __m256d rounded = _mm256_floor_pd(_mm256_add_pd(_mm256_add_pd(product, other), half));
    return _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(rounded), _mm_setzero_si128()), maxval);
}

// Eight pixels as a soft rule blends them with the pairs whose old and new
// colours are in olds and news, at the squared distances given, their moved
// samples in moved and whether each moves all the way in full: in double
// precision, four lanes at a time, the same operations in the same order as
// softPixel, so the same bytes. Lanes without a pair come out as garbage,
// for the caller to select away.
// moved and kept blended in double precision, four lanes at a time, lanes 0
// to 3 by weights[0] and lanes 4 to 7 by weights[1], as softPixel blends a
// pixel's samples.
KAVREL_TARGET_AVX2 inline Channels blendInDoubles(const SoftConstants& k, const Channels& moved,
                                                  const Channels& kept, const __m256d weights[2]) {
    const __m256i* movedChannels[3] = {&moved.red, &moved.green, &moved.blue};
    const __m256i* keptChannels[3] = {&kept.red, &kept.green, &kept.blue};
    __m128i halves[3][2];
    for (int h = 0; h < 2; ++h) {
        const __m256d rest = _mm256_sub_pd(k.one, weights[h]);
        for (int c = 0; c < 3; ++c) {
            halves[c][h] = blendHalf(weights[h], rest, halfOf(h, *movedChannels[c]),
                                     halfOf(h, *keptChannels[c]), k.half, halfOf(0, k.maxval));
        }
    }
    return {_mm256_set_m128i(halves[0][1], halves[0][0]),
            _mm256_set_m128i(halves[1][1], halves[1][0]),
            _mm256_set_m128i(halves[2][1], halves[2][0])};
}

KAVREL_TARGET_AVX2 inline Channels softBlendInDoubles(const SoftConstants& k, const Channels& moved,
                                                      const Channels& kept, __m256i squared,
                                                      __m256i full) {
    __m256d weights[2];
    for (int h = 0; h < 2; ++h) {
        __m256d distance = _mm256_sqrt_pd(_mm256_cvtepi32_pd(halfOf(h, squared)));
        __m256d weight = _mm256_div_pd(_mm256_sub_pd(k.reach, distance), k.width);
        weights[h] = _mm256_blendv_pd(weight, k.one,
                                      _mm256_castsi256_pd(_mm256_cvtepi32_epi64(halfOf(h, full))));
    }
    return blendInDoubles(k, moved, kept, weights);
}

// The soft rule's weights of eight pixels, lanes 0 to 3 and 4 to 7, as
// softWeight computes them: the squared distance summed exactly in double
// precision (each square is below 2^32), 1 within the full limit.
KAVREL_TARGET_AVX2 inline void softWeights(const SoftConstants& k, __m256d fullLimit,
                                           const Channels& p, const Channels& olds,
                                           __m256d weights[2]) {
    const __m256i gaps[3] = {_mm256_sub_epi32(p.red, olds.red),
                             _mm256_sub_epi32(p.green, olds.green),
                             _mm256_sub_epi32(p.blue, olds.blue)};
    for (int h = 0; h < 2; ++h) {
        __m256d squared = _mm256_setzero_pd();
        for (const __m256i& gap : gaps) {
            const __m256d g = _mm256_cvtepi32_pd(halfOf(h, gap));
            squared = _mm256_add_pd(squared, _mm256_mul_pd(g, g));
        }
        const __m256d full = _mm256_cmp_pd(squared, fullLimit, _CMP_LE_OQ);
        const __m256d weight =
            _mm256_div_pd(_mm256_sub_pd(k.reach, _mm256_sqrt_pd(squared)), k.width);
        weights[h] = _mm256_blendv_pd(weight, k.one, full);
    }
}

// The weights of eight pixels of 8-bit samples at the squared distances
// given, in single precision, at most 1: within the full limit, where the
// rule's weight is 1, the estimate is 1 or within the margin's weight
// error below it (whose products are whole within it, so never near a
// half); beyond it, where the rule's is below 1, the least is no farther
// from it than the estimate.
KAVREL_TARGET_AVX2 inline __m256 estimatedWeight(const SoftConstants& k, __m256i squared) {
    const __m256 distance = _mm256_sqrt_ps(_mm256_cvtepi32_ps(squared));
    return _mm256_min_ps(_mm256_mul_ps(_mm256_sub_ps(k.reachFloat, distance), k.inverseWidth),
                         k.oneFloat);
}

// One channel's blend in single precision, as kept + w (moved - kept), the
// same sum as w moved + (1 - w) kept, rounded to the nearest whole number;
// near gains the lanes whose sum lies within the margin of a half, where
// rounding half up might differ (both round alike elsewhere). The sum less
// its rounding is exact, as both are floats within one of each other.
KAVREL_TARGET_AVX2 inline __m256i blendEstimate(const SoftConstants& k, __m256 weight,
                                                __m256i moved, __m256i kept, __m256& near) {
    const __m256 sum =
        _mm256_add_ps(_mm256_cvtepi32_ps(kept),
                      _mm256_mul_ps(weight, _mm256_cvtepi32_ps(_mm256_sub_epi32(moved, kept))));
    const __m256i rounded = _mm256_cvtps_epi32(sum);
    const __m256 off = _mm256_sub_ps(sum, _mm256_cvtepi32_ps(rounded));
    near = _mm256_or_ps(near, _mm256_cmp_ps(_mm256_and_ps(off, _mm256_castsi256_ps(k.magnitude)),
                                            k.halfLessMargin, _CMP_GT_OQ));
    return _mm256_min_epi32(_mm256_max_epi32(rounded, _mm256_setzero_si256()), k.maxval);
}

// softBlendInDoubles' bytes, for the lanes in taken. Eight lanes are
// estimated in single precision at once; the estimate differs from the sum
// in double precision by less than the rule's margin, so where no taken
// lane's sum lies within the margin of a whole number, both round alike.
// Elsewhere, rarely, the step is blended in double precision.
KAVREL_TARGET_AVX2 inline Channels softBlend(const SoftConstants& k, const Channels& p,
                                             const Channels& kept, const Channels& olds,
                                             const Channels& news, __m256i squared, __m256i taken) {
    const Channels moved{movedSamples(p.red, olds.red, news.red),
                         movedSamples(p.green, olds.green, news.green),
                         movedSamples(p.blue, olds.blue, news.blue)};
    if (k.estimate) {
        const __m256 weight = estimatedWeight(k, squared);
        __m256 near = _mm256_setzero_ps();
        const Channels estimated{blendEstimate(k, weight, moved.red, kept.red, near),
                                 blendEstimate(k, weight, moved.green, kept.green, near),
                                 blendEstimate(k, weight, moved.blue, kept.blue, near)};
        if (_mm256_testz_ps(near, _mm256_castsi256_ps(taken))) return estimated;
    }
    return softBlendInDoubles(k, moved, kept, squared,
                              _mm256_cmpgt_epi32(k.fullLimitPlusOne, squared));
}

KAVREL_TARGET_AVX2 inline Channels broadcast(Pixel c) {
    return {_mm256_set1_epi32(static_cast<int>(c.red)),
            _mm256_set1_epi32(static_cast<int>(c.green)),
            _mm256_set1_epi32(static_cast<int>(c.blue))};
}

KAVREL_TARGET_AVX2 inline __m256i select(__m256i was, __m256i now, __m256i take) {
    return _mm256_blendv_epi8(was, now, take);
}

KAVREL_TARGET_AVX2 inline Channels select(const Channels& was, const Channels& now, __m256i take) {
    return {select(was.red, now.red, take), select(was.green, now.green, take),
            select(was.blue, now.blue, take)};
}

KAVREL_TARGET_AVX2 inline SoftConstants softConstants(const MatchRule& rule) {
    const double margin =
        rule.soft.width > 0 ? blendMargin(rule.soft.reach, rule.soft.width) : widestBlendMargin;
    const auto marginFloat = static_cast<float>(margin);
    return {
        _mm256_set1_pd(rule.soft.reach),
        _mm256_set1_pd(rule.soft.width),
        _mm256_set1_pd(1.0),
        _mm256_set1_pd(0.5),
        _mm256_set1_epi32(belowLimit(rule.soft.fullLimit)),
        _mm256_set1_epi32(static_cast<int>(std::min<std::uint32_t>(rule.soft.maxval, INT32_MAX))),
        margin < widestBlendMargin && rule.soft.maxval <= 255,
        _mm256_set1_ps(static_cast<float>(rule.soft.reach)),
        _mm256_set1_ps(rule.soft.width > 0 ? static_cast<float>(1.0 / rule.soft.width) : 0.0f),
        _mm256_set1_ps(1.0f),
        _mm256_set1_ps(0.5f - marginFloat),
        _mm256_set1_epi32(0x7FFFFFFF)};
}

// The least of eight lanes; and the greatest.
KAVREL_TARGET_AVX2 inline std::uint32_t leastLane(__m256i v) {
    v = _mm256_min_epu32(v, _mm256_permute2x128_si256(v, v, 1));
    v = _mm256_min_epu32(v, _mm256_shuffle_epi32(v, 0x4E));
    v = _mm256_min_epu32(v, _mm256_shuffle_epi32(v, 0xB1));
    return static_cast<std::uint32_t>(_mm256_cvtsi256_si32(v));
}

KAVREL_TARGET_AVX2 inline std::uint32_t greatestLane(__m256i v) {
    v = _mm256_max_epu32(v, _mm256_permute2x128_si256(v, v, 1));
    v = _mm256_max_epu32(v, _mm256_shuffle_epi32(v, 0x4E));
    v = _mm256_max_epu32(v, _mm256_shuffle_epi32(v, 0xB1));
    return static_cast<std::uint32_t>(_mm256_cvtsi256_si32(v));
}

// Each of the three vectors of a step holds the axes in the same lanes, so
// the least and greatest are kept per vector and regrouped by axis once;
// the pixels after the last whole step are taken one by one.
KAVREL_TARGET_AVX2 inline Box boxOf(const Pixel* in, std::int32_t width) {
    const auto* src = reinterpret_cast<const __m256i*>(&in->red);
    __m256i least[3], most[3];
    for (int v = 0; v < 3; ++v) {
        least[v] = _mm256_set1_epi32(-1);
        most[v] = _mm256_setzero_si256();
    }
    std::int32_t column = 0;
    for (; column + lanes <= width; column += lanes, src += 3) {
        for (int v = 0; v < 3; ++v) {
            const __m256i x = _mm256_loadu_si256(src + v);
            least[v] = _mm256_min_epu32(least[v], x);
            most[v] = _mm256_max_epu32(most[v], x);
        }
    }
    const Channels low = channelsOf(least[0], least[1], least[2]);
    const Channels high = channelsOf(most[0], most[1], most[2]);
    Box box{{leastLane(low.red), leastLane(low.green), leastLane(low.blue)},
            {greatestLane(high.red), greatestLane(high.green), greatestLane(high.blue)},
            0};
    widenBox(box, in + column, width - column);
    return box;
}

// For samples packed in 16-bit halves (at most 255): the squared distance
// from each sample to the range low to high, summed over each lane's two
// halves.
// With slack, each gap less the slack: a bound from below for cut samples.
KAVREL_TARGET_AVX2 inline __m256i squaredGaps(__m256i samples, __m256i low, __m256i high,
                                              __m256i slack) {
    __m256i gap = _mm256_max_epi16(
        _mm256_max_epi16(_mm256_sub_epi16(low, samples), _mm256_sub_epi16(samples, high)),
        _mm256_setzero_si256());
    gap = _mm256_subs_epu16(gap, slack);
    return _mm256_madd_epi16(gap, gap);
}

}  // namespace
