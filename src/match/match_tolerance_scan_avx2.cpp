// Matching within a tolerance by scanning, with AVX2: eight pixels a step
// are measured against each pair, in 32-bit lanes that hold the squared
// distance of 8-bit samples exactly (at most 3 * 255^2), of 15-bit ones as
// unsigned numbers, and in 64-bit lanes for 16-bit ones. Most steps find no
// pixel within reach and only write what the pixels become unmatched; where
// some are, each lane takes its first pair's colour, or, for a soft rule,
// its blend, eight at a time. Up to four pairs of 8-bit colours have scans
// unrolled for their count; more are scanned a stretch of pixels at a time,
// against only the pairs that can reach the stretch's box of colours.

#include <algorithm>
#include <cmath>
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

// The pixels from column to width, one by one, after the last whole step;
// returns width.
std::int32_t finishRow(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t column,
                       std::int32_t width) {
    for (; column < width; ++column) {
        out[column] = rule.unmatched.of(in[column]);
        resolve(rule, in, out, column);
    }
    return width;
}

// Eight pixels of one colour as the three vectors of a step.
KAVREL_TARGET_AVX2 inline void stepOf(Pixel color, __m256i step[3]) {
    std::uint32_t samples[3 * lanes];
    for (int k = 0; k < 3 * lanes; ++k) samples[k] = (&color.red)[k % 3];
    for (int v = 0; v < 3; ++v) {
        step[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + lanes * v));
    }
}

// A step's three vectors of samples, read after what its pixels become
// unmatched is written: the pixels themselves, or the painted step.
struct Step {
    __m256i a, b, c;
};

KAVREL_TARGET_AVX2 inline Step loadAndWriteUnmatched(const __m256i* src, __m256i* dst, bool paint,
                                                     const __m256i painted[3]) {
    Step step{_mm256_loadu_si256(src), _mm256_loadu_si256(src + 1), _mm256_loadu_si256(src + 2)};
    _mm256_storeu_si256(dst, paint ? painted[0] : step.a);
    _mm256_storeu_si256(dst + 1, paint ? painted[1] : step.b);
    _mm256_storeu_si256(dst + 2, paint ? painted[2] : step.c);
    return step;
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
    const __m256i limitPlusOne = _mm256_set1_epi32(belowLimit(rule.squaredLimit));
    const bool soft = rule.soft.width > 0;
    const SoftConstants constants = softConstants(rule);
    const Channels paintedChannels = broadcast(rule.unmatched.color);
    const __m256i above255 = _mm256_set1_epi32(~0xFF);
    __m256i painted[3];
    stepOf(rule.unmatched.color, painted);
    const auto* src = reinterpret_cast<const __m256i*>(&in->red);
    auto* dst = reinterpret_cast<__m256i*>(&out->red);
    std::int32_t column = 0;
    for (; column + lanes <= width; column += lanes, src += 3, dst += 3) {
        const auto [a, b, c] = loadAndWriteUnmatched(src, dst, paint, painted);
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
        storeChannels(
            select(kept,
                   soft ? softBlend(constants, p, kept, firstOld, firstNew, firstSquared, taken)
                        : firstNew,
                   taken),
            dst);
    }
    return column;
}

// Lane by lane, now where the sign of take's lane is set, else was.
KAVREL_TARGET_AVX2 inline __m256i selectBySign(__m256i was, __m256i now, __m256i take) {
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(was), _mm256_castsi256_ps(now),
                                                _mm256_castsi256_ps(take)));
}

// A table of up to scannedPairs samples, eight to a vector, looked up by
// index eight lanes at once: within a vector by a permute, between vectors
// by the index's higher bits.
struct LaneTable {
    __m256i part[scannedPairs / lanes];
};
static_assert(scannedPairs == 4 * lanes, "lookUp picks among four vectors");

KAVREL_TARGET_AVX2 inline __m256i lookUp(const LaneTable& table, __m256i index, int parts) {
    __m256i low = _mm256_permutevar8x32_epi32(table.part[0], index);
    if (parts == 1) return low;
    const __m256i bit3 = _mm256_slli_epi32(index, 28);
    low = selectBySign(low, _mm256_permutevar8x32_epi32(table.part[1], index), bit3);
    if (parts == 2) return low;
    __m256i high = selectBySign(_mm256_permutevar8x32_epi32(table.part[2], index),
                                _mm256_permutevar8x32_epi32(table.part[3], index), bit3);
    return selectBySign(low, high, _mm256_slli_epi32(index, 27));
}

struct ColorTable {
    LaneTable red, green, blue;
};

KAVREL_TARGET_AVX2 inline Channels lookUp(const ColorTable& table, __m256i index, int parts) {
    return {lookUp(table.red, index, parts), lookUp(table.green, index, parts),
            lookUp(table.blue, index, parts)};
}

KAVREL_TARGET_AVX2 ColorTable colorTable(const Pixel* colors, std::int32_t count) {
    alignas(32) std::uint32_t samples[3][scannedPairs] = {};
    for (std::int32_t i = 0; i < count; ++i) {
        samples[0][i] = colors[i].red;
        samples[1][i] = colors[i].green;
        samples[2][i] = colors[i].blue;
    }
    ColorTable table;
    LaneTable* channels[3] = {&table.red, &table.green, &table.blue};
    for (int c = 0; c < 3; ++c) {
        for (int part = 0; part < scannedPairs / lanes; ++part) {
            channels[c]->part[part] =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(samples[c] + lanes * part));
        }
    }
    return table;
}

// Pixels are scanned a stretch at a time, against only the pairs that can
// reach the stretch's box of colours: in a photograph, neighbours are
// alike, so most pairs drop out.
constexpr std::int32_t stretchPixels = 64;
static_assert(stretchPixels % lanes == 0);
// A stretch reached by more pairs than this costs more here than in the
// cells; where many are, as in noise, the rest of the row is left to them.
// Where the image keeps its cells, one such stretch is enough.
constexpr std::int32_t busyStretch = 64;
// Up to this many pairs reaching a stretch, each step measures every one;
// beyond, it measures them in order until each lane has found its first.
constexpr std::int32_t fewReaching = 8;

// Lanes within reach, for samples of up to 16 bits, whose squared distances
// need 64 bits: even and odd lanes are squared and compared apart.
KAVREL_TARGET_AVX2 inline __m256i withinDeep(const Channels& p, const Channels& o,
                                             __m256i limitPlusOne) {
    const __m256i d[3] = {_mm256_sub_epi32(p.red, o.red), _mm256_sub_epi32(p.green, o.green),
                          _mm256_sub_epi32(p.blue, o.blue)};
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (const __m256i& x : d) {
        const __m256i high = _mm256_srli_epi64(x, 32);
        even = _mm256_add_epi64(even, _mm256_mul_epi32(x, x));
        odd = _mm256_add_epi64(odd, _mm256_mul_epi32(high, high));
    }
    return _mm256_blend_epi32(_mm256_cmpgt_epi64(limitPlusOne, even),
                              _mm256_cmpgt_epi64(limitPlusOne, odd), 0xAA);
}

// The colours of the pairs that lanes name, gathered; a lane of -1 gets
// the first pair's.
KAVREL_TARGET_AVX2 inline Channels gathered(const Pixel* colors, __m256i pairs) {
    const __m256i offsets =
        _mm256_mullo_epi32(_mm256_max_epi32(pairs, _mm256_setzero_si256()), _mm256_set1_epi32(3));
    const auto* samples = reinterpret_cast<const int*>(&colors->red);
    return {_mm256_i32gather_epi32(samples, offsets, 4),
            _mm256_i32gather_epi32(samples + 1, offsets, 4),
            _mm256_i32gather_epi32(samples + 2, offsets, 4)};
}

// The stack of scanStretches: the pairs as the distance steps take them.
struct Scan {
    Packed packedOlds[maxColorPairs];
    Channels broadOlds[maxColorPairs], broadNews[maxColorPairs];
    __m256i indices[maxColorPairs];
    // The old colours packed for the boxes' test, eight pairs a step,
    // padded with colours beyond reach whose gaps still fit 32 bits.
    std::uint32_t redGreen[maxColorPairs + lanes], blue[maxColorPairs + lanes];
    // For deeper samples, the old colours by axis, padded likewise.
    std::uint32_t deepSamples[3][maxColorPairs + lanes];
    std::int32_t reaching[maxColorPairs + lanes];  // room for appendSetLanes
};

// Lanes whose distance is at most limit, both as unsigned numbers.
KAVREL_TARGET_AVX2 inline __m256i atMost(__m256i distance, __m256i limit) {
    return _mm256_cmpeq_epi32(_mm256_min_epu32(distance, limit), distance);
}

// Bit k: pair start + k may reach the box of deep samples low to high. The
// gaps are exact; their squares and sum, in single precision, are compared
// with a limit raised beyond their rounding, so no pair that reaches is
// dropped.
KAVREL_TARGET_AVX2 inline std::uint32_t mayReach(const Scan& scan, std::int32_t start,
                                                 const Pixel& low, const Pixel& high,
                                                 __m256 limit) {
    const std::uint32_t lows[3] = {low.red, low.green, low.blue};
    const std::uint32_t highs[3] = {high.red, high.green, high.blue};
    __m256 sum = _mm256_setzero_ps();
    for (int axis = 0; axis < 3; ++axis) {
        const __m256i o =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan.deepSamples[axis] + start));
        const __m256i gap = _mm256_max_epi32(
            _mm256_max_epi32(_mm256_sub_epi32(_mm256_set1_epi32(static_cast<int>(lows[axis])), o),
                             _mm256_sub_epi32(o, _mm256_set1_epi32(static_cast<int>(highs[axis])))),
            _mm256_setzero_si256());
        const __m256 g = _mm256_cvtepi32_ps(gap);
        sum = _mm256_add_ps(sum, _mm256_mul_ps(g, g));
    }
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(sum, limit, _CMP_LE_OQ)));
}

// What a scan works from beside the pairs: the rule's limits in the forms
// each measure takes them, the colour tables, and what an unmatched pixel
// becomes.
struct ScanSetup {
    bool many, deepOlds, capped, paint, soft, stored;
    std::uint32_t highestOld;
    __m256i deepLimitPlusOne, fullLimit, gapCap, limitPlusOne;
    __m256 cullLimit;
    ColorTable olds, news;
    int parts;
    SoftConstants constants;
    Channels paintedChannels;
    __m256i painted[3];
};

// The pairs as the distance steps take them, and the setup; false where an
// old colour passes 16 bits, as no image's samples do.
KAVREL_TARGET_AVX2 bool startScan(const MatchRule& rule, Scan& scan, ScanSetup& setup) {
    const std::int32_t pairCount = rule.pairCount;
    setup.many = pairCount > scannedPairs;
    std::uint32_t highestOld = 0;
    for (std::int32_t k = 0; k < pairCount + lanes; ++k) {
        const bool pair = k < pairCount;
        const Pixel o = pair ? rule.oldColors[k] : Pixel{};
        if (pair) {
            scan.broadOlds[k] = broadcast(o);
            scan.broadNews[k] = broadcast(rule.newColors[k]);
            scan.packedOlds[k] = packed(scan.broadOlds[k]);
            scan.indices[k] = _mm256_set1_epi32(k);
            highestOld = std::max({highestOld, o.red, o.green, o.blue});
        }
        scan.redGreen[k] = pair ? o.red | o.green << 16 : unreachableRedGreen;
        scan.blue[k] = o.blue;
        scan.deepSamples[0][k] = pair ? o.red : 0x3FFFFFFF;
        scan.deepSamples[1][k] = o.green;
        scan.deepSamples[2][k] = o.blue;
    }
    if (highestOld > 0xFFFF) return false;
    setup.highestOld = highestOld;
    setup.deepOlds = highestOld > 255;
    setup.deepLimitPlusOne =
        _mm256_set1_epi64x(std::min(rule.squaredLimit, beyondEveryDeepDistance - 1) + 1);
    setup.fullLimit = _mm256_set1_epi32(static_cast<int>(
        static_cast<std::uint32_t>(std::min(rule.squaredLimit, beyondEvery15BitDistance - 1))));
    // Samples of 16 bits, under a limit below 32767^2: each gap capped at
    // the least that is out of reach on its own still fits 15 bits, and a
    // capped gap puts the distance out of reach as the true one does, so
    // the capped distances, in 16-bit halves, decide exactly.
    setup.capped = rule.squaredLimit < cappedLimitCeiling;
    setup.gapCap = _mm256_set1_epi16(static_cast<short>(
        setup.capped ? std::sqrt(static_cast<double>(rule.squaredLimit)) + 1 : 0));
    // A float a little above the largest limit that matters, so that every
    // pair reaching a box passes despite rounding.
    setup.cullLimit = _mm256_set1_ps(static_cast<float>(
        static_cast<double>(std::min(rule.squaredLimit, beyondEveryDeepDistance - 1)) *
        (1.0 + 1.0 / (1 << 20))));
    setup.olds = colorTable(rule.oldColors, setup.many ? 0 : pairCount);
    setup.news = colorTable(rule.newColors, setup.many ? 0 : pairCount);
    setup.parts = (pairCount + lanes - 1) / lanes;
    setup.paint = rule.unmatched.paint;
    setup.limitPlusOne = _mm256_set1_epi32(belowLimit(rule.squaredLimit));
    setup.soft = rule.soft.width > 0;
    // Kept for the image, the cells cost nothing to build: the rest of the
    // row goes to them at the first stretch that many pairs reach.
    setup.stored = pixelsShareCells(rule);
    setup.constants = softConstants(rule);
    setup.paintedChannels = broadcast(rule.unmatched.color);
    stepOf(rule.unmatched.color, setup.painted);
    return true;
}

// The pairs (of pairCount) that can reach the box, in order, into
// scan.reaching; returns their count. Every pair, for samples past 16 bits.
KAVREL_TARGET_AVX2 std::int32_t stretchReaching(Scan& scan, const ScanSetup& setup,
                                                std::int32_t pairCount, const Box& box, bool deep,
                                                bool huge) {
    std::int32_t reachCount = 0;
    if (huge) {
        for (std::int32_t i = 0; i < pairCount; ++i) scan.reaching[reachCount++] = i;
        return reachCount;
    }
    if (deep) {
        for (std::int32_t start = 0; start < pairCount; start += lanes) {
            reachCount = appendSetLanes(scan.reaching, reachCount, start,
                                        mayReach(scan, start, box.low, box.high, setup.cullLimit));
        }
        return reachCount;
    }
    const __m256i lowRedGreen =
        _mm256_set1_epi32(static_cast<int>(box.low.red | box.low.green << 16));
    const __m256i highRedGreen =
        _mm256_set1_epi32(static_cast<int>(box.high.red | box.high.green << 16));
    const __m256i lowBlue = _mm256_set1_epi32(static_cast<int>(box.low.blue));
    const __m256i highBlue = _mm256_set1_epi32(static_cast<int>(box.high.blue));
    for (std::int32_t start = 0; start < pairCount; start += lanes) {
        const __m256i gaps = _mm256_add_epi32(
            squaredGaps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan.redGreen + start)),
                        lowRedGreen, highRedGreen, _mm256_setzero_si256()),
            squaredGaps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan.blue + start)),
                        lowBlue, highBlue, _mm256_setzero_si256()));
        auto meets = static_cast<std::uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(setup.limitPlusOne, gaps))));
        reachCount = appendSetLanes(scan.reaching, reachCount, start, meets);
    }
    return reachCount;
}

// A step's lanes' first pairs among the reaching ones: each lane's index
// (-1 for none); given more than scannedPairs pairs, and 8-bit samples,
// the first's colours as they are found (chosen); a soft rule's squared
// distance to it.
struct StepFirsts {
    __m256i first;
    Channels chosenNew, chosenOld;
    bool chosen;
    __m256i firstSquared;
};

// One pass over the pairs that reach a stretch, last to first; where many
// reach, in order until each lane has its first.
KAVREL_TARGET_AVX2 inline StepFirsts firstPairsOfStep(const Scan& scan, const ScanSetup& setup,
                                                      std::int32_t reachCount, const Channels& p,
                                                      bool deep, bool wide) {
    const Packed packedPixels = packed(p);
    const __m256i none = _mm256_set1_epi32(-1);
    const bool many = setup.many, soft = setup.soft;
    StepFirsts f{none, {}, {}, false, _mm256_setzero_si256()};
    if (deep && !wide) {
        // Samples of up to 15 bits: exact in 16-bit halves, the sums of
        // their squares compared as unsigned.
        for (std::int32_t r = reachCount - 1; r >= 0; --r) {
            const std::int32_t i = scan.reaching[r];
            f.first =
                select(f.first, scan.indices[i],
                       atMost(squaredDistances(packedPixels, scan.packedOlds[i]), setup.fullLimit));
        }
    } else if (deep && setup.capped) {
        for (std::int32_t r = reachCount - 1; r >= 0; --r) {
            const std::int32_t i = scan.reaching[r];
            f.first = select(
                f.first, scan.indices[i],
                atMost(cappedSquaredDistances(packedPixels, scan.packedOlds[i], setup.gapCap),
                       setup.fullLimit));
        }
    } else if (deep) {
        for (std::int32_t r = reachCount - 1; r >= 0; --r) {
            const std::int32_t i = scan.reaching[r];
            f.first = select(f.first, scan.indices[i],
                             withinDeep(p, scan.broadOlds[i], setup.deepLimitPlusOne));
        }
    } else if (reachCount <= fewReaching) {
        for (std::int32_t r = reachCount - 1; r >= 0; --r) {
            const std::int32_t i = scan.reaching[r];
            const __m256i squared = squaredDistances(packedPixels, scan.packedOlds[i]);
            const __m256i within = _mm256_cmpgt_epi32(setup.limitPlusOne, squared);
            f.first = select(f.first, scan.indices[i], within);
            if (soft) f.firstSquared = select(f.firstSquared, squared, within);
            if (many) {
                f.chosenNew = select(f.chosenNew, scan.broadNews[i], within);
                if (soft) f.chosenOld = select(f.chosenOld, scan.broadOlds[i], within);
            }
        }
        f.chosen = many;
    } else {
        // Many pairs near: in order, until every lane has its first, whose
        // colours are taken as it is found.
        __m256i seen = _mm256_setzero_si256();
        for (std::int32_t r = 0; r < reachCount; ++r) {
            const std::int32_t i = scan.reaching[r];
            const __m256i squared = squaredDistances(packedPixels, scan.packedOlds[i]);
            const __m256i within = _mm256_cmpgt_epi32(setup.limitPlusOne, squared);
            const __m256i take = _mm256_andnot_si256(seen, within);
            f.first = select(f.first, scan.indices[i], take);
            if (soft) f.firstSquared = select(f.firstSquared, squared, take);
            if (many) {
                f.chosenNew = select(f.chosenNew, scan.broadNews[i], take);
                if (soft) f.chosenOld = select(f.chosenOld, scan.broadOlds[i], take);
            }
            seen = _mm256_or_si256(seen, within);
            if (_mm256_testc_si256(seen, none)) break;
        }
        f.chosen = many;
    }
    return f;
}

// A step written from its lanes' first pairs: their new colours (looked up
// in the tables, gathered, or as chosen), blended softly for a soft rule,
// kept elsewhere.
KAVREL_TARGET_AVX2 inline void writeFirsts(const MatchRule& rule, const ScanSetup& setup,
                                           const Channels& p, const StepFirsts& f, __m256i* dst) {
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256i taken = _mm256_xor_si256(_mm256_cmpeq_epi32(f.first, none), none);
    if (_mm256_testz_si256(taken, taken)) return;
    const Channels& kept = setup.paint ? setup.paintedChannels : p;
    Channels firstNew = f.chosen     ? f.chosenNew
                        : setup.many ? gathered(rule.newColors, f.first)
                                     : lookUp(setup.news, f.first, setup.parts);
    if (setup.soft) {
        const Channels firstOld = f.chosen     ? f.chosenOld
                                  : setup.many ? gathered(rule.oldColors, f.first)
                                               : lookUp(setup.olds, f.first, setup.parts);
        firstNew = softBlend(setup.constants, p, kept, firstOld, firstNew, f.firstSquared, taken);
    }
    storeChannels(select(kept, firstNew, taken), dst);
}

// The row a stretch at a time, each step's lanes given the first of the
// pairs that reach the stretch. The pairs' colours are looked up by index
// in tables of up to scannedPairs pairs; given more, they are selected as
// the pairs are found (gathered, for deep samples). Returns the pixels
// done, a multiple of eight: all but fewer than eight, unless, given more
// than scannedPairs pairs, it meets too many stretches that many pairs
// reach, samples above 16 bits, or, for a soft rule, above 255; the rest
// is left to the caller.
KAVREL_TARGET_AVX2 std::int32_t scanStretches(const MatchRule& rule, const Pixel* in, Pixel* out,
                                              std::int32_t width) {
    static_assert(sizeof(Scan) <= stackForLookups);
    Scan scan;
    ScanSetup setup;
    if (!startScan(rule, scan, setup)) return 0;
    const bool many = setup.many;
    std::int32_t column = 0, stretches = 0, busy = 0;
    while (column + lanes <= width) {
        const std::int32_t stretchEnd =
            column + std::min(stretchPixels, (width - column) / lanes * lanes);
        const Box box = boxOf(in + column, stretchEnd - column);
        const bool deep = setup.deepOlds || box.highest > 255, huge = box.highest > 0xFFFF;
        if (many && (huge || (setup.soft && deep))) return column;
        // Samples of 16 bits are measured in 64-bit lanes; others fit 16.
        const bool wide = box.highest > 32767 || setup.highestOld > 32767;
        const std::int32_t reachCount =
            stretchReaching(scan, setup, rule.pairCount, box, deep, huge);
        ++stretches;
        busy += reachCount > busyStretch;
        if (many && tooManyBusy(busy, stretches, setup.stored ? 0 : busySlack)) return column;
        for (; column < stretchEnd; column += lanes) {
            const auto* src = reinterpret_cast<const __m256i*>(&in[column].red);
            auto* dst = reinterpret_cast<__m256i*>(&out[column].red);
            const auto [a, b, c] = loadAndWriteUnmatched(src, dst, setup.paint, setup.painted);
            if (reachCount == 0) continue;
            if (huge || (setup.soft && deep)) {
                for (std::int32_t k = 0; k < lanes; ++k) resolve(rule, in, out, column + k);
                continue;
            }
            const Channels p = channelsOf(a, b, c);
            writeFirsts(rule, setup, p, firstPairsOfStep(scan, setup, reachCount, p, deep, wide),
                        dst);
        }
    }
    return column;
}

}  // namespace

bool withinScanned(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2 || rule.pairCount > scannedPairs)
        return false;
    std::uint32_t highest = 0;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        highest = std::max(
            {highest, rule.oldColors[i].red, rule.oldColors[i].green, rule.oldColors[i].blue});
    }
    // Deep old colours are blended softly elsewhere, as samples beyond 16
    // bits are matched, which no image has.
    if (highest > 0xFFFF || (highest > 255 && rule.soft.width > 0)) return false;
    using Scan = std::int32_t (*)(const MatchRule&, const Pixel*, Pixel*, std::int32_t);
    constexpr Scan scans[] = {nullptr, scanFew<1>, scanFew<2>, scanFew<3>, scanFew<4>};
    static_assert(std::size(scans) == fewPairs + 1, "a scan for each count of a few pairs");
    std::int32_t column = rule.pairCount <= 0 ? 0
                          : rule.pairCount <= fewPairs && highest <= 255
                              ? scans[rule.pairCount](rule, in, out, width)
                              : scanStretches(rule, in, out, width);
    finishRow(rule, in, out, column, width);
    return true;
}

std::int32_t withinStretches(const MatchRule& rule, const Pixel* in, Pixel* out,
                             std::int32_t width) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2 || !rule.fastWaysServe()) return 0;
    std::int32_t column = scanStretches(rule, in, out, width);
    // A scan that stops early stops at least a step short of the end.
    if (width - column < lanes) column = finishRow(rule, in, out, column, width);
    return column;
}

#else

bool withinScanned(const MatchRule&, const Pixel*, Pixel*, std::int32_t) { return false; }
std::int32_t withinStretches(const MatchRule&, const Pixel*, Pixel*, std::int32_t) { return 0; }

#endif
