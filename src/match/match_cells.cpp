// Matching within a tolerance in cells: the colour cube is cut into 16
// cells an axis, and a cell's list of candidate pairs is built the first
// time one of the row's pixels falls in it. A pixel then measures its
// distance to eight candidates at once, in 16-bit lanes whose neighbours'
// squares are summed into 32 bits: exactly for 8-bit samples, and for
// deeper ones as a bound that candidates must then pass in whole samples
// where the samples were cut. One source serves every processor: 16-byte
// vectors everywhere, and with AVX2 the same loops compiled for it, with
// a form of each measure that takes the eight in one 32-byte step.
//
// A cell's list holds, in pair order, every pair whose sphere meets the
// cell, and ends at the first pair whose sphere holds the whole cell: no
// pixel of the cell can get past that one. So the first candidate that a
// pixel is within reach of is its first pair of all.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>

#include "kavrel/simd_level.h"
#include "match_strategies.h"
#include "pixel_box.h"
#include "vectors.h"

#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace {

constexpr int cellShift = 4;  // 16 values an axis: 4096 cells
constexpr int axisCells = 256 >> cellShift;
constexpr std::size_t cubeCells = axisCells * axisCells * axisCells;

// Candidates are kept eight to a block, as the distance step takes them,
// in one cache line: noise reads blocks all over the cells.
constexpr int blockLanes = 8;
struct alignas(64) CandidateBlock {
    std::uint32_t redGreen[blockLanes];  // red in the low 16 bits, green in the high
    std::uint16_t blue[blockLanes];
    std::uint8_t pair[blockLanes];
    std::uint32_t used;  // bit k: lane k holds a candidate
    // In a cell's first block: how many blocks follow it, or unbuiltCell.
    std::uint32_t later;
};
static_assert(sizeof(CandidateBlock) == 64, "a block is one cache line");

// A cell needs at most this many blocks: every pair, and an empty block
// for a cell that none reaches.
constexpr std::size_t mostCellBlocks = maxColorPairs / blockLanes + 1;

// Enough blocks for the cells of a row of a photograph; when they run out,
// every cell is forgotten and built again as pixels need it.
constexpr std::size_t blockPool = 640;

// An image's stored cells keep at most 1 MiB of blocks. When they run out,
// every cell is forgotten, as on the stack.
constexpr std::size_t storedBlocks = (std::size_t{1} << 20) / sizeof(CandidateBlock);

// Each cell's first block, as its offset in bytes from the pool's start,
// which a pixel's lookup adds as it stands; the block says how many follow
// it. The pool's first block is no cell's: it holds no candidate, and an
// entry of 0 names it while the cell is not built.
using CellEntry = std::uint32_t;
static_assert(std::max(blockPool, storedBlocks) * sizeof(CandidateBlock) <= UINT32_MAX,
              "a block's offset fits an entry");
constexpr std::size_t firstPoolBlock = 1;
static_assert(std::min(blockPool, storedBlocks) >= firstPoolBlock + mostCellBlocks,
              "a pool holds its first block and a cell's");
constexpr std::uint32_t unbuiltCell = UINT32_MAX;  // the pool's first block's count

// The cells, their blocks' pool and the pairs that can reach the row (or,
// stored for an image, all its pairs), in order, with their samples as the
// blocks hold them. About 18 KiB, with the pool apart.
struct Cells {
    CandidateBlock* blocks = nullptr;
    std::size_t blockCount = 0;
    std::size_t blocksUsed = 0;
    CellEntry cells[cubeCells];
    std::int32_t reachCount = 0;
    std::uint32_t redGreen[maxColorPairs + blockLanes];
    std::uint16_t blue[maxColorPairs + blockLanes];
    std::uint8_t pair[maxColorPairs + blockLanes];
    const Pixel* newColors = nullptr;  // the rule's, set for each call
    std::int32_t builds = 0;
    // Kept for an image and never forgotten, each cell is built at most once
    // for the whole image: then building one always pays, and the checks
    // that it does are skipped.
    bool builtOnce = false;
    std::int32_t forgettings = 0;
    // Deep samples (maxval above 255): cells of 1 << cellBits values an
    // axis, 16 an axis as for 8-bit samples. Samples wider than 15 bits are
    // cut by cut bits; then a distance measured in cut samples, each gap
    // less slack, is a bound, and every candidate it lets through is
    // measured exactly before it counts.
    bool deep = false;
    int cut = 0;
    int cellBits = cellShift;
    std::uint16_t slack = 0;
    // Kept for an image of deep samples, whose rows are matched as their
    // bytes: samples uncut, and each gap capped at gapCap, the least that is
    // out of reach on its own, so that three capped squares sum within 32
    // bits and decide exactly (0xFFFF: gaps are not capped).
    std::uint16_t gapCap = 0xFFFF;
    // Lanes' distances match at most this, as unsigned numbers.
    std::uint32_t laneLimit = 0;
    std::int64_t squaredLimit = 0;
    const Pixel* oldColors = nullptr;
};

// Samples of at most this many bits have differences that fit signed
// 16-bit lanes, and three of their squares a signed 32-bit one.
constexpr int signedSumsBits = 14;
static_assert(3 * ((std::int64_t{1} << signedSumsBits) - 1) *
                      ((std::int64_t{1} << signedSumsBits) - 1) <=
                  INT32_MAX,
              "three squares of differences of such samples fit a signed 32-bit lane");

// Whether rows of bytes of samples of bits bits pay to be matched in the
// cells under limit: cellsLimitFloor, scaled from 255 to their largest.
inline bool limitPaysInCells(std::int64_t limit, int bits) {
    // Limits beyond every distance of 16-bit samples are all one, and the
    // products stay far within 64 bits.
    const std::int64_t top = (std::int64_t{1} << bits) - 1;
    return std::min(limit, beyondEveryDeepDistance) * 255 * 255 >= cellsLimitFloor * top * top;
}

// The index of the cell that holds a colour of 8-bit samples, or of
// samples in cells of 1 << cellBits values an axis.
inline std::size_t cellOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                          int cellBits = cellShift) {
    return blue >> cellBits | (green >> cellBits) << cellShift |
           (red >> cellBits) << (2 * cellShift);
}

// A pixel's samples as the blocks hold them, in every lane: red and green
// in the 16-bit halves of each 32-bit lane, blue in each 16-bit lane.
struct Broadcast {
    Samples8 redGreen, blue;
};

inline Broadcast broadcastOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return {(Samples8)(Words4{} + (red | green << 16)),
            Samples8{} + static_cast<std::uint16_t>(blue)};
}

// The same of a pixel's bytes, first lowest in v: moved into a vector
// whole and widened, where a lane's low byte comes first, then spread.
inline Broadcast broadcastOfBytes(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) {
        return broadcastOf(v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF);
    }
    const Samples8 w = (Samples8)lowShorts((Bytes16)(Words4{v, 0, 0, 0}));
    return {__builtin_shufflevector(w, w, 0, 1, 0, 1, 0, 1, 0, 1),
            __builtin_shufflevector(w, w, 2, 2, 2, 2, 2, 2, 2, 2)};
}

// A pixel's two-byte samples, most significant first, in the low three
// lanes: each sample's bytes swapped in one instruction or two.
inline Samples8 sampleVector(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) {
        Samples8 samples{};
        for (int k = 0; k < 3; ++k) {
            samples[k] = static_cast<std::uint16_t>((v >> (16 * k) & 0xFF) << 8 |
                                                    (v >> (16 * k + 8) & 0xFF));
        }
        return samples;
    }
    return swapSampleBytes((Samples8)(Words2{v, 0}));
}

inline Broadcast broadcastOfWideBytes(std::uint64_t v) {
    const Samples8 w = sampleVector(v);
    return {__builtin_shufflevector(w, w, 0, 1, 0, 1, 0, 1, 0, 1),
            __builtin_shufflevector(w, w, 2, 2, 2, 2, 2, 2, 2, 2)};
}

template <typename Vector, typename Sample>
inline Vector loadVector(const Sample* at) {
    Vector v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

#if KAVREL_HAS_AVX2_PATHS
// The 32-byte forms of the measures below: a block's red and green in one
// vector, its blue widened to 32-bit lanes, each pair of squares summed
// into a lane; the pixel's blue in every 32-bit lane. A pixel's bytes are
// spread by a byte shuffle, whose latency is what the lookup waits on.
struct Broadcast32 {
    __m256i redGreen, blue;
};

KAVREL_TARGET_AVX2 inline Broadcast32 spread32(__m128i samples) {
    return {_mm256_broadcastd_epi32(samples), _mm256_broadcastd_epi32(_mm_srli_epi64(samples, 32))};
}

template <bool avx2>
struct Spread;

template <>
struct Spread<true> {
    using Samples = Broadcast32;
    KAVREL_TARGET_AVX2 static Samples ofPixel(std::uint32_t red, std::uint32_t green,
                                              std::uint32_t blue) {
        return spread32(
            _mm_setr_epi32(static_cast<int>(red | green << 16), static_cast<int>(blue), 0, 0));
    }
    KAVREL_TARGET_AVX2 static Samples ofBytes(std::uint32_t v) {
        const __m256i w = _mm256_set1_epi32(static_cast<int>(v));
        return {_mm256_shuffle_epi8(w, _mm256_set1_epi32(static_cast<int>(0xFF01FF00u))),
                _mm256_shuffle_epi8(w, _mm256_set1_epi32(static_cast<int>(0xFFFFFF02u)))};
    }
    KAVREL_TARGET_AVX2 static Samples ofWideBytes(std::uint64_t v) {
        const __m256i w = _mm256_set1_epi64x(static_cast<long long>(v));
        return {_mm256_shuffle_epi8(w, _mm256_set1_epi32(0x02030001)),
                _mm256_shuffle_epi8(w, _mm256_set1_epi32(static_cast<int>(0xFFFF0405u)))};
    }
};

KAVREL_TARGET_AVX2 inline __m256i blueOf(const CandidateBlock& block) {
    return _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(block.blue)));
}
KAVREL_TARGET_AVX2 inline __m256i redGreenOf(const CandidateBlock& block) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(block.redGreen));
}

// Differences of samples of at most signedSumsBits bits fit signed 16-bit
// lanes, and three of their squares sum within a signed 32-bit one: the
// sums are exact, and compared as signed with the limit plus 1. Unused
// lanes hold a colour out of reach of 8-bit samples (see startBlock); of
// deeper ones, only used lanes count.
template <bool deep>
KAVREL_TARGET_AVX2 inline std::uint32_t differencesWithinAvx2(const CandidateBlock& block,
                                                              const Broadcast32& p,
                                                              std::uint32_t limit) {
    const __m256i dRedGreen = _mm256_sub_epi16(redGreenOf(block), p.redGreen);
    const __m256i dBlue = _mm256_sub_epi16(blueOf(block), p.blue);
    const __m256i distance =
        _mm256_add_epi32(_mm256_madd_epi16(dRedGreen, dRedGreen), _mm256_madd_epi16(dBlue, dBlue));
    const __m256i above = _mm256_set1_epi32(static_cast<int>(limit + 1));
    const auto within = static_cast<std::uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(above, distance))));
    return deep ? within & block.used : within;
}

// Gaps of 16-bit samples by saturating subtraction both ways, less slack
// where samples were cut.
template <bool cut>
KAVREL_TARGET_AVX2 inline __m256i cappedGapSquares(__m256i a, __m256i b, __m256i slack,
                                                   __m256i cap) {
    __m256i gap = _mm256_max_epu16(_mm256_subs_epu16(a, b), _mm256_subs_epu16(b, a));
    if constexpr (cut) gap = _mm256_subs_epu16(gap, slack);
    gap = _mm256_min_epu16(gap, cap);
    return _mm256_madd_epi16(gap, gap);
}

template <bool cut, bool signedSums>
KAVREL_TARGET_AVX2 inline std::uint32_t gapsWithinAvx2(const CandidateBlock& block,
                                                       const Broadcast32& p, Samples8 slackSamples,
                                                       Samples8 capSamples,
                                                       std::uint32_t limitSample) {
    const __m256i slack = _mm256_broadcastsi128_si256((__m128i)slackSamples);
    const __m256i cap = _mm256_broadcastsi128_si256((__m128i)capSamples);
    const __m256i limit = _mm256_set1_epi32(static_cast<int>(limitSample));
    const __m256i distance =
        _mm256_add_epi32(cappedGapSquares<cut>(redGreenOf(block), p.redGreen, slack, cap),
                         cappedGapSquares<cut>(blueOf(block), p.blue, slack, cap));
    const __m256i within =
        signedSums ? _mm256_cmpgt_epi32(_mm256_add_epi32(limit, _mm256_set1_epi32(1)), distance)
                   : _mm256_cmpeq_epi32(_mm256_min_epu32(distance, limit), distance);
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(within))) & block.used;
}
#else
template <bool avx2>
struct Spread;
#endif

// How each level's measures take a pixel: in 16-byte vectors, as
// Broadcast holds it.
template <>
struct Spread<false> {
    using Samples = Broadcast;
    static Samples ofPixel(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
        return broadcastOf(red, green, blue);
    }
    static Samples ofBytes(std::uint32_t v) { return broadcastOfBytes(v); }
    static Samples ofWideBytes(std::uint64_t v) { return broadcastOfWideBytes(v); }
};

// Bit k: candidate k of the block is within reach of pixel p, of samples
// of at most signedSumsBits bits, uncut (of 8 unless deep): their differences are
// squared as they are (see differencesWithinAvx2). The square of an 8-bit
// blue difference fits a 16-bit lane; a deeper one's is taken in 32 bits,
// each difference beside a zero.
template <bool avx2, bool deep = false>
struct DifferenceTest {
    static constexpr bool forAvx2 = avx2;
    using Samples = typename Spread<avx2>::Samples;
    std::uint32_t limit;
    explicit DifferenceTest(const Cells& c) : limit(c.laneLimit) {}
    std::uint32_t operator()(const CandidateBlock& block, const Samples& p) const {
#if KAVREL_HAS_AVX2_PATHS
        if constexpr (avx2) {
            return differencesWithinAvx2<deep>(block, p, limit);
        } else
#endif
        {
            const auto dLow = (Shorts8)(loadVector<Samples8>(block.redGreen) - p.redGreen);
            const auto dHigh = (Shorts8)(loadVector<Samples8>(block.redGreen + 4) - p.redGreen);
            const Samples8 dBlue = loadVector<Samples8>(block.blue) - p.blue;
            if constexpr (deep) {
                const Samples8 z{};
                const auto blueLow =
                    (Shorts8)__builtin_shufflevector(dBlue, z, 0, 8, 1, 9, 2, 10, 3, 11);
                const auto blueHigh =
                    (Shorts8)__builtin_shufflevector(dBlue, z, 4, 12, 5, 13, 6, 14, 7, 15);
                const auto low = (Ints4)(squaresInPairs(dLow) + squaresInPairs(blueLow));
                const auto high = (Ints4)(squaresInPairs(dHigh) + squaresInPairs(blueHigh));
                const Ints4 l = Ints4{} + static_cast<std::int32_t>(limit);
                return (wordLaneBits(low > l, high > l) ^ 0xFFu) & block.used;
            } else {
                const Samples8 blues = dBlue * dBlue;
                const auto low = (Ints4)(squaresInPairs(dLow) + lowWords(blues));
                const auto high = (Ints4)(squaresInPairs(dHigh) + highWords(blues));
                // The lanes out of reach, whose compare leaves the limit
                // as it is for the next, then the others.
                const Ints4 l = Ints4{} + static_cast<std::int32_t>(limit);
                return wordLaneBits(low > l, high > l) ^ 0xFFu;
            }
        }
    }
};

// What the gaps' measure takes: each gap less slack, then capped, squared
// into 32 bits, summed and compared with limit.
struct GapMeasure {
    Samples8 slack, cap;
    std::uint32_t limit;
};

inline GapMeasure gapMeasureOf(const Cells& c) {
    return {Samples8{} + c.slack, Samples8{} + c.gapCap, c.laneLimit};
}

// Whether three squares of gaps capped at cap sum below 2^31, where a
// signed compare, one instruction, takes them.
constexpr bool sumsFitSigned(std::uint32_t cap) {
    return 3 * std::uint64_t{cap} * cap <= std::uint64_t{INT32_MAX};
}

// Bits of eight candidates whose gaps in red and green (the low four and
// the high four, interleaved) and in blue square and sum to at most limit.
// Gaps are at most 32768, which squares the same read as signed.
template <bool signedSums>
inline std::uint32_t withinSums(Samples8 redGreenLow, Samples8 redGreenHigh, Samples8 blue,
                                std::uint32_t limit) {
    Words4 blueLow, blueHigh;
    squaresOfSamples(blue, blueLow, blueHigh);
    const Words4 low = squaresInPairs((Shorts8)redGreenLow) + blueLow;
    const Words4 high = squaresInPairs((Shorts8)redGreenHigh) + blueHigh;
    const Words4 l = Words4{} + limit;
    if constexpr (signedSums) return wordLaneBits((Ints4)low <= (Ints4)l, (Ints4)high <= (Ints4)l);
    return wordLaneBits((Ints4)(low <= l), (Ints4)(high <= l));
}

// Bit k: candidate k of the block may be within reach of pixel p (a bound
// from below of its distance is; exactly so without slack, which only
// cells of cut samples have); with signedSums, for caps whose sums fit it.
template <bool avx2, bool cut, bool signedSums = false>
struct GapTest {
    static constexpr bool forAvx2 = avx2;
    using Samples = typename Spread<avx2>::Samples;
    GapMeasure m;
    explicit GapTest(const Cells& c) : m(gapMeasureOf(c)) {}
    std::uint32_t operator()(const CandidateBlock& block, const Samples& p) const {
#if KAVREL_HAS_AVX2_PATHS
        if constexpr (avx2) {
            return gapsWithinAvx2<cut, signedSums>(block, p, m.slack, m.cap, m.limit);
        } else
#endif
        {
            const auto gapOf = [this](Samples8 a, Samples8 b) {
                const Samples8 gap = sampleGaps(a, b);
                return cappedSamples(cut ? saturatedDifference(gap, m.slack) : gap, m.cap);
            };
            return withinSums<signedSums>(
                       gapOf(loadVector<Samples8>(block.redGreen), p.redGreen),
                       gapOf(loadVector<Samples8>(block.redGreen + 4), p.redGreen),
                       gapOf(loadVector<Samples8>(block.blue), p.blue), m.limit) &
                   block.used;
        }
    }
};

// An empty block. Its unused lanes hold a colour out of every pixel's
// reach, and name pair 0, so that reading one names a pair that exists.

void startBlock(CandidateBlock& block) {
    std::fill(std::begin(block.redGreen), std::end(block.redGreen), unreachableRedGreen);
    std::fill(std::begin(block.blue), std::end(block.blue), std::uint16_t{0});
    std::fill(std::begin(block.pair), std::end(block.pair), std::uint8_t{0});
    block.used = 0;
    block.later = 0;
}

void append(Cells& c, std::int32_t reaching, std::size_t& block) {
    CandidateBlock& b = c.blocks[block];
    int lane = std::popcount(b.used);
    b.redGreen[lane] = c.redGreen[reaching];
    b.blue[lane] = c.blue[reaching];
    b.pair[lane] = c.pair[reaching];
    b.used |= 1u << lane;
    if (lane == blockLanes - 1) startBlock(c.blocks[++block]);
}

// Builds the list of the cell at index, eight pairs a step; returns its
// entry. Each pair's gap to the cell, less slack, says whether its sphere
// meets the cell; its farther reach, plus slack, whether it holds it.
__attribute__((noinline)) CellEntry buildCell(Cells& c, std::size_t index) {
    if (c.blocksUsed + mostCellBlocks > c.blockCount) {
        std::memset(c.cells, 0, sizeof c.cells);
        c.blocksUsed = firstPoolBlock;
        c.builtOnce = false;
        ++c.forgettings;
    }
    const std::uint32_t corner[3] = {
        static_cast<std::uint32_t>(index >> (2 * cellShift)) << c.cellBits,
        static_cast<std::uint32_t>(index >> cellShift & (axisCells - 1)) << c.cellBits,
        static_cast<std::uint32_t>(index & (axisCells - 1)) << c.cellBits};
    const std::uint32_t side = (std::uint32_t{1} << c.cellBits) - 1;
    Broadcast low = broadcastOf(corner[0], corner[1], corner[2]);
    Broadcast high = broadcastOf(corner[0] + side, corner[1] + side, corner[2] + side);
    const GapMeasure m = gapMeasureOf(c);
    std::size_t first = c.blocksUsed, block = first;
    startBlock(c.blocks[block]);
    bool closed = false;
    // The gaps of samples s to the range low to high (at most one of the
    // two is above 0), less slack and capped; and the farther reaches.
    const auto gaps = [&m](Samples8 s, Samples8 from, Samples8 to) {
        const Samples8 gap = saturatedDifference(from, s) | saturatedDifference(s, to);
        return cappedSamples(saturatedDifference(gap, m.slack), m.cap);
    };
    const auto reaches = [&m](Samples8 s, Samples8 from, Samples8 to) {
        const Samples8 reach =
            greatestSamples(saturatedDifference(s, from), saturatedDifference(to, s));
        return cappedSamples(saturatedSum(reach, m.slack), m.cap);
    };
    for (std::int32_t start = 0; start < c.reachCount && !closed; start += blockLanes) {
        const auto redGreenLow = loadVector<Samples8>(c.redGreen + start);
        const auto redGreenHigh = loadVector<Samples8>(c.redGreen + start + 4);
        const auto blue = loadVector<Samples8>(c.blue + start);
        const std::uint32_t valid =
            c.reachCount - start >= blockLanes
                ? 0xFFu
                : (1u << static_cast<std::uint32_t>(c.reachCount - start)) - 1;
        std::uint32_t meets = withinSums<false>(gaps(redGreenLow, low.redGreen, high.redGreen),
                                                gaps(redGreenHigh, low.redGreen, high.redGreen),
                                                gaps(blue, low.blue, high.blue), m.limit) &
                              valid;
        const std::uint32_t holds =
            withinSums<false>(reaches(redGreenLow, low.redGreen, high.redGreen),
                              reaches(redGreenHigh, low.redGreen, high.redGreen),
                              reaches(blue, low.blue, high.blue), m.limit) &
            valid;
        while (meets != 0) {
            const auto lane = static_cast<std::int32_t>(std::countr_zero(meets));
            meets &= meets - 1;
            append(c, start + lane, block);
            if (holds >> lane & 1) {
                closed = true;
                break;
            }
        }
    }
    // An empty cell gets an empty block, so that every cell has one.
    if (c.blocks[block].used != 0 || block == first) ++block;
    c.blocksUsed = block;
    c.blocks[first].later = static_cast<std::uint32_t>(block - first - 1);
    const auto entry = static_cast<CellEntry>(first * sizeof(CandidateBlock));
    c.cells[index] = entry;
    ++c.builds;
    return entry;
}

inline const CandidateBlock* firstBlock(Cells& c, std::size_t index) {
    CellEntry entry = c.cells[index];
    if (entry == 0) entry = buildCell(c, index);
    return reinterpret_cast<const CandidateBlock*>(reinterpret_cast<const char*>(c.blocks) + entry);
}

// The first candidate within reach of the pixel p in the cell at index,
// the cells' blocks at pool: its lane's bit in the mask returned, and its
// block in block; a mask of 0 when none is. The first block is tested as
// the entry names it, built or not (the pool's first block holds no
// candidate); only a pixel that none of it holds asks what follows, so
// that a pixel matched at once takes no branch on its cell's count.
template <typename Test>
inline std::uint32_t firstWithin(Cells& c, const char* pool, std::size_t index,
                                 const typename Test::Samples& p, const Test& test,
                                 const CandidateBlock*& block) {
    block = reinterpret_cast<const CandidateBlock*>(pool + c.cells[index]);
    std::uint32_t within = test(*block, p);
    if (within == 0 && block->later != 0) [[unlikely]] {
        if (block->later == unbuiltCell) {
            block = reinterpret_cast<const CandidateBlock*>(pool + buildCell(c, index));
            within = test(*block, p);
        }
        for (std::uint32_t left = block->later; left > 0 && within == 0; --left) {
            ++block;
            within = test(*block, p);
        }
    }
    return within;
}

// The lane of within's first bit, or 0 when it has none, which names a
// pair that exists: a bit past the lanes keeps the count of zeros from
// needing a branch of its own for none.
inline std::uint32_t firstLane(std::uint32_t within) {
    return static_cast<std::uint32_t>(std::countr_zero(within | 1u << blockLanes)) &
           (blockLanes - 1);
}

// Matched where within has a bit, else kept: by a mask, not a branch that
// mixed answers would make the processor mispredict.
template <typename Word>
inline Word chosen(std::uint32_t within, Word matched, Word kept) {
    const Word take = Word{0} - Word{within != 0};
    return kept ^ ((kept ^ matched) & take);
}

// A pixel's word: its first pair's new bytes, with top (the next pixel's
// bytes as read) above them, where within has a bit, else kept. Where the
// answers are mostly one, by the branch, which costs less than the mask;
// its lane then is counted without firstLane's guard for none, which the
// branch has settled.
template <bool foreseen, typename Word>
inline Word chosenWord(std::uint32_t within, const CandidateBlock& block, const Word* newBytes,
                       Word top, Word kept) {
    if constexpr (foreseen) {
        return within != 0 ? newBytes[block.pair[std::countr_zero(within)]] | top : kept;
    }
    return chosen(within, newBytes[block.pair[firstLane(within)]] | top, kept);
}

// Under limits from cellsLimitFloor up, nearly every pixel of a
// photograph has a pair, and the branch is foreseen (its palette within
// closeness 10: the branch took 0.92 of the mask's time with AVX2, 0.91
// without; noise 1.07); below it, where the cells take calls that the
// 16-byte steps leave, pixels are mixed (its palette within closeness 2:
// the mask took 0.74 of the branch's time).
inline bool pixelsMostlyMatch(std::int64_t limit, int bits) {
    return limitPaysInCells(limit, bits);
}

// A cell's list costs about what testing every pair costs one pixel: cells
// pay while there are at least this many pixels for every cell built. Rows
// that gather at first and scatter later are caught as they go.
constexpr std::int32_t pixelsPerBuild = 4;
constexpr std::int32_t pixelsBetweenChecks = 1024;

// Pixels of 8-bit samples: where the pixel at p comes from, its first
// pair's new colour or what it is unmatched, chosen as a pointer in one
// step rather than a sample at a time.
template <typename Test>
inline const Pixel* recolorInCells(Cells& c, const Pixel* p, const Test& test, const Pixel* kept) {
    const CandidateBlock* block = nullptr;
    const std::uint32_t within =
        firstWithin(c, reinterpret_cast<const char*>(c.blocks), cellOf(p->red, p->green, p->blue),
                    Spread<Test::forAvx2>::ofPixel(p->red, p->green, p->blue), test, block);
    const Pixel* matched = c.newColors + block->pair[firstLane(within)];
    return reinterpret_cast<const Pixel*>(chosen(within, reinterpret_cast<std::uintptr_t>(matched),
                                                 reinterpret_cast<std::uintptr_t>(kept)));
}

// Matches the row's pixels; returns how many it did, which is fewer than
// width when cells are being built for so many of the pixels that the
// grid would do better with the rest.
template <typename Test>
std::int32_t matchInCells(Cells& c, const Pixel* in, Pixel* out, std::int32_t width,
                          Unmatched unmatched) {
    const Test test(c);
    std::int32_t column = 0;
    while (column < width) {
        if (column > 0 && !c.builtOnce && c.builds * pixelsPerBuild > column) return column;
        const std::int32_t stop = std::min(width, column + pixelsBetweenChecks);
        for (; column < stop; ++column) {
            // Along a run of one colour, common in drawings, the last result is
            // repeated.
            if (column > 0 && in[column] == in[column - 1]) {
                out[column] = out[column - 1];
                continue;
            }
            const Pixel* p = in + column;
            out[column] = *recolorInCells(c, p, test, unmatched.paint ? &unmatched.color : p);
        }
    }
    return width;
}

// Deep samples: the first pair within the exact limit of p, or -1. The
// candidates the bound lets through are measured in pair order, so the
// first that is within is the first pair of all.
template <bool avx2>
std::int32_t firstDeep(Cells& c, Pixel p, const GapTest<avx2, true>& test) {
    const std::uint32_t red = p.red >> c.cut, green = p.green >> c.cut, blue = p.blue >> c.cut;
    const CandidateBlock* block = firstBlock(c, cellOf(red, green, blue, c.cellBits));
    const auto samples = Spread<avx2>::ofPixel(red, green, blue);
    for (std::uint32_t count = block->later + 1; count > 0; --count, ++block) {
        std::uint32_t may = test(*block, samples);
        // Uncut samples are measured exactly: the first is the pair.
        if (c.slack == 0 && may != 0) return block->pair[std::countr_zero(may)];
        for (; may != 0; may &= may - 1) {
            std::uint8_t pair = block->pair[std::countr_zero(may)];
            if (squaredDistance(p, c.oldColors[pair]) <= c.squaredLimit) return pair;
        }
    }
    return -1;
}

template <bool avx2>
std::int32_t matchDeepInCells(Cells& c, const Pixel* in, Pixel* out, std::int32_t width,
                              Unmatched unmatched) {
    const GapTest<avx2, true> test(c);
    std::int32_t column = 0;
    while (column < width) {
        if (column > 0 && !c.builtOnce && c.builds * pixelsPerBuild > column) return column;
        const std::int32_t stop = std::min(width, column + pixelsBetweenChecks);
        for (; column < stop; ++column) {
            const Pixel p = in[column];
            if (column > 0 && p == in[column - 1]) {
                out[column] = out[column - 1];
                continue;
            }
            std::int32_t pair = firstDeep(c, p, test);
            out[column] = pair >= 0 ? c.newColors[pair] : unmatched.of(p);
        }
    }
    return width;
}

// Rows of Pixels in the cells of their samples.
template <bool avx2>
std::int32_t matchPixelsInCells(Cells& c, const Pixel* in, Pixel* out, std::int32_t width,
                                Unmatched unmatched) {
    if (c.deep) return matchDeepInCells<avx2>(c, in, out, width, unmatched);
    return matchInCells<DifferenceTest<avx2>>(c, in, out, width, unmatched);
}

#if KAVREL_HAS_AVX2_PATHS
// The loops of this file compiled for AVX2 (flatten takes in every call
// but the cells' building), with its forms of the measures.
KAVREL_TARGET_AVX2 __attribute__((flatten)) std::int32_t matchPixelsInCellsAvx2(
    Cells& c, const Pixel* in, Pixel* out, std::int32_t width, Unmatched unmatched) {
    return matchPixelsInCells<true>(c, in, out, width, unmatched);
}
#endif

// Rows of bytes, in place, in the image's cells. A pixel's bytes are read
// as a word with the next pixel's first sample after them, first byte
// lowest whatever the machine's order.
template <typename Word>
inline Word loadWord(const unsigned char* at) {
    Word w = 0;
    std::memcpy(&w, at, sizeof w);
    if constexpr (std::endian::native == std::endian::big) {
        if constexpr (sizeof(Word) == 8) return __builtin_bswap64(w);
        return __builtin_bswap32(w);
    }
    return w;
}
template <typename Word>
inline void storeWord(Word w, unsigned char* at) {
    if constexpr (std::endian::native == std::endian::big) {
        if constexpr (sizeof(Word) == 8) {
            w = __builtin_bswap64(w);
        } else {
            w = __builtin_bswap32(w);
        }
    }
    std::memcpy(at, &w, sizeof w);
}

// The forms of rows of bytes: a pixel's bytes as a Word, and what each
// pixel becomes: the new colour's bytes of its first pair, else kept.
template <typename Test, bool mostlyMatched>
struct ByteForm {
    static constexpr bool forAvx2 = Test::forAvx2;
    using Word = std::uint32_t;
    static constexpr std::size_t pixelBytes = 3;
    static constexpr Word pixelMask = (Word{1} << (8 * pixelBytes)) - 1;
    static Word wordOf(Pixel p) { return p.red | p.green << 8 | p.blue << 16; }
    Test test;
    const char* pool;  // the cells' blocks, held apart so that they stay in a register
    explicit ByteForm(const Cells& c) : test(c), pool(reinterpret_cast<const char*>(c.blocks)) {}
    // The cell of a pixel's bytes, as cellOf gives it: bits 4 to 7, 12 to 15
    // and 20 to 23 are the top four of red, green and blue, which a product
    // gathers in bits 20 to 31, red highest, its other terms elsewhere.
    static std::size_t cellOfBytes(Word v) {
        static_assert(cellShift == 4,
                      "the cell of a pixel's bytes takes the top four bits of each");
        return static_cast<std::uint32_t>((v & 0xF0F0F0) * 0x1001001u) >> 20;
    }
    Word recolor(Cells& c, Word v, const Word* newBytes, Word kept) const {
        const CandidateBlock* block = nullptr;
        const std::uint32_t within =
            firstWithin(c, pool, cellOfBytes(v), Spread<forAvx2>::ofBytes(v), test, block);
        return chosenWord<mostlyMatched>(within, *block, newBytes, v & ~pixelMask, kept);
    }
};

// Two-byte samples, most significant byte first; sixteen of them a sample,
// or fewer. Capped gaps whose sums fit a signed compare (a root below
// 26754: closeness below 23.5 for 16-bit samples) are compared so
// (cappedSigned).
template <bool avx2, bool capped, bool cappedSigned = false>
struct WideForm {
    static constexpr bool forAvx2 = avx2;
    using Word = std::uint64_t;
    static constexpr std::size_t pixelBytes = 6;
    static constexpr Word pixelMask = (Word{1} << (8 * pixelBytes)) - 1;
    static Word wordOf(Pixel p) {
        Word bytes = 0;
        int shift = 0;
        for (std::uint32_t sample : {p.red, p.green, p.blue}) {
            bytes |= Word{sample >> 8 & 0xFF} << shift | Word{sample & 0xFF} << (shift + 8);
            shift += 16;
        }
        return bytes;
    }
    // Deep samples' stored cells are uncut: the gaps of samples of 15 and
    // 16 bits are capped, narrower ones' differences squared as they are.
    std::conditional_t<capped, GapTest<avx2, false, cappedSigned>, DifferenceTest<avx2, true>> test;
    int cellBits;
    const char* pool;
    explicit WideForm(const Cells& c)
        : test(c), cellBits(c.cellBits), pool(reinterpret_cast<const char*>(c.blocks)) {}
    Word recolor(Cells& c, Word v, const Word* newBytes, Word kept) const {
        // The cell, in few scalar steps: the bytes reversed put each
        // sample whole in 16 bits, blue lowest; the top four bits of each
        // at bits 0, 16 and 32 of tops are gathered in cellOf's order by a
        // product whose terms meet nowhere else in bits 24 to 35.
        constexpr Word nibbles = 0x000F000F000F;
        static_assert(cellShift == 4, "a cell takes four bits of each sample");
        const Word tops = __builtin_bswap64(v) >> (16 + cellBits) & nibbles;
        const auto index = static_cast<std::size_t>((tops * 0x1001001) >> 24 & 0xFFF);
        const CandidateBlock* block = nullptr;
        const std::uint32_t within =
            firstWithin(c, pool, index, Spread<avx2>::ofWideBytes(v), test, block);
        // Deep samples' cells are kept only under limits they pay for.
        return chosenWord<true>(within, *block, newBytes, v & ~pixelMask, kept);
    }
};

// The pixels of columns from up to to, of a row of width pixels, in
// place. Each pixel's bytes are read, with the next pixel's first sample,
// before the pixel before it is written with as many bytes, the last of
// them that first sample as it stands: so no read waits on a write it
// overlaps. The last two pixels of the row, whose reads would pass its
// end, are done apart. Along runs of one colour, where the caller expects
// them, the last result is repeated; elsewhere the test would only cost.
template <typename Form, bool paint, bool runs>
void cellBytesPiece(Cells& c, unsigned char* bytes, std::int32_t from, std::int32_t to,
                    std::int32_t width, const typename Form::Word* newBytes,
                    typename Form::Word painted) {
    using Word = typename Form::Word;
    // Made here, so that what it holds stays in registers across the stores
    // to the row, which could be to any memory.
    const Form form(c);
    constexpr std::size_t step = Form::pixelBytes;
    constexpr Word pixelMask = Form::pixelMask;
    std::int32_t column = from;
    const std::int32_t wholeStop = std::min(to, width - 2);
    if (column < wholeStop) {
        Word v = loadWord<Word>(bytes + step * static_cast<std::size_t>(column));
        // Unlike every colour, the first is not repeated.
        Word previous = ~v, previousResult = 0;
        for (; column < wholeStop; ++column) {
            unsigned char* at = bytes + step * static_cast<std::size_t>(column);
            const Word next = loadWord<Word>(at + step);
            Word result = 0;
            if constexpr (runs) {
                if (((v ^ previous) & pixelMask) != 0) {
                    previous = v;
                    previousResult = form.recolor(c, v, newBytes, paint ? painted : v) & pixelMask;
                }
                result = previousResult | (v & ~pixelMask);
            } else {
                result = form.recolor(c, v, newBytes, paint ? painted | (v & ~pixelMask) : v);
            }
            storeWord<Word>(result, at);
            v = next;
        }
    }
    for (; column < to; ++column) {
        unsigned char* at = bytes + step * static_cast<std::size_t>(column);
        Word v = 0;
        for (std::size_t b = 0; b < step; ++b) v |= Word{at[b]} << (8 * b);
        Word result = form.recolor(c, v, newBytes, paint ? painted : v);
        for (std::size_t b = 0; b < step; ++b, result >>= 8) {
            at[b] = static_cast<unsigned char>(result);
        }
    }
}

#if KAVREL_HAS_AVX2_PATHS
// The same compiled for AVX2, as matchPixelsInCellsAvx2 is.
template <typename Form, bool paint, bool runs>
KAVREL_TARGET_AVX2 __attribute__((flatten)) void cellBytesPieceAvx2(
    Cells& c, unsigned char* bytes, std::int32_t from, std::int32_t to, std::int32_t width,
    const typename Form::Word* newBytes, typename Form::Word painted) {
    cellBytesPiece<Form, paint, runs>(c, bytes, from, to, width, newBytes, painted);
}
#endif

#if KAVREL_HAS_SHUFFLE_PATHS
// The 16-byte forms compiled for the shuffles level too, where a pixel's
// bytes are spread by one byte shuffle rather than by SSE2's unpacks and
// shuffles of words.
template <typename Form, bool paint, bool runs>
KAVREL_TARGET_SHUFFLES __attribute__((flatten)) void cellBytesPieceShuffles(
    Cells& c, unsigned char* bytes, std::int32_t from, std::int32_t to, std::int32_t width,
    const typename Form::Word* newBytes, typename Form::Word painted) {
    cellBytesPiece<Form, paint, runs>(c, bytes, from, to, width, newBytes, painted);
}
#endif

// Runs are expected where this many of a call's first pixels repeat the
// one before: drawings have far more, photographs next to none.
constexpr std::int32_t runsSampled = 64;
constexpr std::int32_t repeatsForRuns = 8;

template <typename Form>
std::int32_t matchBytesInCells(Cells& c, unsigned char* bytes, std::int32_t width,
                               Unmatched unmatched, const Pixel* newColors,
                               std::int32_t pairCount) {
    using Word = typename Form::Word;
    constexpr std::size_t step = Form::pixelBytes;
    static_assert(sizeof(Word) > step && sizeof(Word) < 2 * step,
                  "a pixel's word holds its bytes and part of the next pixel's");
    Word newBytes[maxColorPairs];
    for (std::int32_t i = 0; i < pairCount; ++i) newBytes[i] = Form::wordOf(newColors[i]);
    const Word painted = Form::wordOf(unmatched.color);
    std::int32_t repeats = 0;
    for (std::int32_t k = 1; k < std::min(width, runsSampled); ++k) {
        const unsigned char* at = bytes + step * static_cast<std::size_t>(k);
        repeats += std::memcmp(at, at - step, step) == 0;
    }
    using Piece = void (*)(Cells&, unsigned char*, std::int32_t, std::int32_t, std::int32_t,
                           const Word*, Word);
    constexpr Piece pieces[2][2] = {
        {cellBytesPiece<Form, false, false>, cellBytesPiece<Form, false, true>},
        {cellBytesPiece<Form, true, false>, cellBytesPiece<Form, true, true>}};
    Piece piece = pieces[unmatched.paint][repeats >= repeatsForRuns];
#if KAVREL_HAS_SHUFFLE_PATHS
    constexpr Piece shufflePieces[2][2] = {
        {cellBytesPieceShuffles<Form, false, false>, cellBytesPieceShuffles<Form, false, true>},
        {cellBytesPieceShuffles<Form, true, false>, cellBytesPieceShuffles<Form, true, true>}};
    if (kavrel::shufflePathsRun())
        piece = shufflePieces[unmatched.paint][repeats >= repeatsForRuns];
#endif
#if KAVREL_HAS_AVX2_PATHS
    constexpr Piece avx2Pieces[2][2] = {
        {cellBytesPieceAvx2<Form, false, false>, cellBytesPieceAvx2<Form, false, true>},
        {cellBytesPieceAvx2<Form, true, false>, cellBytesPieceAvx2<Form, true, true>}};
    // A form's AVX2 measure runs only in the loops compiled for it.
    if constexpr (Form::forAvx2) piece = avx2Pieces[unmatched.paint][repeats >= repeatsForRuns];
#endif
    for (std::int32_t column = 0; column < width; column += pixelsBetweenChecks) {
        if (column > 0 && !c.builtOnce && c.builds * pixelsPerBuild > column) return column;
        piece(c, bytes, column, std::min(width, column + pixelsBetweenChecks), width, newBytes,
              painted);
    }
    return width;
}

// Whether the row's pixels gather in few cells not yet built, as a
// photograph's do: a cell's list costs as much to build as testing every
// pair costs a pixel, so rows of noise, where nearly every pixel has a cell
// of its own, are left to the grid until the cells they need are built. The
// first pixels decide.
constexpr std::int32_t sampledPixels = 512;

bool fewCells(const Cells& c, const Pixel* in, std::int32_t width) {
    std::uint64_t seen[cubeCells / 64] = {};
    std::int32_t sampled = std::min(width, sampledPixels), unbuilt = 0;
    for (std::int32_t column = 0; column < sampled; ++column) {
        Pixel p = in[column];
        std::size_t index = cellOf(p.red >> c.cut, p.green >> c.cut, p.blue >> c.cut, c.cellBits);
        std::uint64_t bit = std::uint64_t{1} << (index % 64);
        unbuilt += (seen[index / 64] & bit) == 0 && c.cells[index] == 0;
        seen[index / 64] |= bit;
    }
    return pixelsPerBuild * unbuilt <= sampled;
}

// Empty cells that measure distances to the rule's old colours, of samples
// of at most bits bits, and hold no pairs yet.
void startCells(Cells& c, const MatchRule& rule, int bits, CandidateBlock* blocks,
                std::size_t blockCount, bool capGaps) {
    const bool deep = bits > 8;
    const int cut = capGaps ? 0 : std::max(0, bits - 15);
    std::memset(c.cells, 0, sizeof c.cells);
    c.blocks = blocks;
    c.blockCount = blockCount;
    c.blocksUsed = firstPoolBlock;
    // Unbuilt cells' entry names an empty block that says so.
    startBlock(blocks[0]);
    blocks[0].later = unbuiltCell;
    c.reachCount = 0;
    c.deep = deep;
    c.cut = cut;
    c.cellBits = deep ? bits - cut - cellShift : cellShift;
    c.slack = cut > 0 ? 1 : 0;
    c.squaredLimit = rule.squaredLimit;
    c.oldColors = rule.oldColors;
    // Cut samples (of 15 bits at most) are measured against the limit
    // divided by the cut's square, rounded down: a bound above it puts the
    // distance itself above the limit.
    c.laneLimit = static_cast<std::uint32_t>(
        deep ? std::min(rule.squaredLimit >> (2 * cut), beyondEvery15BitDistance - 1)
             : std::min(rule.squaredLimit, beyondEveryDistance - 1));
    c.gapCap = 0xFFFF;
    if (capGaps) {
        c.laneLimit = static_cast<std::uint32_t>(rule.squaredLimit);
        c.gapCap = static_cast<std::uint16_t>(rootAbove(rule.squaredLimit));
    }
}

// Only pairs that reach box can be any of its cells' candidates.
void addReachingPairs(Cells& c, const MatchRule& rule, const Box& box) {
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        Pixel o = rule.oldColors[i];
        std::int64_t gap = squaredGap(o.red, box.low.red, box.high.red) +
                           squaredGap(o.green, box.low.green, box.high.green) +
                           squaredGap(o.blue, box.low.blue, box.high.blue);
        if (gap > rule.squaredLimit) continue;
        c.redGreen[c.reachCount] = o.red >> c.cut | (o.green >> c.cut) << 16;
        c.blue[c.reachCount] = static_cast<std::uint16_t>(o.blue >> c.cut);
        c.pair[c.reachCount] = static_cast<std::uint8_t>(i);
        ++c.reachCount;
    }
    std::fill(c.redGreen + c.reachCount, c.redGreen + c.reachCount + blockLanes, 0u);
    std::fill(c.blue + c.reachCount, c.blue + c.reachCount + blockLanes, std::uint16_t{0});
}

// Matches the row in the cells, unless evenWhenItCosts is false and they
// would not pay; what they leave, the grid or the plain loop does.
bool matchRow(Cells& c, const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
              bool evenWhenItCosts) {
    if (!evenWhenItCosts && !c.builtOnce && !fewCells(c, in, width)) return false;
    c.builds = 0;
    c.newColors = rule.newColors;
    auto match = matchPixelsInCells<false>;
#if KAVREL_HAS_AVX2_PATHS
    if (kavrel::simdLevel() >= kavrel::SimdLevel::avx2) match = matchPixelsInCellsAvx2;
#endif
    const std::int32_t done = match(c, in, out, width, rule.unmatched);
    if (done < width && !withinGrid(rule, in + done, out + done, width - done, false)) {
        withinLinear(rule, in + done, out + done, width - done);
    }
    return true;
}

}  // namespace

// The cells of an image's pairs of 8-bit old colours: built as its rows
// need them and kept for its later rows, for one thread at a time.
struct CellStore {
    Cells cells;
    std::unique_ptr<CandidateBlock[]> blocks;
};

void CellStoreDelete::operator()(CellStore* store) const { delete store; }

std::int32_t cellStoreForgettings(const CellStore& store) { return store.cells.forgettings; }

CellStoreOwner makeCellStore(const MatchRule& rule, std::uint32_t maxval) {
    if (!rule.fastWaysServe() || rule.exact() || rule.pairCount <= scannedPairs) return {};
    // Deep samples' cells serve only rows of bytes, which take hard rules
    // under a limit that capped gaps decide and the cells pay for.
    const bool deep = maxval > 255;
    const int bits = deep ? static_cast<int>(std::bit_width(maxval)) : 8;
    if (maxval > 0xFFFF) return {};
    if (deep && (rule.soft.width > 0 || rule.squaredLimit >= cappedLimitCeiling ||
                 !limitPaysInCells(rule.squaredLimit, bits))) {
        return {};
    }
    const std::uint32_t top = (std::uint32_t{1} << bits) - 1;
    const Box all{Pixel{0, 0, 0}, Pixel{top, top, top}, top};
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        const Pixel o = rule.oldColors[i];
        if (std::max({o.red, o.green, o.blue}) > all.highest) return {};
    }
    CellStoreOwner store(new (std::nothrow) CellStore);
    if (store) store->blocks.reset(new (std::nothrow) CandidateBlock[storedBlocks]);
    if (!store || !store->blocks) return {};
    startCells(store->cells, rule, bits, store->blocks.get(), storedBlocks, bits > 8);
    addReachingPairs(store->cells, rule, all);
    store->cells.builtOnce = true;
    return store;
}

bool pixelsShareCells(const MatchRule& rule) {
    return rule.cellStore != nullptr && !rule.cellStore->cells.deep;
}

bool cellsHoldBytes(const MatchRule& rule, int pixelBytes) {
    return rule.cellStore != nullptr && rule.cellStore->cells.deep == (pixelBytes == 6);
}

bool cellsServeBytes(const MatchRule& rule, int pixelBytes) {
    if (!cellsHoldBytes(rule, pixelBytes)) return false;
    const Cells& c = rule.cellStore->cells;
    return limitPaysInCells(rule.squaredLimit, c.deep ? c.cellBits + cellShift : 8);
}

std::int32_t withinCellsBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                              int pixelBytes) {
    if (rule.cellStore == nullptr) return 0;
    Cells& c = rule.cellStore->cells;
    if (c.deep != (pixelBytes == 6)) return 0;
    c.builds = 0;
    using Match = std::int32_t (*)(Cells&, unsigned char*, std::int32_t, Unmatched, const Pixel*,
                                   std::int32_t);
    // By level, then of 8-bit samples mostly matched or mixed, then deep
    // ones of up to 14 bits and of more, their gaps' squares summed within
    // a signed compare or not.
    constexpr Match matches[][5] = {
        {matchBytesInCells<ByteForm<DifferenceTest<false>, true>>,
         matchBytesInCells<ByteForm<DifferenceTest<false>, false>>,
         matchBytesInCells<WideForm<false, false>>, matchBytesInCells<WideForm<false, true, true>>,
         matchBytesInCells<WideForm<false, true>>},
#if KAVREL_HAS_AVX2_PATHS
        {matchBytesInCells<ByteForm<DifferenceTest<true>, true>>,
         matchBytesInCells<ByteForm<DifferenceTest<true>, false>>,
         matchBytesInCells<WideForm<true, false>>, matchBytesInCells<WideForm<true, true, true>>,
         matchBytesInCells<WideForm<true, true>>},
#endif
    };
    const bool avx2 = std::size(matches) > 1 && kavrel::simdLevel() >= kavrel::SimdLevel::avx2;
    int form = pixelsMostlyMatch(rule.squaredLimit, 8) ? 0 : 1;
    if (c.deep) {
        form = c.cellBits + cellShift <= signedSumsBits ? 2 : sumsFitSigned(c.gapCap) ? 3 : 4;
    }
    const Match match = matches[avx2][form];
    return match(c, bytes, width, rule.unmatched, rule.newColors, rule.pairCount);
}

bool withinCells(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                 bool evenWhenItCosts) {
    if (!rule.fastWaysServe()) return false;
    if (pixelsShareCells(rule)) {
        // The image's cells hold old colours of 8-bit samples: they serve a
        // row of them, which every sample's bits together tell.
        const std::uint32_t* samples = &in->red;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(width); ++i) bits |= samples[i];
        if (bits <= 255) {
            return matchRow(rule.cellStore->cells, rule, in, out, width, evenWhenItCosts);
        }
    }
    std::uint32_t highest = 0;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        const Pixel o = rule.oldColors[i];
        highest = std::max({highest, o.red, o.green, o.blue});
    }
    const Box box = boxOfPixels(in, width);
    highest = std::max(highest, box.highest);
    // Samples wider than 16 bits are none of an image's.
    if (highest > 0xFFFF) return false;
    const int bits = static_cast<int>(std::bit_width(highest));
    static_assert(sizeof(Cells) + sizeof(CandidateBlock[blockPool]) <= stackForLookups);
    CandidateBlock blocks[blockPool];
    Cells c;
    startCells(c, rule, bits, blocks, blockPool, false);
    addReachingPairs(c, rule, box);
    return matchRow(c, rule, in, out, width, evenWhenItCosts);
}
