// Matching within a tolerance, for 8-bit samples, with AVX2: the colour
// cube is cut into cells of 16 values an axis, and a cell's list of
// candidate pairs is built the first time one of the row's pixels falls in
// it. A pixel then measures its distance to eight candidates at once.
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

#include "kavrel/simd_level.h"
#include "match_strategies.h"

#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>

namespace {

constexpr int cellShift = 4;  // 16 values an axis: 4096 cells
constexpr int axisCells = 256 >> cellShift;
constexpr std::size_t cubeCells = axisCells * axisCells * axisCells;
constexpr int lanes = 8;

// Candidates are kept eight to a block, as the distance step takes them.
struct alignas(32) CandidateBlock {
    std::uint32_t redGreen[lanes];  // red in the low 16 bits, green in the high
    std::uint32_t blue[lanes];
    std::uint8_t pair[lanes];
    std::uint32_t used;  // bit k: lane k holds a candidate
};

// Enough blocks for the cells of a row of a photograph; when they run out,
// every cell is forgotten and built again as pixels need it. A cell needs
// at most maxColorPairs / lanes blocks.
constexpr std::size_t blockPool = 640;
static_assert(blockPool >= maxColorPairs / lanes);

// Each cell's blocks: 0 while not built, else the count (at least 1) in the
// high 16 bits and the first one's offset in bytes from the pool's start in
// the low 16 bits.
using CellEntry = std::uint32_t;
static_assert(blockPool * sizeof(CandidateBlock) <= 0xFFFF, "a block's offset fits 16 bits");

// About 81 KiB of stack: the blocks, the cells and the pairs that can
// reach the row, in order, with their samples as the blocks hold them.
struct Cells {
    CandidateBlock blocks[blockPool];
    std::size_t blocksUsed = 0;
    CellEntry cells[cubeCells];
    std::int32_t reachCount = 0;
    std::uint32_t redGreen[maxColorPairs + lanes];
    std::uint32_t blue[maxColorPairs + lanes];
    std::uint8_t pair[maxColorPairs + lanes];
    Pixel newColors[maxColorPairs + 1];  // one more, so that 16 bytes can be read at the last
    std::int32_t limitPlusOne;           // squared distances below it match
    std::int32_t builds = 0;
};

// The index of the cell that holds a colour of 8-bit samples.
inline std::size_t cellOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return red >> cellShift << (2 * cellShift) | (green >> cellShift) << cellShift |
           blue >> cellShift;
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
    std::fill(std::begin(block.blue), std::end(block.blue), 0u);
    std::fill(std::begin(block.pair), std::end(block.pair), std::uint8_t{0});
}

KAVREL_TARGET_AVX2 void append(Cells& c, std::int32_t reaching, std::size_t& block) {
    CandidateBlock& b = c.blocks[block];
    int lane = std::popcount(b.used);
    b.redGreen[lane] = c.redGreen[reaching];
    b.blue[lane] = c.blue[reaching];
    b.pair[lane] = c.pair[reaching];
    b.used |= 1u << lane;
    if (lane == lanes - 1) startBlock(c.blocks[++block]);
}

// For samples packed in 16-bit halves (at most 255): the squared distance
// from each sample to the range low to high, summed over each lane's two
// halves.
KAVREL_TARGET_AVX2 inline __m256i squaredGaps(__m256i samples, __m256i low, __m256i high) {
    __m256i gap = _mm256_max_epi16(
        _mm256_max_epi16(_mm256_sub_epi16(low, samples), _mm256_sub_epi16(samples, high)),
        _mm256_setzero_si256());
    return _mm256_madd_epi16(gap, gap);
}

// Likewise the squared distance to the farther end of the range.
KAVREL_TARGET_AVX2 inline __m256i squaredReaches(__m256i samples, __m256i low, __m256i high) {
    __m256i reach =
        _mm256_max_epi16(_mm256_sub_epi16(samples, low), _mm256_sub_epi16(high, samples));
    return _mm256_madd_epi16(reach, reach);
}

// Builds the list of the cell at index, eight pairs a step; returns its entry.
__attribute__((noinline)) KAVREL_TARGET_AVX2 CellEntry buildCell(Cells& c, std::size_t index) {
    if (c.blocksUsed + maxColorPairs / lanes + 1 > blockPool) {
        std::memset(c.cells, 0, sizeof c.cells);
        c.blocksUsed = 0;
    }
    const std::int32_t corner[3] = {
        static_cast<std::int32_t>(index >> (2 * cellShift)) << cellShift,
        static_cast<std::int32_t>(index >> cellShift & (axisCells - 1)) << cellShift,
        static_cast<std::int32_t>(index & (axisCells - 1)) << cellShift};
    // The cell's corners as the samples are packed: red and green in the
    // 16-bit halves of one lane, blue in another.
    const __m256i lowRedGreen = _mm256_set1_epi32(corner[0] | corner[1] << 16);
    const __m256i lowBlue = _mm256_set1_epi32(corner[2]);
    constexpr std::int32_t side = (1 << cellShift) - 1;
    const __m256i highRedGreen =
        _mm256_add_epi16(lowRedGreen, _mm256_set1_epi32(side | side << 16));
    const __m256i highBlue = _mm256_add_epi16(lowBlue, _mm256_set1_epi32(side));
    const __m256i limit = _mm256_set1_epi32(c.limitPlusOne);
    std::size_t first = c.blocksUsed, block = first;
    startBlock(c.blocks[block]);
    bool closed = false;
    for (std::int32_t start = 0; start < c.reachCount && !closed; start += lanes) {
        __m256i redGreen = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.redGreen + start));
        __m256i blue = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.blue + start));
        __m256i nearest = _mm256_add_epi32(squaredGaps(redGreen, lowRedGreen, highRedGreen),
                                           squaredGaps(blue, lowBlue, highBlue));
        __m256i farthest = _mm256_add_epi32(squaredReaches(redGreen, lowRedGreen, highRedGreen),
                                            squaredReaches(blue, lowBlue, highBlue));
        std::uint32_t valid = c.reachCount - start >= lanes
                                  ? 0xFFu
                                  : (1u << static_cast<std::uint32_t>(c.reachCount - start)) - 1;
        std::uint32_t meets = laneMask(_mm256_cmpgt_epi32(limit, nearest)) & valid;
        std::uint32_t holds = laneMask(_mm256_cmpgt_epi32(limit, farthest)) & valid;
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
                      static_cast<CellEntry>(block - first) << 16;
    c.cells[index] = entry;
    ++c.builds;
    return entry;
}

// Bit k: candidate k of the block is within reach of the pixel whose
// samples are packed in redGreen and blue.
KAVREL_TARGET_AVX2 inline std::uint32_t withinReach(const CandidateBlock& block, __m256i redGreen,
                                                    __m256i blue, __m256i limit) {
    // Differences of at most 255 in 16-bit lanes; each pair of squares
    // summed into 32 bits.
    __m256i dRedGreen = _mm256_sub_epi16(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(block.redGreen)), redGreen);
    __m256i dBlue =
        _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(block.blue)), blue);
    __m256i distance =
        _mm256_add_epi32(_mm256_madd_epi16(dRedGreen, dRedGreen), _mm256_madd_epi16(dBlue, dBlue));
    return laneMask(_mm256_cmpgt_epi32(limit, distance));
}

// The least and greatest sample of each axis in the row.
struct Bounds {
    std::uint32_t low[3], high[3];
};

KAVREL_TARGET_AVX2 Bounds rowBounds(const Pixel* in, std::int32_t width) {
    // Eight pixels are three vectors; lane k of vector v always holds axis
    // (8v + k) mod 3.
    const auto* samples = &in->red;
    std::size_t count = 3 * static_cast<std::size_t>(width), i = 0;
    __m256i least[3], most[3];
    for (int v = 0; v < 3; ++v) {
        least[v] = _mm256_set1_epi32(-1);
        most[v] = _mm256_setzero_si256();
    }
    for (; i + 3 * lanes <= count; i += 3 * lanes) {
        for (int v = 0; v < 3; ++v) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i) + v);
            least[v] = _mm256_min_epu32(least[v], x);
            most[v] = _mm256_max_epu32(most[v], x);
        }
    }
    Bounds bounds{{~0u, ~0u, ~0u}, {0, 0, 0}};
    std::uint32_t lows[lanes], highs[lanes];
    for (int v = 0; v < 3; ++v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lows), least[v]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(highs), most[v]);
        for (int k = 0; k < lanes; ++k) {
            int axis = (lanes * v + k) % 3;
            bounds.low[axis] = std::min(bounds.low[axis], lows[k]);
            bounds.high[axis] = std::max(bounds.high[axis], highs[k]);
        }
    }
    for (; i < count; ++i) {
        bounds.low[i % 3] = std::min(bounds.low[i % 3], samples[i]);
        bounds.high[i % 3] = std::max(bounds.high[i % 3], samples[i]);
    }
    return bounds;
}

// Squared distance from value to the range low to high.
std::int64_t squaredGap(std::int64_t value, std::int64_t low, std::int64_t high) {
    std::int64_t gap = value < low ? low - value : value > high ? value - high : 0;
    return gap * gap;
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
                                                    (entry & 0xFFFF));
    std::uint32_t within = withinReach(*block, pixelRedGreen, pixelBlue, limit);
    // The count first: whether the pixel matched is what the processor
    // cannot foresee. Nearly every cell has one block.
    for (std::uint32_t more = (entry >> 16) - 1; more > 0 && within == 0; --more) {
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
    // Each pixel's colour is chosen by a mask, not a branch that mixed
    // answers would make the processor mispredict; it is stored as 16
    // bytes, the last 4 of which the next pixel overwrites. So the last
    // pixel is done apart.
    std::int32_t column = 0;
    // Along a run of one colour, common in drawings, the last result is
    // repeated.
    __m128i previous = _mm_set1_epi32(-1), previousResult = _mm_setzero_si128();
    while (column + 1 < width) {
        if (column > 0 && c.builds * pixelsPerBuild > column) return column;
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
                __m128i matched = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                    c.newColors + block->pair[_tzcnt_u32(within) & (lanes - 1)]));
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

// Whether the row's pixels gather in few cells, as a photograph's do: a
// cell's list costs as much to build as testing every pair costs a pixel,
// so rows of noise, where nearly every pixel has a cell of its own, are
// left to the grid. The first pixels decide.
constexpr std::int32_t sampledPixels = 512;

KAVREL_TARGET_AVX2 bool fewCells(const Pixel* in, std::int32_t width) {
    std::uint64_t seen[cubeCells / 64] = {};
    std::int32_t sampled = std::min(width, sampledPixels), distinct = 0;
    for (std::int32_t column = 0; column < sampled; ++column) {
        Pixel p = in[column];
        std::size_t index = cellOf(p.red, p.green, p.blue);
        std::uint64_t bit = std::uint64_t{1} << (index % 64);
        distinct += (seen[index / 64] & bit) == 0;
        seen[index / 64] |= bit;
    }
    return pixelsPerBuild * distinct <= sampled;
}

}  // namespace

bool withinCells(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                 bool evenWhenItCosts) {
    const std::int32_t pairCount = rule.pairCount;
    const Pixel* oldColors = rule.oldColors;
    const std::int64_t limit = rule.limit;
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2 || pairCount > maxColorPairs) return false;
    for (std::int32_t i = 0; i < pairCount; ++i) {
        if ((oldColors[i].red | oldColors[i].green | oldColors[i].blue) > 255) return false;
    }
    Bounds bounds = rowBounds(in, width);
    if (std::max({bounds.high[0], bounds.high[1], bounds.high[2]}) > 255) return false;
    if (!evenWhenItCosts && !fewCells(in, width)) return false;
    static_assert(sizeof(Cells) <= stackForLookups);
    Cells c;
    std::memset(c.cells, 0, sizeof c.cells);
    // No distance of 8-bit samples reaches 3 * 255^2 + 1.
    constexpr std::int64_t beyondEveryDistance = 3 * 255 * 255 + 1;
    c.limitPlusOne = static_cast<std::int32_t>(std::min(limit, beyondEveryDistance - 1) + 1);
    // Only pairs that reach the row's box can be any cell's candidates.
    for (std::int32_t i = 0; i < pairCount; ++i) {
        Pixel o = oldColors[i];
        std::int64_t gap = squaredGap(o.red, bounds.low[0], bounds.high[0]) +
                           squaredGap(o.green, bounds.low[1], bounds.high[1]) +
                           squaredGap(o.blue, bounds.low[2], bounds.high[2]);
        if (gap > limit) continue;
        c.redGreen[c.reachCount] = o.red | o.green << 16;
        c.blue[c.reachCount] = o.blue;
        c.pair[c.reachCount] = static_cast<std::uint8_t>(i);
        ++c.reachCount;
    }
    std::fill(c.redGreen + c.reachCount, c.redGreen + c.reachCount + lanes, 0u);
    std::fill(c.blue + c.reachCount, c.blue + c.reachCount + lanes, 0u);
    std::copy(rule.newColors, rule.newColors + pairCount, c.newColors);
    c.newColors[pairCount] = Pixel{};
    std::int32_t done = matchInCells(c, in, out, width, rule.unmatched);
    if (done < width && !withinGrid(rule, in + done, out + done, width - done, false)) {
        withinLinear(rule, in + done, out + done, width - done);
    }
    return true;
}

#else

bool withinCells(const MatchRule&, const Pixel*, Pixel*, std::int32_t, bool) { return false; }

#endif
