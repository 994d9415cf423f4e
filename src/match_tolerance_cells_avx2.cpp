// Matching within a tolerance, with AVX2: the colour cube is cut into 16
// cells an axis, and a cell's list of candidate pairs is built the first
// time one of the row's pixels falls in it. A pixel then measures its
// distance to eight candidates at once, in 16-bit lanes: exactly for 8-bit
// samples, and for deeper ones as a bound that candidates must then pass
// in whole samples.
//
// A cell's list holds, in pair order, every pair whose sphere meets the
// cell, and ends at the first pair whose sphere holds the whole cell: no
// pixel of the cell can get past that one. So the first candidate that a
// pixel is within reach of is its first pair of all.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "kavrel/simd_level.h"
#include "match_strategies.h"

#if KAVREL_HAS_AVX2_PATHS
#include "match_avx2.h"

namespace {

constexpr int cellShift = 4;  // 16 values an axis: 4096 cells
constexpr int axisCells = 256 >> cellShift;
constexpr std::size_t cubeCells = axisCells * axisCells * axisCells;

// Candidates are kept eight to a block, as the distance step takes them,
// in one cache line: noise reads blocks all over the cells.
struct alignas(64) CandidateBlock {
    std::uint32_t redGreen[lanes];  // red in the low 16 bits, green in the high
    std::uint16_t blue[lanes];
    std::uint8_t pair[lanes];
    std::uint32_t used;  // bit k: lane k holds a candidate
};

// A cell needs at most this many blocks: every pair, and an empty block
// for a cell that none reaches.
constexpr std::size_t mostCellBlocks = maxColorPairs / lanes + 1;

// Enough blocks for the cells of a row of a photograph; when they run out,
// every cell is forgotten and built again as pixels need it.
constexpr std::size_t blockPool = 640;
static_assert(blockPool >= mostCellBlocks);

// An image's stored cells keep at most 1 MiB of blocks. When they run out,
// every cell is forgotten, as on the stack.
constexpr std::size_t storedBlocks = (std::size_t{1} << 20) / sizeof(CandidateBlock);
static_assert(storedBlocks >= mostCellBlocks);

// Each cell's blocks: 0 while not built, else the count (at least 1) in the
// high 8 bits and the first one's offset in bytes from the pool's start in
// the low 24 bits.
using CellEntry = std::uint32_t;
constexpr CellEntry offsetBits = 24;
constexpr CellEntry offsetMask = (CellEntry{1} << offsetBits) - 1;
static_assert(std::max(blockPool, storedBlocks) * sizeof(CandidateBlock) <= offsetMask,
              "a block's offset fits its bits");
static_assert(mostCellBlocks < CellEntry{1} << (32 - offsetBits), "a cell's count fits its bits");

// The cells, their blocks' pool and the pairs that can reach the row (or,
// stored for an image, all its pairs), in order, with their samples as the
// blocks hold them. About 19 KiB, with the pool apart.
struct Cells {
    CandidateBlock* blocks = nullptr;
    std::size_t blockCount = 0;
    std::size_t blocksUsed = 0;
    CellEntry cells[cubeCells];
    std::int32_t reachCount = 0;
    std::uint32_t redGreen[maxColorPairs + lanes];
    std::uint32_t blue[maxColorPairs + lanes];
    std::uint8_t pair[maxColorPairs + lanes];
    const Pixel* newColors = nullptr;  // the rule's, set for each call
    std::int32_t limitPlusOne;         // squared distances below it match
    std::int32_t builds = 0;
    // Kept for an image and never forgotten, each cell is built at most once
    // for the whole image: then building one always pays, and the checks
    // that it does are skipped.
    bool builtOnce = false;
    std::int32_t forgettings = 0;
    // Deep samples (maxval above 255): cells of 1 << cellBits values an
    // axis, 16 an axis as for 8-bit samples. Samples wider than 15 bits are
    // cut by cut bits, so that the blocks' 16-bit lanes hold them; then a
    // distance measured in cut samples, each gap less slack, is a bound,
    // and every candidate it lets through is measured exactly before it
    // counts. Lanes' distances are compared with cutLimit as unsigned.
    bool deep = false;
    int cut = 0;
    int cellBits = cellShift;
    std::uint32_t slack = 0;
    std::uint32_t cutLimit = 0;
    std::int64_t limit = 0;
    const Pixel* oldColors = nullptr;
    // Kept for an image of deep samples, whose rows are matched as their
    // bytes: samples uncut, and each gap capped at gapCap, the least that is
    // out of reach on its own, so that the capped gaps, in 16-bit halves,
    // decide exactly (0: gaps are not capped).
    std::uint16_t gapCap = 0;
};

// Capped gaps decide exactly for limits below this: the least gap out of
// reach, one more than the limit's root, is at most 32767, and two of
// their squares fit a signed 32-bit sum, three an unsigned one.
constexpr std::int64_t cappedLimitCeiling = std::int64_t{32767} * 32767;

// Whether rows of bytes of samples of bits bits pay to be matched in the
// cells under limit: cellsLimitFloor, scaled from 255 to their largest.
inline bool limitPaysInCells(std::int64_t limit, int bits) {
    // Limits beyond every distance of 16-bit samples are all one, and the
    // products stay far within 64 bits.
    constexpr std::int64_t beyondEveryDeepDistance = 3 * std::int64_t{65535} * 65535 + 1;
    const std::int64_t top = (std::int64_t{1} << bits) - 1;
    return std::min(limit, beyondEveryDeepDistance) * 255 * 255 >= cellsLimitFloor * top * top;
}

// The index of the cell that holds a colour of 8-bit samples, or of
// samples in cells of 1 << cellBits values an axis. Green comes first, so
// that the index of a pixel's bytes takes two masks and a shift.
inline std::size_t cellOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                          int cellBits = cellShift) {
    return green >> cellBits | (red >> cellBits) << cellShift |
           (blue >> cellBits) << (2 * cellShift);
}

// The same of a pixel's bytes, red in the low one: bits 4 to 7, 12 to 15
// and 20 to 23 are the top four of red, green and blue.
static_assert(cellShift == 4, "the index of a pixel's bytes takes the top four bits of each");
inline std::uint32_t cellOfBytes(std::uint32_t bytes) {
    return (bytes >> 12 & 0xF0Fu) | (bytes & 0xF0u);
}

// A colour of 8-bit samples as a pixel's bytes, red in the low one.
inline std::uint32_t bytesOfPixel(Pixel p) { return p.red | p.green << 8 | p.blue << 16; }

// Bits of eight lanes: distance at most limit, as unsigned 32-bit numbers.
KAVREL_TARGET_AVX2 inline std::uint32_t atMost(__m256i distance, __m256i limit) {
    return static_cast<std::uint32_t>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_min_epu32(distance, limit), distance))));
}

// Bits of eight lanes' compare as a mask.
KAVREL_TARGET_AVX2 inline std::uint32_t laneMask(__m256i compare) {
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(compare)));
}

// An empty block. Its unused lanes hold a colour out of every pixel's
// reach, with no overflow: (2^15 - 1)^2 twice plus 255^2 stays below 2^31;
// and name pair 0, so that reading one names a pair that exists.
constexpr std::uint32_t unreachableRedGreen = 0x7FFF7FFF;

void startBlock(CandidateBlock& block) {
    block.used = 0;
    std::fill(std::begin(block.redGreen), std::end(block.redGreen), unreachableRedGreen);
    std::fill(std::begin(block.blue), std::end(block.blue), std::uint16_t{0});
    std::fill(std::begin(block.pair), std::end(block.pair), std::uint8_t{0});
}

KAVREL_TARGET_AVX2 void append(Cells& c, std::int32_t reaching, std::size_t& block) {
    CandidateBlock& b = c.blocks[block];
    int lane = std::popcount(b.used);
    b.redGreen[lane] = c.redGreen[reaching];
    b.blue[lane] = static_cast<std::uint16_t>(c.blue[reaching]);
    b.pair[lane] = c.pair[reaching];
    b.used |= 1u << lane;
    if (lane == lanes - 1) startBlock(c.blocks[++block]);
}

// Likewise the squared distance to the farther end of the range.
// With slack, each reach plus the slack: a bound from above for cut samples.
KAVREL_TARGET_AVX2 inline __m256i squaredReaches(__m256i samples, __m256i low, __m256i high,
                                                 __m256i slack) {
    __m256i reach =
        _mm256_max_epi16(_mm256_sub_epi16(samples, low), _mm256_sub_epi16(high, samples));
    reach = _mm256_adds_epu16(reach, slack);
    return _mm256_madd_epi16(reach, reach);
}

// In 16-bit halves of any samples: the larger of a - b and c - d (each 0
// where it would be negative), capped at cap and squared, each pair of
// squares summed into 32 bits. A range's gap from low to high is
// (low, samples, samples, high), its farther reach (samples, low, high,
// samples), and a distance (a, b, b, a).
KAVREL_TARGET_AVX2 inline __m256i cappedSquares(__m256i a, __m256i b, __m256i c, __m256i d,
                                                __m256i cap) {
    const __m256i gap = _mm256_max_epu16(_mm256_subs_epu16(a, b), _mm256_subs_epu16(c, d));
    const __m256i capped = _mm256_min_epu16(gap, cap);
    return _mm256_madd_epi16(capped, capped);
}

// Builds the list of the cell at index, eight pairs a step; returns its entry.
__attribute__((noinline)) KAVREL_TARGET_AVX2 CellEntry buildCell(Cells& c, std::size_t index) {
    if (c.blocksUsed + mostCellBlocks > c.blockCount) {
        std::memset(c.cells, 0, sizeof c.cells);
        c.blocksUsed = 0;
        c.builtOnce = false;
        ++c.forgettings;
    }
    const std::int32_t corner[3] = {
        static_cast<std::int32_t>(index >> cellShift & (axisCells - 1)) << c.cellBits,
        static_cast<std::int32_t>(index & (axisCells - 1)) << c.cellBits,
        static_cast<std::int32_t>(index >> (2 * cellShift)) << c.cellBits};
    // The cell's corners as the samples are packed: red and green in the
    // 16-bit halves of one lane, blue in another.
    const __m256i lowRedGreen = _mm256_set1_epi32(static_cast<int>(
        static_cast<std::uint32_t>(corner[0]) | static_cast<std::uint32_t>(corner[1]) << 16));
    const __m256i lowBlue = _mm256_set1_epi32(corner[2]);
    const std::int32_t side = (1 << c.cellBits) - 1;
    const __m256i highRedGreen =
        _mm256_add_epi16(lowRedGreen, _mm256_set1_epi32(side | side << 16));
    const __m256i highBlue = _mm256_add_epi16(lowBlue, _mm256_set1_epi32(side));
    const __m256i limit = _mm256_set1_epi32(static_cast<int>(c.cutLimit));
    const __m256i slackRedGreen = _mm256_set1_epi32(static_cast<int>(c.slack | c.slack << 16));
    const __m256i slackBlue = _mm256_set1_epi32(static_cast<int>(c.slack));
    const __m256i cap = _mm256_set1_epi16(static_cast<short>(c.gapCap));
    std::size_t first = c.blocksUsed, block = first;
    startBlock(c.blocks[block]);
    bool closed = false;
    for (std::int32_t start = 0; start < c.reachCount && !closed; start += lanes) {
        __m256i redGreen = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.redGreen + start));
        __m256i blue = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.blue + start));
        __m256i nearest, farthest;
        if (c.gapCap != 0) {
            nearest =
                _mm256_add_epi32(cappedSquares(lowRedGreen, redGreen, redGreen, highRedGreen, cap),
                                 cappedSquares(lowBlue, blue, blue, highBlue, cap));
            farthest =
                _mm256_add_epi32(cappedSquares(redGreen, lowRedGreen, highRedGreen, redGreen, cap),
                                 cappedSquares(blue, lowBlue, highBlue, blue, cap));
        } else {
            nearest =
                _mm256_add_epi32(squaredGaps(redGreen, lowRedGreen, highRedGreen, slackRedGreen),
                                 squaredGaps(blue, lowBlue, highBlue, slackBlue));
            farthest =
                _mm256_add_epi32(squaredReaches(redGreen, lowRedGreen, highRedGreen, slackRedGreen),
                                 squaredReaches(blue, lowBlue, highBlue, slackBlue));
        }
        std::uint32_t valid = c.reachCount - start >= lanes
                                  ? 0xFFu
                                  : (1u << static_cast<std::uint32_t>(c.reachCount - start)) - 1;
        std::uint32_t meets = atMost(nearest, limit) & valid;
        std::uint32_t holds = atMost(farthest, limit) & valid;
        while (meets != 0) {
            auto lane = static_cast<std::int32_t>(_tzcnt_u32(meets));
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
    CellEntry entry = static_cast<CellEntry>(first * sizeof(CandidateBlock)) |
                      static_cast<CellEntry>(block - first) << offsetBits;
    c.cells[index] = entry;
    ++c.builds;
    return entry;
}

KAVREL_TARGET_AVX2 inline __m256i blueOf(const CandidateBlock& block) {
    return _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(block.blue)));
}

// Bit k: candidate k of the block is within reach of the pixel whose
// samples are packed in redGreen and blue.
KAVREL_TARGET_AVX2 inline std::uint32_t withinReach(const CandidateBlock& block, __m256i redGreen,
                                                    __m256i blue, __m256i limit) {
    // Differences of at most 255 in 16-bit lanes; each pair of squares
    // summed into 32 bits.
    __m256i dRedGreen = _mm256_sub_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(block.redGreen)), redGreen);
    __m256i dBlue = _mm256_sub_epi16(blueOf(block), blue);
    __m256i distance =
        _mm256_add_epi32(_mm256_madd_epi16(dRedGreen, dRedGreen), _mm256_madd_epi16(dBlue, dBlue));
    return laneMask(_mm256_cmpgt_epi32(limit, distance));
}

// The first candidate within reach of the pixel red, green, blue: its
// lane's bit in the mask returned, and its block in block; a mask of 0 when
// none is.
KAVREL_TARGET_AVX2 inline std::uint32_t firstWithin(Cells& c, std::uint32_t red,
                                                    std::uint32_t green, std::uint32_t blue,
                                                    __m256i limit, const CandidateBlock*& block) {
    std::size_t index = cellOf(red, green, blue);
    CellEntry entry = c.cells[index];
    if (entry == 0) entry = buildCell(c, index);
    const __m256i pixelRedGreen = _mm256_set1_epi32(static_cast<int>(red | green << 16));
    const __m256i pixelBlue = _mm256_set1_epi32(static_cast<int>(blue));
    block = reinterpret_cast<const CandidateBlock*>(reinterpret_cast<const char*>(c.blocks) +
                                                    (entry & offsetMask));
    std::uint32_t within = withinReach(*block, pixelRedGreen, pixelBlue, limit);
    // The count first: whether the pixel matched is what the processor
    // cannot foresee. Nearly every cell has one block.
    for (std::uint32_t more = (entry >> offsetBits) - 1; more > 0 && within == 0; --more) {
        ++block;
        within = withinReach(*block, pixelRedGreen, pixelBlue, limit);
    }
    return within;
}

// A cell's list costs about what testing every pair costs one pixel: cells
// pay while there are at least this many pixels for every cell built. Rows
// that gather at first and scatter later are caught as they go.
constexpr std::int32_t pixelsPerBuild = 4;
constexpr std::int32_t pixelsBetweenChecks = 1024;

// Matches the row's pixels; returns how many it did, which is fewer than
// width when cells are being built for so many of the pixels that the
// grid would do better with the rest.
KAVREL_TARGET_AVX2 std::int32_t matchInCells(Cells& c, const Pixel* in, Pixel* out,
                                             std::int32_t width, Unmatched unmatched) {
    const __m256i limit = _mm256_set1_epi32(c.limitPlusOne);
    const __m128i painted = _mm_setr_epi32(static_cast<int>(unmatched.color.red),
                                           static_cast<int>(unmatched.color.green),
                                           static_cast<int>(unmatched.color.blue), 0);
    // Held here, not read again after every store the compiler cannot tell apart.
    const Pixel* const newColors = c.newColors;
    // Each pixel's colour is chosen by a mask, not a branch that mixed
    // answers would make the processor mispredict; it is stored as 16
    // bytes, the last 4 of which the next pixel overwrites. So the last
    // pixel is done apart.
    std::int32_t column = 0;
    // Along a run of one colour, common in drawings, the last result is
    // repeated.
    __m128i previous = _mm_set1_epi32(-1), previousResult = _mm_setzero_si128();
    while (column + 1 < width) {
        if (column > 0 && !c.builtOnce && c.builds * pixelsPerBuild > column) return column;
        const std::int32_t stop = std::min(width - 1, column + pixelsBetweenChecks);
        for (; column < stop; ++column) {
            __m128i pixel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + column));
            __m128i result = previousResult;
            if ((_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pixel, previous))) & 7) != 7) {
                const std::uint32_t red = in[column].red, green = in[column].green,
                                    blue = in[column].blue;
                const CandidateBlock* block = nullptr;
                std::uint32_t within = firstWithin(c, red, green, blue, limit, block);
                __m128i kept = unmatched.paint ? painted : pixel;
                // Loaded as 8 bytes and 4, so as not to read past the last colour.
                const Pixel* n = newColors + block->pair[_tzcnt_u32(within) & (lanes - 1)];
                __m128i matched =
                    _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(n)),
                                     static_cast<int>(n->blue), 2);
                __m128i take = _mm_set1_epi32(-static_cast<int>(within != 0));
                result = _mm_blendv_epi8(kept, matched, take);
                previous = pixel;
                previousResult = result;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column), result);
        }
    }
    const std::uint32_t red = in[column].red, green = in[column].green, blue = in[column].blue;
    const CandidateBlock* block = nullptr;
    std::uint32_t within = firstWithin(c, red, green, blue, limit, block);
    out[column] = within != 0 ? c.newColors[block->pair[_tzcnt_u32(within)]]
                              : unmatched.of(Pixel{red, green, blue});
    return width;
}

// Rows of 8-bit bytes, in place, in the image's cells. A pixel's bytes are
// read four at a time, red in the low byte: the fourth is the next
// pixel's red, which the index and the shuffle below leave out.

// What the pixel of bytes v becomes: the new colour's bytes of its first
// pair, else kept.
KAVREL_TARGET_AVX2 inline std::uint32_t recolorCellBytes(Cells& c, std::uint32_t v, __m256i limit,
                                                         const std::uint32_t* newBytes,
                                                         std::uint32_t kept) {
    const auto index = static_cast<std::size_t>(cellOfBytes(v));
    CellEntry entry = c.cells[index];
    if (entry == 0) entry = buildCell(c, index);
    // Red and green in the 16-bit halves of the low 32 bits, blue in the next.
    const __m128i samples =
        _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(v)),
                         _mm_setr_epi8(0, -1, 1, -1, 2, -1, -1, -1, 0, -1, 1, -1, 2, -1, -1, -1));
    const __m256i pixelRedGreen = _mm256_broadcastd_epi32(samples);
    const __m256i pixelBlue = _mm256_broadcastd_epi32(_mm_srli_epi64(samples, 32));
    const auto* block = reinterpret_cast<const CandidateBlock*>(
        reinterpret_cast<const char*>(c.blocks) + (entry & offsetMask));
    std::uint32_t within = withinReach(*block, pixelRedGreen, pixelBlue, limit);
    // Nearly every cell has one block: one test for both.
    if (within == 0 && entry >= CellEntry{2} << offsetBits) {
        for (std::uint32_t more = (entry >> offsetBits) - 1; more > 0 && within == 0; --more) {
            ++block;
            within = withinReach(*block, pixelRedGreen, pixelBlue, limit);
        }
    }
    const std::uint32_t matched = newBytes[block->pair[_tzcnt_u32(within) & (lanes - 1)]];
    return within != 0 ? matched : kept;
}

// Rows of two-byte samples, most significant byte first, in place, in an
// image's cells of deep samples, whose gaps are capped. A pixel's bytes are
// read eight at a time: the last two are the next pixel's.

// Bit k: candidate k of the block is within reach of the pixel whose
// samples are packed in redGreen and blue. Gaps of 16-bit samples are
// capped; those of narrower ones fit signed 16-bit lanes as they are.
template <bool sixteen>
KAVREL_TARGET_AVX2 inline std::uint32_t withinCappedReach(const CandidateBlock& block,
                                                          __m256i redGreen, __m256i blue,
                                                          __m256i cap, __m256i limit) {
    const __m256i candidates = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.redGreen));
    const __m256i blues = blueOf(block);
    __m256i distance;
    if constexpr (sixteen) {
        distance = _mm256_add_epi32(cappedSquares(candidates, redGreen, redGreen, candidates, cap),
                                    cappedSquares(blues, blue, blue, blues, cap));
    } else {
        const __m256i dRedGreen = _mm256_sub_epi16(candidates, redGreen);
        const __m256i dBlue = _mm256_sub_epi16(blues, blue);
        distance = _mm256_add_epi32(_mm256_madd_epi16(dRedGreen, dRedGreen),
                                    _mm256_madd_epi16(dBlue, dBlue));
    }
    return atMost(distance, limit) & block.used;
}

// What the pixel of bytes v becomes: the new colour's bytes of its first
// pair, else kept.
template <bool sixteen>
KAVREL_TARGET_AVX2 inline std::uint64_t recolorWideCellBytes(Cells& c, std::uint64_t v,
                                                             __m128i shift, __m256i cap,
                                                             __m256i limit,
                                                             const std::uint64_t* newBytes,
                                                             std::uint64_t kept) {
    // Red and green in the 16-bit halves of the low 32 bits, blue in the next.
    const __m128i samples =
        _mm_shuffle_epi8(_mm_set_epi64x(0, static_cast<long long>(v)),
                         _mm_setr_epi8(1, 0, 3, 2, 5, 4, -1, -1, 1, 0, 3, 2, 5, 4, -1, -1));
    // The cell: each sample's top four bits, green first as cellOf takes
    // them; of 16-bit samples, the high halves of their first bytes.
    std::size_t index = 0;
    if constexpr (sixteen) {
        index = static_cast<std::size_t>((v & 0xF0) | (v >> 20 & 0xF) | (v >> 28 & 0xF00));
    } else {
        const __m128i tops =
            _mm_madd_epi16(_mm_srl_epi16(samples, shift),
                           _mm_setr_epi16(1 << cellShift, 1, 1 << (2 * cellShift), 0, 0, 0, 0, 0));
        index = static_cast<std::size_t>(
            _mm_cvtsi128_si32(_mm_add_epi32(tops, _mm_srli_epi64(tops, 32))));
    }
    CellEntry entry = c.cells[index];
    if (entry == 0) entry = buildCell(c, index);
    const __m256i pixelRedGreen = _mm256_broadcastd_epi32(samples);
    const __m256i pixelBlue = _mm256_broadcastd_epi32(_mm_srli_epi64(samples, 32));
    const auto* block = reinterpret_cast<const CandidateBlock*>(
        reinterpret_cast<const char*>(c.blocks) + (entry & offsetMask));
    std::uint32_t within = withinCappedReach<sixteen>(*block, pixelRedGreen, pixelBlue, cap, limit);
    if (within == 0 && entry >= CellEntry{2} << offsetBits) {
        for (std::uint32_t more = (entry >> offsetBits) - 1; more > 0 && within == 0; --more) {
            ++block;
            within = withinCappedReach<sixteen>(*block, pixelRedGreen, pixelBlue, cap, limit);
        }
    }
    const std::uint64_t matched = newBytes[block->pair[_tzcnt_u32(within) & (lanes - 1)]];
    return within != 0 ? matched : kept;
}

// A colour as a pixel's two-byte samples, most significant byte first, as
// read in a 64-bit number.
inline std::uint64_t wideBytesOfPixel(Pixel p) {
    std::uint64_t bytes = 0;
    int shift = 0;
    for (std::uint32_t sample : {p.red, p.green, p.blue}) {
        bytes |= std::uint64_t{sample >> 8 & 0xFF} << shift | std::uint64_t{sample & 0xFF}
                                                                  << (shift + 8);
        shift += 16;
    }
    return bytes;
}

// The two forms of rows of bytes: a pixel's bytes read as a Word, with the
// next pixel's first sample after them, and what each pixel becomes.
struct ByteForm {
    using Word = std::uint32_t;
    static constexpr std::size_t pixelBytes = 3;
    __m256i limit;
    KAVREL_TARGET_AVX2 explicit ByteForm(const Cells& c)
        : limit(_mm256_set1_epi32(c.limitPlusOne)) {}
    static Word wordOf(Pixel p) { return bytesOfPixel(p); }
    KAVREL_TARGET_AVX2 Word recolor(Cells& c, Word v, const Word* newBytes, Word kept) const {
        return recolorCellBytes(c, v, limit, newBytes, kept);
    }
};

template <bool sixteen>
struct WideForm {
    using Word = std::uint64_t;
    static constexpr std::size_t pixelBytes = 6;
    __m128i shift;
    __m256i cap, limit;
    KAVREL_TARGET_AVX2 explicit WideForm(const Cells& c)
        : shift(_mm_cvtsi32_si128(c.cellBits)),
          cap(_mm256_set1_epi16(static_cast<short>(c.gapCap))),
          limit(_mm256_set1_epi32(static_cast<int>(c.cutLimit))) {}
    static Word wordOf(Pixel p) { return wideBytesOfPixel(p); }
    KAVREL_TARGET_AVX2 Word recolor(Cells& c, Word v, const Word* newBytes, Word kept) const {
        return recolorWideCellBytes<sixteen>(c, v, shift, cap, limit, newBytes, kept);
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
KAVREL_TARGET_AVX2 void cellBytesPiece(Cells& c, unsigned char* bytes, std::int32_t from,
                                       std::int32_t to, std::int32_t width,
                                       const typename Form::Word* newBytes,
                                       typename Form::Word painted) {
    using Word = typename Form::Word;
    constexpr std::size_t step = Form::pixelBytes;
    constexpr Word pixelMask = (Word{1} << (8 * step)) - 1;
    const Form form(c);
    std::int32_t column = from;
    const std::int32_t wholeStop = std::min(to, width - 2);
    if (column < wholeStop) {
        Word v = 0;
        std::memcpy(&v, bytes + step * static_cast<std::size_t>(column), sizeof v);
        // Unlike every colour, the first is not repeated.
        Word previous = ~v, previousResult = 0;
        for (; column < wholeStop; ++column) {
            unsigned char* at = bytes + step * static_cast<std::size_t>(column);
            Word next = 0;
            std::memcpy(&next, at + step, sizeof next);
            Word result = 0;
            if constexpr (runs) {
                if (((v ^ previous) & pixelMask) != 0) {
                    previous = v;
                    previousResult = form.recolor(c, v, newBytes, paint ? painted : v & pixelMask);
                }
                result = previousResult;
            } else {
                result = form.recolor(c, v, newBytes, paint ? painted : v & pixelMask);
            }
            result |= next << (8 * step);
            std::memcpy(at, &result, sizeof result);
            v = next;
        }
    }
    for (; column < to; ++column) {
        unsigned char* at = bytes + step * static_cast<std::size_t>(column);
        Word v = 0;
        std::memcpy(&v, at, step);
        const Word result = form.recolor(c, v, newBytes, paint ? painted : v);
        std::memcpy(at, &result, step);
    }
}

// Runs are expected where this many of a call's first pixels repeat the
// one before: drawings have far more, photographs next to none.
constexpr std::int32_t runsSampled = 64;
constexpr std::int32_t repeatsForRuns = 8;

template <typename Form>
KAVREL_TARGET_AVX2 std::int32_t matchBytesInCells(Cells& c, unsigned char* bytes,
                                                  std::int32_t width, Unmatched unmatched,
                                                  const Pixel* newColors, std::int32_t pairCount) {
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
    const Piece piece = pieces[unmatched.paint][repeats >= repeatsForRuns];
    for (std::int32_t column = 0; column < width; column += pixelsBetweenChecks) {
        if (column > 0 && !c.builtOnce && c.builds * pixelsPerBuild > column) return column;
        piece(c, bytes, column, std::min(width, column + pixelsBetweenChecks), width, newBytes,
              painted);
    }
    return width;
}

// For cut samples: bit k, candidate k of the block may be within reach (a
// bound from below of its distance is).
KAVREL_TARGET_AVX2 inline std::uint32_t mayBeWithin(const CandidateBlock& block, __m256i redGreen,
                                                    __m256i blue, __m256i limit,
                                                    __m256i slackRedGreen, __m256i slackBlue) {
    __m256i dRedGreen = _mm256_subs_epu16(
        _mm256_abs_epi16(_mm256_sub_epi16(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(block.redGreen)), redGreen)),
        slackRedGreen);
    __m256i dBlue =
        _mm256_subs_epu16(_mm256_abs_epi16(_mm256_sub_epi16(blueOf(block), blue)), slackBlue);
    __m256i distance =
        _mm256_add_epi32(_mm256_madd_epi16(dRedGreen, dRedGreen), _mm256_madd_epi16(dBlue, dBlue));
    return atMost(distance, limit);
}

// Deep samples: the first pair within the exact limit of p, or -1. The
// candidates the bound lets through are measured in pair order, so the
// first that is within is the first pair of all.
KAVREL_TARGET_AVX2 std::int32_t firstDeep(Cells& c, Pixel p, __m256i limit, __m256i slackRedGreen,
                                          __m256i slackBlue) {
    const std::uint32_t red = p.red >> c.cut, green = p.green >> c.cut, blue = p.blue >> c.cut;
    std::size_t index = cellOf(red, green, blue, c.cellBits);
    CellEntry entry = c.cells[index];
    if (entry == 0) entry = buildCell(c, index);
    const __m256i pixelRedGreen = _mm256_set1_epi32(static_cast<int>(red | green << 16));
    const __m256i pixelBlue = _mm256_set1_epi32(static_cast<int>(blue));
    const auto* block = reinterpret_cast<const CandidateBlock*>(
        reinterpret_cast<const char*>(c.blocks) + (entry & offsetMask));
    for (std::uint32_t count = entry >> offsetBits; count > 0; --count, ++block) {
        std::uint32_t may =
            mayBeWithin(*block, pixelRedGreen, pixelBlue, limit, slackRedGreen, slackBlue) &
            block->used;
        // Uncut samples are measured exactly: the first is the pair.
        if (c.slack == 0 && may != 0) return block->pair[_tzcnt_u32(may)];
        for (; may != 0; may &= may - 1) {
            std::uint8_t pair = block->pair[_tzcnt_u32(may)];
            if (squaredDistance(p, c.oldColors[pair]) <= c.limit) return pair;
        }
    }
    return -1;
}

KAVREL_TARGET_AVX2 std::int32_t matchDeepInCells(Cells& c, const Pixel* in, Pixel* out,
                                                 std::int32_t width, Unmatched unmatched) {
    const __m256i limit = _mm256_set1_epi32(static_cast<int>(c.cutLimit));
    const __m256i slackRedGreen = _mm256_set1_epi32(static_cast<int>(c.slack | c.slack << 16));
    const __m256i slackBlue = _mm256_set1_epi32(static_cast<int>(c.slack));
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
            std::int32_t pair = firstDeep(c, p, limit, slackRedGreen, slackBlue);
            out[column] = pair >= 0 ? c.newColors[pair] : unmatched.of(p);
        }
    }
    return width;
}

// Whether the row's pixels gather in few cells not yet built, as a
// photograph's do: a cell's list costs as much to build as testing every
// pair costs a pixel, so rows of noise, where nearly every pixel has a cell
// of its own, are left to the grid until the cells they need are built. The
// first pixels decide.
constexpr std::int32_t sampledPixels = 512;

KAVREL_TARGET_AVX2 bool fewCells(const Cells& c, const Pixel* in, std::int32_t width) {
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
    c.blocksUsed = 0;
    c.reachCount = 0;
    c.deep = deep;
    c.cut = cut;
    c.cellBits = deep ? bits - cut - cellShift : cellShift;
    c.slack = cut > 0 ? 1 : 0;
    c.limit = rule.limit;
    c.oldColors = rule.oldColors;
    // No distance of 8-bit samples reaches 3 * 255^2 + 1, nor one of 15-bit
    // samples 3 * 32767^2 + 1. Cut samples are measured against the limit
    // divided by the cut's square, rounded down: a bound above it puts the
    // distance itself above the limit.
    constexpr std::int64_t beyondEveryCutDistance = 3 * std::int64_t{32767} * 32767 + 1;
    static_assert(beyondEveryCutDistance - 1 <= UINT32_MAX, "cut distances fit unsigned lanes");
    c.limitPlusOne = static_cast<std::int32_t>(std::min(rule.limit, beyondEveryDistance - 1) + 1);
    c.cutLimit = static_cast<std::uint32_t>(
        deep ? std::min(rule.limit >> (2 * cut), beyondEveryCutDistance - 1) : c.limitPlusOne - 1);
    c.gapCap = 0;
    if (capGaps) {
        static_assert(cappedLimitCeiling - 1 <= UINT32_MAX, "a capped limit fits unsigned lanes");
        c.cutLimit = static_cast<std::uint32_t>(rule.limit);
        c.gapCap = static_cast<std::uint16_t>(rootAbove(rule.limit));
    }
}

// Only pairs that reach box can be any of its cells' candidates.
void addReachingPairs(Cells& c, const MatchRule& rule, const Box& box) {
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        Pixel o = rule.oldColors[i];
        std::int64_t gap = squaredGap(o.red, box.low.red, box.high.red) +
                           squaredGap(o.green, box.low.green, box.high.green) +
                           squaredGap(o.blue, box.low.blue, box.high.blue);
        if (gap > rule.limit) continue;
        c.redGreen[c.reachCount] = o.red >> c.cut | (o.green >> c.cut) << 16;
        c.blue[c.reachCount] = o.blue >> c.cut;
        c.pair[c.reachCount] = static_cast<std::uint8_t>(i);
        ++c.reachCount;
    }
    std::fill(c.redGreen + c.reachCount, c.redGreen + c.reachCount + lanes, 0u);
    std::fill(c.blue + c.reachCount, c.blue + c.reachCount + lanes, 0u);
}

// Matches the row in the cells, unless evenWhenItCosts is false and they
// would not pay; what they leave, the grid or the plain loop does.
KAVREL_TARGET_AVX2 bool matchRow(Cells& c, const MatchRule& rule, const Pixel* in, Pixel* out,
                                 std::int32_t width, bool evenWhenItCosts) {
    if (!evenWhenItCosts && !c.builtOnce && !fewCells(c, in, width)) return false;
    c.builds = 0;
    c.newColors = rule.newColors;
    std::int32_t done = c.deep ? matchDeepInCells(c, in, out, width, rule.unmatched)
                               : matchInCells(c, in, out, width, rule.unmatched);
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
    if (rule.exact() || rule.pairCount <= scannedPairs || rule.pairCount > maxColorPairs) return {};
    // Deep samples' cells serve only rows of bytes, which take hard rules
    // under a limit that capped gaps decide and the cells pay for.
    const bool deep = maxval > 255;
    const int bits = deep ? static_cast<int>(std::bit_width(maxval)) : 8;
    if (maxval > 0xFFFF) return {};
    if (deep && (rule.soft.width > 0 || rule.limit >= cappedLimitCeiling ||
                 !limitPaysInCells(rule.limit, bits))) {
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

bool cellsServeBytes(const MatchRule& rule, int pixelBytes) {
    if (rule.cellStore == nullptr || rule.cellStore->cells.deep != (pixelBytes == 6)) return false;
    const Cells& c = rule.cellStore->cells;
    return limitPaysInCells(rule.limit, c.deep ? c.cellBits + cellShift : 8);
}

std::int32_t withinCellsBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                              int pixelBytes) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2 || rule.cellStore == nullptr) return 0;
    Cells& c = rule.cellStore->cells;
    if (c.deep != (pixelBytes == 6)) return 0;
    c.builds = 0;
    const auto match = !c.deep                        ? matchBytesInCells<ByteForm>
                       : c.cellBits + cellShift == 16 ? matchBytesInCells<WideForm<true>>
                                                      : matchBytesInCells<WideForm<false>>;
    return match(c, bytes, width, rule.unmatched, rule.newColors, rule.pairCount);
}

bool withinCells(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                 bool evenWhenItCosts) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2 || rule.pairCount > maxColorPairs) {
        return false;
    }
    std::uint32_t highest = 0;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        const Pixel o = rule.oldColors[i];
        highest = std::max({highest, o.red, o.green, o.blue});
    }
    const Box box = boxOf(in, width);
    highest = std::max(highest, box.highest);
    // Samples wider than 16 bits are none of an image's.
    if (highest > 0xFFFF) return false;
    const int bits = static_cast<int>(std::bit_width(highest));
    if (pixelsShareCells(rule) && bits <= 8) {
        return matchRow(rule.cellStore->cells, rule, in, out, width, evenWhenItCosts);
    }
    static_assert(sizeof(Cells) + sizeof(CandidateBlock[blockPool]) <= stackForLookups);
    CandidateBlock blocks[blockPool];
    Cells c;
    startCells(c, rule, bits, blocks, blockPool, false);
    addReachingPairs(c, rule, box);
    return matchRow(c, rule, in, out, width, evenWhenItCosts);
}

#else

struct CellStore {};

void CellStoreDelete::operator()(CellStore* store) const { delete store; }

CellStoreOwner makeCellStore(const MatchRule&, std::uint32_t) { return {}; }

std::int32_t cellStoreForgettings(const CellStore&) { return 0; }

bool withinCells(const MatchRule&, const Pixel*, Pixel*, std::int32_t, bool) { return false; }

bool pixelsShareCells(const MatchRule& rule) { return rule.cellStore != nullptr; }

bool cellsServeBytes(const MatchRule&, int) { return false; }

std::int32_t withinCellsBytes(const MatchRule&, unsigned char*, std::int32_t, int) { return 0; }

#endif
