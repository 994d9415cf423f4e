// Many pairs within a tolerance, over rows of 8-bit red, green and blue
// bytes, with AVX2: stretches of 64 pixels are measured against only the
// pairs that can reach the stretch's box, 32 pixels a step in byte lanes,
// each gap capped at one more than the limit's root (out of reach on its
// own) and squared by a byte shuffle, the sums saturating, or, under larger
// limits, squared and summed in 16-bit lanes by a multiply-add. A pixel's
// first pair is found as its place in the list of reaching pairs, whose new
// colours byte shuffles look up.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "kavrel/simd_level.h"

#if KAVREL_HAS_AVX2_PATHS
#include "axis_sets.h"
#include "bytes_avx2.h"
#include "match_avx2.h"
#include "match_strategies.h"
#include "recolor_bytes_steps.h"

namespace {

// Stretches of 64 pixels, two steps of 32, are measured against only the
// pairs that can reach the stretch's box, up to 64 of them: a pixel's
// first is found as its place in that list, whose colours byte shuffles
// look up in four tables of 16.
constexpr std::int32_t nearStretch = 64;
constexpr std::int32_t nearStep = 32;
constexpr std::int32_t mostNear = 64;

// Past byteSquaresCeiling, where the squares are summed in 16-bit lanes
// and the image keeps cells, a stretch is busy past this many reaching
// pairs, and a call with too many busy stretches is left to the cells
// (256 pairs within closeness 10: spread over the cube, 17 pairs a
// stretch, 0.80 of the cells' time; a photograph's palette, 40 pairs,
// 1.01; at 24, 0.94 and 1.01; 64, 0.81 and 1.10).
constexpr std::int32_t busyBesideCells = 32;

// A step's 32 pixels split by channel: one byte a lane, the pixels in order.
struct NearStep {
    __m256i channel[3];
};

KAVREL_TARGET_AVX2 inline NearStep loadNearStep(const unsigned char* bytes) {
    NearStep step;
    splitHalves(bytes, step.channel);
    return step;
}

// The least and greatest byte of 32 lanes.
KAVREL_TARGET_AVX2 inline std::uint32_t leastByte(__m256i v) {
    __m128i x = _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_min_epu8(x, _mm_srli_si128(x, 8));
    // The least of eight bytes, as 16-bit lanes' least.
    x = _mm_minpos_epu16(_mm_cvtepu8_epi16(x));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x) & 0xFFFF);
}

KAVREL_TARGET_AVX2 inline std::uint32_t greatestByte(__m256i v) {
    return 255 - leastByte(_mm256_xor_si256(v, _mm256_set1_epi8(-1)));
}

// The pairs' samples by axis, one byte each, as the boxes' test takes them
// 32 at a time; and the list of those that reach a box.
constexpr std::int32_t samplesPadded = maxColorPairs + nearStep;

struct NearPairs {
    alignas(32) unsigned char samples[3][samplesPadded];
    std::int32_t reaching[maxColorPairs + lanes];  // read eight at a time
    std::uint32_t newColors[maxColorPairs];        // red, green and blue in bytes 0 to 2
    std::uint32_t oldColors[maxColorPairs];        // the same, for a soft rule's blend
};

static_assert(sizeof(NearPairs) + sizeof(AxisSets) <= stackForLookups);

static_assert(byteSquaresCeiling <= 15 * 15, "every capped gap is one the table squares");
static_assert(stepsLimitCeiling <= 104 * 104 && 104 <= INT8_MAX && 3 * 104 * 104 <= INT16_MAX,
              "below the ceiling, capped gaps fit the multiply-add's signed bytes, and three "
              "squares a signed 16-bit lane");

// The scalar way, for the last pixels of a row: each pixel against the
// reaching pairs in order.
void resolveAmong(const MatchRule& rule, const std::int32_t* reaching, std::int32_t count,
                  unsigned char* bytes, std::int32_t width) {
    for (std::int32_t column = 0; column < width; ++column, bytes += 3) {
        const Pixel p = pixelOfBytes(bytes);
        Pixel now = rule.unmatched.of(p);
        for (std::int32_t r = 0; r < count; ++r) {
            if (squaredDistance(p, rule.oldColors[reaching[r]]) <= rule.squaredLimit) {
                now = rule.soft.width > 0 ? softPixel(rule, p, reaching[r])
                                          : rule.newColors[reaching[r]];
                break;
            }
        }
        writePixelBytes(now, bytes);
    }
}

// The limit as the byte test takes it: each gap capped at one more than
// the limit's root (out of reach on its own) and squared by a byte
// shuffle, the three squares summed, saturating, onto a start and then
// lessened, so that a sum's top bit is set exactly where it passes the
// limit: a limit below 128 has the sum start at what lifts a sum past it
// to 128; one of 128 or more has it lessened by what brings a sum of it
// down to 127. A blend takes that bit, and no compare is needed.
struct NearLimit {
    __m256i cap, squares, start, lessened;
    // Past byteSquaresCeiling, the limit for squares summed in 16-bit lanes.
    __m256i wide;
};

KAVREL_TARGET_AVX2 NearLimit nearLimitOf(std::int64_t limit) {
    const auto root = static_cast<int>(std::sqrt(static_cast<double>(limit)));
    // The start and the lessening serve the byte test alone.
    const auto below = static_cast<int>(std::min<std::int64_t>(limit, byteSquaresCeiling - 1));
    return {_mm256_set1_epi8(static_cast<char>(root + 1)),
            _mm256_broadcastsi128_si256((__m128i)gapSquares),
            _mm256_set1_epi8(static_cast<char>(std::max(0, 127 - below))),
            _mm256_set1_epi8(static_cast<char>(std::max(0, below - 127))),
            _mm256_set1_epi16(static_cast<short>(std::min<std::int64_t>(limit, INT16_MAX)))};
}

static_assert(byteSquaresCeiling - 1 - 127 <= 127,
              "a sum lessened by what brings the limit to 127 is still 128 or more where it "
              "saturates");

// Whether each of 32 lanes is out of reach of an old colour, in its top
// bit, from its three gaps to that colour.
template <bool wide>
KAVREL_TARGET_AVX2 inline __m256i beyondLimit(NearLimit limit, const __m256i (&gaps)[3]) {
    if constexpr (wide) {
        // Capped gaps fit signed bytes: each pixel's red and green side by
        // side, squared and summed by one multiply-add, then its blue.
        const __m256i r = _mm256_min_epu8(gaps[0], limit.cap),
                      g = _mm256_min_epu8(gaps[1], limit.cap),
                      b = _mm256_min_epu8(gaps[2], limit.cap);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i rgLow = _mm256_unpacklo_epi8(r, g), rgHigh = _mm256_unpackhi_epi8(r, g);
        const __m256i bLow = _mm256_unpacklo_epi8(b, zero), bHigh = _mm256_unpackhi_epi8(b, zero);
        const __m256i low =
            _mm256_add_epi16(_mm256_maddubs_epi16(rgLow, rgLow), _mm256_maddubs_epi16(bLow, bLow));
        const __m256i high = _mm256_add_epi16(_mm256_maddubs_epi16(rgHigh, rgHigh),
                                              _mm256_maddubs_epi16(bHigh, bHigh));
        return _mm256_packs_epi16(_mm256_cmpgt_epi16(low, limit.wide),
                                  _mm256_cmpgt_epi16(high, limit.wide));
    }
    __m256i sum = limit.start;
    for (const __m256i& gap : gaps) {
        sum = _mm256_adds_epu8(sum,
                               _mm256_shuffle_epi8(limit.squares, _mm256_min_epu8(gap, limit.cap)));
    }
    return _mm256_subs_epu8(sum, limit.lessened);
}

// The places among samples of the pairs (of pairCount) whose spheres meet
// the box low to high, in order, into reaching; returns their count.
template <bool wide>
KAVREL_TARGET_AVX2 std::int32_t reachingPairs(const unsigned char (&samples)[3][samplesPadded],
                                              std::int32_t pairCount, Pixel low, Pixel high,
                                              NearLimit limit, std::int32_t* reaching) {
    __m256i lows[3], highs[3];
    for (int c = 0; c < 3; ++c) {
        lows[c] = _mm256_set1_epi8(static_cast<char>((&low.red)[c]));
        highs[c] = _mm256_set1_epi8(static_cast<char>((&high.red)[c]));
    }
    std::int32_t count = 0;
    for (std::int32_t start = 0; start < pairCount; start += nearStep) {
        __m256i gaps[3];
        for (int c = 0; c < 3; ++c) {
            const __m256i o =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(samples[c] + start));
            gaps[c] = _mm256_max_epu8(_mm256_subs_epu8(lows[c], o), _mm256_subs_epu8(o, highs[c]));
        }
        auto meets =
            ~static_cast<std::uint32_t>(_mm256_movemask_epi8(beyondLimit<wide>(limit, gaps)));
        if (pairCount - start < nearStep) meets &= (1u << (pairCount - start)) - 1;
        for (; meets != 0; meets &= meets - 1) {
            reaching[count++] = start + static_cast<std::int32_t>(_tzcnt_u32(meets));
        }
    }
    return count;
}

// A stretch: one step or two, and their box of colours.
struct NearStretch {
    NearStep steps[2];
    int stepCount;
    Pixel low, high;
};

KAVREL_TARGET_AVX2 inline NearStretch loadStretch(const unsigned char* bytes, int stepCount) {
    NearStretch stretch;
    stretch.stepCount = stepCount;
    stretch.steps[0] = loadNearStep(bytes);
    stretch.steps[1] = stepCount == 2 ? loadNearStep(bytes + 3 * nearStep) : stretch.steps[0];
    for (int c = 0; c < 3; ++c) {
        const __m256i a = stretch.steps[0].channel[c], b = stretch.steps[1].channel[c];
        (&stretch.low.red)[c] = leastByte(_mm256_min_epu8(a, b));
        (&stretch.high.red)[c] = greatestByte(_mm256_max_epu8(a, b));
    }
    return stretch;
}

// The new colours by place in a stretch's list of count pairs, for byte
// shuffles: places 0 to 15 in the first table, 16 to 31 in the next, and
// so on, each table in both halves. Eight places at a time; places past
// the count are left as they were, and no lane takes them.
using NearTables = unsigned char[3][mostNear / 16][32];

KAVREL_TARGET_AVX2 void fillTables(const NearPairs& pairs, const std::uint32_t* pairColors,
                                   std::int32_t count, NearTables& tables) {
    // A gathered colour's bytes regrouped by channel within each half,
    // then the halves' groups put together: red of eight pairs in the
    // first 64 bits, green in the next, blue in the third.
    const __m256i byChannel =
        _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1, 0, 4, 8, 12, 1, 5,
                         9, 13, 2, 6, 10, 14, -1, -1, -1, -1);
    const __m256i halvesTogether = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i pairMask = _mm256_set1_epi32(maxColorPairs - 1);
    for (std::int32_t r = 0; r < count; r += lanes) {
        const __m256i which = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.reaching + r)), pairMask);
        const __m256i colors = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(
                _mm256_i32gather_epi32(reinterpret_cast<const int*>(pairColors), which, 4),
                byChannel),
            halvesTogether);
        alignas(32) std::uint64_t channels[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(channels), colors);
        for (int c = 0; c < 3; ++c) {
            unsigned char* table = tables[c][r / 16] + r % 16;
            std::memcpy(table, &channels[c], 8);
            std::memcpy(table + 16, &channels[c], 8);
        }
    }
}

// Each lane's place in the list of its first pair within reach; all ones
// (top bit set) for none. Both steps at once, each pair's samples
// broadcast once. Under limits past what bytes square, whose lists are
// long, from the first pair on, until every lane has its place (256 pairs
// spread over the cube within closeness 10: 0.95 of the time); under
// smaller ones, from the last pair to the first, each overwriting those
// after it, as the test of every lane's place would cost more than it saves.
template <bool wide>
KAVREL_TARGET_AVX2 inline void placesOfFirstPairs(const MatchRule& rule, const NearPairs& pairs,
                                                  std::int32_t count, const NearStretch& stretch,
                                                  NearLimit limit, __m256i (&places)[2]) {
    places[0] = places[1] = _mm256_set1_epi8(-1);
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t r = wide ? k : count - 1 - k;
        const Pixel o = rule.oldColors[pairs.reaching[r]];
        const __m256i olds[3] = {_mm256_set1_epi8(static_cast<char>(o.red)),
                                 _mm256_set1_epi8(static_cast<char>(o.green)),
                                 _mm256_set1_epi8(static_cast<char>(o.blue))};
        const __m256i here = _mm256_set1_epi8(static_cast<char>(r));
        for (int h = 0; h < 2; ++h) {
            __m256i gaps[3];
            for (int c = 0; c < 3; ++c) {
                const __m256i x = stretch.steps[h].channel[c];
                gaps[c] = _mm256_sub_epi8(_mm256_max_epu8(x, olds[c]), _mm256_min_epu8(x, olds[c]));
            }
            const __m256i beyond = beyondLimit<wide>(limit, gaps);
            // A place's top bit is set while the lane has none.
            places[h] =
                wide ? _mm256_blendv_epi8(places[h], here, _mm256_andnot_si256(beyond, places[h]))
                     : _mm256_blendv_epi8(here, places[h], beyond);
        }
        if (wide && _mm256_movemask_epi8(_mm256_or_si256(places[0], places[1])) == 0) break;
    }
}

// What an unmatched pixel becomes: itself, or the remainder colour, as a
// step's vectors hold it and split by channel.
struct NearUnmatched {
    bool paint;
    StepColor painted;
    __m256i paintedChannel[3];
    __m256i maxval;  // in every byte, as soft blends are kept within it
};

KAVREL_TARGET_AVX2 inline void storeStepColor(const StepColor& color, unsigned char* at) {
    for (int k = 0; k < 6; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at) + k, color.v[k % 3]);
    }
}

KAVREL_TARGET_AVX2 inline __m256i lookUp(const unsigned char (&table)[32], __m256i place) {
    return _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(table)), place);
}

// Lanes 8 g to 8 g + 7 of 32 bytes, in the low half; and one to a 32-bit
// lane, as unsigned bytes.
KAVREL_TARGET_AVX2 inline __m128i eightOf(__m256i bytes, int g) {
    const __m128i half = g < 2 ? _mm256_castsi256_si128(bytes) : _mm256_extracti128_si256(bytes, 1);
    return g % 2 == 0 ? half : _mm_unpackhi_epi64(half, half);
}

KAVREL_TARGET_AVX2 inline __m256i groupOf(__m256i bytes, int g) {
    return _mm256_cvtepu8_epi32(eightOf(bytes, g));
}

KAVREL_TARGET_AVX2 inline Channels groupsOf(const __m256i (&channels)[3], int g) {
    return {groupOf(channels[0], g), groupOf(channels[1], g), groupOf(channels[2], g)};
}

// Four groups of eight 32-bit lanes, each below 256, as 32 bytes in order.
KAVREL_TARGET_AVX2 inline __m256i bytesOfGroups(const __m256i (&groups)[4]) {
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(groups[0], groups[1]),
                                               _mm256_packus_epi32(groups[2], groups[3]));
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The soft blend of a step's lanes that have a place, eight at a time as
// rows of Pixels blend them (softBlend), so the same bytes; the others
// become kept.
KAVREL_TARGET_AVX2 void blendStepSoftly(const SoftConstants& k, const __m256i (&p)[3],
                                        const __m256i (&kept)[3], const __m256i (&olds)[3],
                                        const __m256i (&news)[3], __m256i place,
                                        __m256i (&out)[3]) {
    __m256i groups[3][4];
    for (int g = 0; g < 4; ++g) {
        const Channels keptLanes = groupsOf(kept, g);
        // A place of none is all ones, negative as a signed byte.
        const __m256i taken =
            _mm256_cmpgt_epi32(_mm256_cvtepi8_epi32(eightOf(place, g)), _mm256_set1_epi32(-1));
        Channels lanesOut = keptLanes;
        if (!_mm256_testz_si256(taken, taken)) {
            const Channels pixel = groupsOf(p, g), old = groupsOf(olds, g);
            const __m256i squared = squaredDistances(packed(pixel), packed(old));
            lanesOut = select(
                keptLanes, softBlend(k, pixel, keptLanes, old, groupsOf(news, g), squared, taken),
                taken);
        }
        groups[0][g] = lanesOut.red;
        groups[1][g] = lanesOut.green;
        groups[2][g] = lanesOut.blue;
    }
    for (int c = 0; c < 3; ++c) out[c] = bytesOfGroups(groups[c]);
}

// A half of 32 bytes, or of 16-bit lanes, widened in the order that packs
// undo: the low (0) or high (1) eight bytes, or four lanes, of each 128-bit
// half.
KAVREL_TARGET_AVX2 inline __m256i unpack8(int h, __m256i a, __m256i b) {
    return h == 0 ? _mm256_unpacklo_epi8(a, b) : _mm256_unpackhi_epi8(a, b);
}

KAVREL_TARGET_AVX2 inline __m256i unpack16(int h, __m256i a, __m256i b) {
    return h == 0 ? _mm256_unpacklo_epi16(a, b) : _mm256_unpackhi_epi16(a, b);
}

// The soft blend of a step's lanes that have a place, in single precision:
// each lane's kept sample plus its weight times its move (moved less kept),
// rounded, the sum the rule makes, whose fraction is the product's as the
// kept sample is whole. Lanes in the packs' order, never taken apart.
// Returns the lanes, a bit each in the step's order, whose product lies
// within the rule's margin of a half, where rounding might differ from the
// rule's in double precision (see blendEstimate).
// Unpainted, a lane's kept sample is its own, and its move the pair's
// change alone.
template <bool paint>
KAVREL_TARGET_AVX2 std::uint32_t blendStepEstimated(const SoftConstants& k, const __m256i (&p)[3],
                                                    const __m256i (&kept)[3],
                                                    const __m256i (&olds)[3],
                                                    const __m256i (&news)[3], __m256i place,
                                                    __m256i maxval, __m256i (&out)[3]) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i taken = _mm256_cmpgt_epi8(place, _mm256_set1_epi8(-1));
    // The weights first, then each channel's sums, so that few vectors are
    // live at once.
    __m256i gaps[3];
    for (int c = 0; c < 3; ++c) {
        gaps[c] = _mm256_sub_epi8(_mm256_max_epu8(p[c], olds[c]), _mm256_min_epu8(p[c], olds[c]));
    }
    __m256 weights[2][2];
    for (int h = 0; h < 2; ++h) {
        const __m256i red = unpack8(h, gaps[0], zero), green = unpack8(h, gaps[1], zero),
                      blue = unpack8(h, gaps[2], zero);
        for (int j = 0; j < 2; ++j) {
            const __m256i redGreen = unpack16(j, red, green), blueAlone = unpack16(j, blue, zero);
            const __m256i squared = _mm256_add_epi32(_mm256_madd_epi16(redGreen, redGreen),
                                                     _mm256_madd_epi16(blueAlone, blueAlone));
            weights[h][j] = estimatedWeight(k, squared);
        }
    }
    // Each lane's largest distance of a product from its rounding. Lanes
    // not taken blend garbage, selected away, and their near bits cleared.
    __m256 worst[2][2] = {};
    for (int c = 0; c < 3; ++c) {
        __m256i sums[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i base = unpack8(h, kept[c], zero);
            const __m256i change =
                _mm256_sub_epi16(unpack8(h, news[c], zero), unpack8(h, olds[c], zero));
            const __m256i moves =
                paint ? _mm256_sub_epi16(_mm256_add_epi16(unpack8(h, p[c], zero), change), base)
                      : change;
            const __m256i signs = _mm256_srai_epi16(moves, 15);
            __m256i rounded[2];
            for (int j = 0; j < 2; ++j) {
                const __m256 product =
                    _mm256_mul_ps(weights[h][j], _mm256_cvtepi32_ps(unpack16(j, moves, signs)));
                rounded[j] = _mm256_cvtps_epi32(product);
                const __m256 off = _mm256_sub_ps(product, _mm256_cvtepi32_ps(rounded[j]));
                worst[h][j] = _mm256_max_ps(worst[h][j],
                                            _mm256_and_ps(off, _mm256_castsi256_ps(k.magnitude)));
            }
            sums[h] = _mm256_add_epi16(_mm256_packs_epi32(rounded[0], rounded[1]), base);
        }
        out[c] = _mm256_blendv_epi8(
            kept[c], _mm256_min_epu8(_mm256_packus_epi16(sums[0], sums[1]), maxval), taken);
    }
    // Lane l of a group is byte 8 h + 4 j + l % 4 of 128-bit half l / 4,
    // where the packs that undo the unpacks put its compare.
    __m256i near[2];
    for (int h = 0; h < 2; ++h) {
        near[h] = _mm256_packs_epi32(
            _mm256_castps_si256(_mm256_cmp_ps(worst[h][0], k.halfLessMargin, _CMP_GT_OQ)),
            _mm256_castps_si256(_mm256_cmp_ps(worst[h][1], k.halfLessMargin, _CMP_GT_OQ)));
    }
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_packs_epi16(near[0], near[1]), taken)));
}

// A lane's colour in a stretch's tables by its place (bits 4 and 5, moved
// to the top, pick the table).
KAVREL_TARGET_AVX2 inline __m256i lookUpPlace(const unsigned char (&table)[mostNear / 16][32],
                                              std::int32_t tableCount, __m256i place) {
    const __m256i bit4 = _mm256_slli_epi16(place, 3), bit5 = _mm256_slli_epi16(place, 2);
    __m256i now = lookUp(table[0], place);
    if (tableCount > 1) now = _mm256_blendv_epi8(now, lookUp(table[1], place), bit4);
    if (tableCount > 2) {
        const __m256i upper = tableCount > 3 ? _mm256_blendv_epi8(lookUp(table[2], place),
                                                                  lookUp(table[3], place), bit4)
                                             : lookUp(table[2], place);
        now = _mm256_blendv_epi8(now, upper, bit5);
    }
    return now;
}

// A stretch's tables of its pairs' new colours, and of their old ones for
// a soft rule.
struct StretchTables {
    NearTables news, olds;
    std::int32_t count;
    const std::int32_t* reaching;  // the pairs by place
};

// A step written from its lanes' places: each lane's new colour looked up
// in the tables by its place, kept where the place is none, the channels
// joined; softly, each lane blended by its pair's old and new colours.
template <bool soft>
KAVREL_TARGET_AVX2 void writeStep(const MatchRule& rule, const NearStep& step, __m256i place,
                                  const StretchTables& tables, const NearUnmatched& unmatched,
                                  const SoftConstants& constants, unsigned char* at) {
    if (_mm256_movemask_epi8(place) == -1) {
        if (unmatched.paint) storeStepColor(unmatched.painted, at);
        return;
    }
    const std::int32_t tableCount = (tables.count + 15) / 16;
    __m256i news[3], kept[3];
    for (int c = 0; c < 3; ++c) {
        kept[c] = unmatched.paint ? unmatched.paintedChannel[c] : step.channel[c];
        const __m256i now = lookUpPlace(tables.news[c], tableCount, place);
        news[c] = soft ? now : _mm256_blendv_epi8(now, kept[c], place);
    }
    if constexpr (soft) {
        __m256i olds[3], blended[3];
        for (int c = 0; c < 3; ++c) olds[c] = lookUpPlace(tables.olds[c], tableCount, place);
        if (constants.estimate) {
            std::uint32_t nearLanes =
                unmatched.paint ? blendStepEstimated<true>(constants, step.channel, kept, olds,
                                                           news, place, unmatched.maxval, blended)
                                : blendStepEstimated<false>(constants, step.channel, kept, olds,
                                                            news, place, unmatched.maxval, blended);
            if (nearLanes == 0) {
                joinHalves(blended, at);
                return;
            }
            // The few lanes near a half blended as the rule blends them.
            alignas(32) unsigned char places[nearStep];
            _mm256_store_si256(reinterpret_cast<__m256i*>(places), place);
            Pixel exact[nearStep];
            for (std::uint32_t left = nearLanes; left != 0; left &= left - 1) {
                const int lane = std::countr_zero(left);
                exact[lane] =
                    softPixel(rule, pixelOfBytes(at + 3 * lane), tables.reaching[places[lane]]);
            }
            joinHalves(blended, at);
            for (; nearLanes != 0; nearLanes &= nearLanes - 1) {
                const int lane = std::countr_zero(nearLanes);
                writePixelBytes(exact[lane], at + 3 * lane);
            }
            return;
        }
        blendStepSoftly(constants, step.channel, kept, olds, news, place, news);
    }
    joinHalves(news, at);
}

// The last pixels of a row, fewer than a step, against the pairs that
// reach their box.
template <bool wide>
KAVREL_TARGET_AVX2 void recolorNearTail(const MatchRule& rule, NearPairs& pairs, NearLimit limit,
                                        unsigned char* bytes, std::int32_t count) {
    Pixel low{255, 255, 255}, high{0, 0, 0};
    for (std::int32_t k = 0; k < count; ++k) {
        for (int c = 0; c < 3; ++c) {
            (&low.red)[c] = std::min<std::uint32_t>((&low.red)[c], bytes[3 * k + c]);
            (&high.red)[c] = std::max<std::uint32_t>((&high.red)[c], bytes[3 * k + c]);
        }
    }
    const std::int32_t reached =
        reachingPairs<wide>(pairs.samples, rule.pairCount, low, high, limit, pairs.reaching);
    if (reached > mostNear) {
        recolorLeftBytes(rule, bytes, count, 3);
    } else {
        resolveAmong(rule, pairs.reaching, reached, bytes, count);
    }
}

template <bool wide, bool soft>
KAVREL_TARGET_AVX2 void nearBytes(const MatchRule& rule, unsigned char* row, std::int32_t width,
                                  std::int32_t rows) {
    NearPairs pairs{};
    for (int c = 0; c < 3; ++c) {
        for (std::int32_t k = 0; k < rule.pairCount; ++k) {
            pairs.samples[c][k] = static_cast<unsigned char>((&rule.oldColors[k].red)[c]);
        }
    }
    for (std::int32_t k = 0; k < rule.pairCount; ++k) {
        const Pixel n = rule.newColors[k], o = rule.oldColors[k];
        pairs.newColors[k] = n.red | n.green << 8 | n.blue << 16;
        pairs.oldColors[k] = o.red | o.green << 8 | o.blue << 16;
    }
    const SoftConstants constants = softConstants(rule);
    const NearLimit limit = nearLimitOf(rule.squaredLimit);
    NearUnmatched unmatched{
        rule.unmatched.paint,
        stepColorOf(rule.unmatched.color),
        {},
        _mm256_set1_epi8(static_cast<char>(std::min<std::uint32_t>(rule.soft.maxval, 255)))};
    channelsOfColor(rule.unmatched.color, unmatched.paintedChannel);
    alignas(32) StretchTables tables = {};
    // Stretches never cross from one row into the next, whose colours
    // are another part of the image.
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    // Under limits whose squares the bytes take, a stretch's pairs are
    // those near its box on every axis: the corners add few to them, and
    // finding them costs a few sets' intersection, not a test of every pair.
    AxisSets sets;
    if (!wide) fillAxisSets(rule, sets);
    const auto root = static_cast<std::uint32_t>(rootAbove(rule.squaredLimit) - 1);
    StretchLoad load;
    const std::int32_t busiest =
        wide && !soft && cellsHoldBytes(rule, 3) ? busyBesideCells : mostNear;
    for (std::int32_t line = 0; line < rows; ++line, row += rowBytes) {
        unsigned char* bytes = row;
        std::int32_t column = 0;
        // Stretches of two steps, and one of one step where a row's last 32 to
        // 63 pixels leave room for no more.
        while (column + nearStep <= width) {
            const NearStretch stretch = loadStretch(bytes, column + nearStretch <= width ? 2 : 1);
            const std::int32_t pixels = nearStep * stretch.stepCount;
            const std::int32_t count =
                wide ? reachingPairs<wide>(pairs.samples, rule.pairCount, stretch.low, stretch.high,
                                           limit, pairs.reaching)
                     : pairsNearBox(sets, stretch.low, stretch.high, root, pairs.reaching);
            if (load.tooBusy(count, busiest)) {
                // Where many stretches are that busy, the rest of the call
                // is left to the image's cells, or else the Pixels' ways.
                recolorLeftBytes(rule, bytes, width - column, 3);
                if (line + 1 < rows)
                    recolorLeftBytes(rule, row + rowBytes, (rows - line - 1) * width, 3);
                return;
            }
            if (count > mostNear) {
                recolorLeftBytes(rule, bytes, pixels, 3);
            } else {
                tables.count = count;
                tables.reaching = pairs.reaching;
                fillTables(pairs, pairs.newColors, count, tables.news);
                if (soft) fillTables(pairs, pairs.oldColors, count, tables.olds);
                __m256i places[2];
                placesOfFirstPairs<wide>(rule, pairs, count, stretch, limit, places);
                for (int h = 0; h < stretch.stepCount; ++h) {
                    writeStep<soft>(rule, stretch.steps[h], places[h], tables, unmatched, constants,
                                    bytes + 3 * nearStep * h);
                }
            }
            column += pixels;
            bytes += 3 * pixels;
        }
        if (column < width) recolorNearTail<wide>(rule, pairs, limit, bytes, width - column);
    }
}

}  // namespace

KAVREL_TARGET_AVX2 void recolorNearBytes(const MatchRule& rule, unsigned char* row,
                                         std::int32_t width, std::int32_t rows) {
    using Near = void (*)(const MatchRule&, unsigned char*, std::int32_t, std::int32_t);
    // By whether the squares are summed in 16-bit lanes, then softly.
    constexpr Near ways[2][2] = {{nearBytes<false, false>, nearBytes<false, true>},
                                 {nearBytes<true, false>, nearBytes<true, true>}};
    ways[rule.squaredLimit >= byteSquaresCeiling][rule.soft.width > 0](rule, row, width, rows);
}

#endif
