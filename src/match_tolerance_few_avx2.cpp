// Matching within a tolerance against a few pairs, with AVX2: eight pixels
// a step are measured against every pair in 32-bit lanes, which hold the
// squared distance of 8-bit samples exactly (at most 3 * 255^2). Most steps
// find no pixel within reach and only write what the pixels become
// unmatched; where some pixels are within reach, each lane takes its first
// pair's colour, or, for a soft rule, its blend, eight at a time.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "kavrel/simd_level.h"
#include "match_strategies.h"

#if KAVREL_HAS_AVX2_PATHS
#include "match_avx2.h"

namespace {

// Gives the pixel at column, already written as it becomes unmatched, its
// pair's colour when it is within reach of one.
void resolve(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t column) {
    Pixel p = in[column];
    std::int32_t pair = firstWithin(rule, p);
    if (pair < 0) return;
    out[column] = rule.soft.width > 0 ? softPixel(rule, p, pair) : rule.newColors[pair];
}

// Writes what each pixel becomes unmatched, then the pixels within reach
// of a pair; returns the pixels done, a multiple of eight. A step with a
// sample above 255 is resolved pixel by pixel. The pair count is a
// template's, so that the loops over pairs unroll and the colours and
// constants stay in registers.
template <std::int32_t pairCount>
KAVREL_TARGET_AVX2 std::int32_t scanFew(const MatchRule& rule, const Pixel* in, Pixel* out,
                                        std::int32_t width) {
    Channels olds[pairCount], news[pairCount];
    Packed packedOlds[pairCount];
    for (std::int32_t i = 0; i < pairCount; ++i) {
        olds[i] = broadcast(rule.oldColors[i]);
        news[i] = broadcast(rule.newColors[i]);
        packedOlds[i] = packed(olds[i]);
    }
    const bool paint = rule.unmatched.paint;
    const __m256i limitPlusOne = _mm256_set1_epi32(belowLimit(rule.limit));
    const bool soft = rule.soft.width > 0;
    const SoftConstants constants = softConstants(rule);
    const Channels paintedChannels = broadcast(rule.unmatched.color);
    const __m256i above255 = _mm256_set1_epi32(~0xFF);
    __m256i painted[3];
    {
        std::uint32_t samples[3 * lanes];
        for (int k = 0; k < 3 * lanes; ++k) samples[k] = (&rule.unmatched.color.red)[k % 3];
        for (int v = 0; v < 3; ++v) {
            painted[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + lanes * v));
        }
    }
    const auto* src = reinterpret_cast<const __m256i*>(&in->red);
    auto* dst = reinterpret_cast<__m256i*>(&out->red);
    std::int32_t column = 0;
    for (; column + lanes <= width; column += lanes, src += 3, dst += 3) {
        __m256i a = _mm256_loadu_si256(src);
        __m256i b = _mm256_loadu_si256(src + 1);
        __m256i c = _mm256_loadu_si256(src + 2);
        _mm256_storeu_si256(dst, paint ? painted[0] : a);
        _mm256_storeu_si256(dst + 1, paint ? painted[1] : b);
        _mm256_storeu_si256(dst + 2, paint ? painted[2] : c);
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), c), above255)) {
            for (std::int32_t k = 0; k < lanes; ++k) resolve(rule, in, out, column + k);
            continue;
        }
        Channels p = channelsOf(a, b, c);
        const Packed packedPixels = packed(p);
        __m256i within = _mm256_setzero_si256();
        __m256i squared[pairCount];
        for (std::int32_t i = 0; i < pairCount; ++i) {
            squared[i] = squaredDistances(packedPixels, packedOlds[i]);
            within = _mm256_or_si256(within, _mm256_cmpgt_epi32(limitPlusOne, squared[i]));
        }
        if (_mm256_testz_si256(within, within)) continue;
        auto mask = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(within)));
        // Each lane's first pair within reach: later pairs are taken only
        // where no earlier one was.
        Channels firstOld = olds[0], firstNew = news[0];
        __m256i firstSquared = squared[0];
        __m256i taken = _mm256_cmpgt_epi32(limitPlusOne, squared[0]);
        for (std::int32_t i = 1; i < pairCount; ++i) {
            __m256i take = _mm256_andnot_si256(taken, _mm256_cmpgt_epi32(limitPlusOne, squared[i]));
            firstOld = {select(firstOld.red, olds[i].red, take),
                        select(firstOld.green, olds[i].green, take),
                        select(firstOld.blue, olds[i].blue, take)};
            firstNew = {select(firstNew.red, news[i].red, take),
                        select(firstNew.green, news[i].green, take),
                        select(firstNew.blue, news[i].blue, take)};
            firstSquared = select(firstSquared, squared[i], take);
            taken = _mm256_or_si256(taken, take);
        }
        const Channels& kept = paint ? paintedChannels : p;
        if (!soft) {
            storeChannels(
                {select(kept.red, firstNew.red, taken), select(kept.green, firstNew.green, taken),
                 select(kept.blue, firstNew.blue, taken)},
                dst);
            continue;
        }
        softStep(constants, p, kept, firstOld, firstNew, firstSquared, mask, out + column);
    }
    return column;
}

}  // namespace

bool withinFew(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2 || rule.pairCount > fewPairs) return false;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        if ((rule.oldColors[i].red | rule.oldColors[i].green | rule.oldColors[i].blue) > 255) {
            return false;
        }
    }
    using Scan = std::int32_t (*)(const MatchRule&, const Pixel*, Pixel*, std::int32_t);
    constexpr Scan scans[] = {nullptr, scanFew<1>, scanFew<2>, scanFew<3>, scanFew<4>};
    static_assert(std::size(scans) == fewPairs + 1, "a scan for each count of a few pairs");
    std::int32_t column = rule.pairCount > 0 ? scans[rule.pairCount](rule, in, out, width) : 0;
    for (; column < width; ++column) {
        out[column] = rule.unmatched.of(in[column]);
        resolve(rule, in, out, column);
    }
    return true;
}

#else

bool withinFew(const MatchRule&, const Pixel*, Pixel*, std::int32_t) { return false; }

#endif
