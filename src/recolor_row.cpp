#include "recolor_row.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "kavrel/simd_level.h"
#include "match_strategy.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

// Every strategy below gives each pixel the new colour of the first pair it
// matches, else the remainder or itself; they differ only in how they find
// that pair. All state lives on the stack of one call.

namespace {

// Up to this many pairs are tested one by one; beyond, a lookup is built.
constexpr std::int32_t fewPairs = 4;

MatchStrategy forcedStrategy = MatchStrategy::chosen;

struct Unmatched {  // what a pixel that matches no pair becomes
    bool paint;
    Pixel color;
    Pixel of(Pixel p) const { return paint ? color : p; }
};

// ---- exact matching ----

std::int32_t firstExact(Pixel p, std::int32_t pairCount, const Pixel* oldColors) {
    for (std::int32_t i = 0; i < pairCount; ++i) {
        if (p == oldColors[i]) return i;
    }
    return -1;
}

#if defined(__SSE2__)
// The twelve samples of four pixels of colour c, as three vectors.
void repeatFourTimes(Pixel c, __m128i vectors[3]) {
    std::uint32_t repeated[12];
    for (int k = 0; k < 4; ++k) {
        repeated[3 * k] = c.red;
        repeated[3 * k + 1] = c.green;
        repeated[3 * k + 2] = c.blue;
    }
    for (int v = 0; v < 3; ++v) {
        vectors[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(repeated + 4 * v));
    }
}
#endif

#if KAVREL_HAS_AVX2_PATHS
// The 24 samples of eight pixels of colour c, as three vectors.
KAVREL_TARGET_AVX2 void repeatEightTimes(Pixel c, __m256i vectors[3]) {
    std::uint32_t repeated[24];
    for (int k = 0; k < 8; ++k) {
        repeated[3 * k] = c.red;
        repeated[3 * k + 1] = c.green;
        repeated[3 * k + 2] = c.blue;
    }
    for (int v = 0; v < 3; ++v) {
        vectors[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(repeated + 8 * v));
    }
}

// Bit k: lane k of x equals lane k of y.
KAVREL_TARGET_AVX2 inline std::uint32_t equalLanes(__m256i x, __m256i y) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(x, y))));
}

// exactFew below, eight pixels at a time; returns the pixels done.
KAVREL_TARGET_AVX2 std::int32_t exactFewAvx2(const Pixel* in, Pixel* out, std::int32_t width,
                                             std::int32_t pairCount, const Pixel* oldColors,
                                             const Pixel* newColors, Unmatched unmatched) {
    __m256i patterns[fewPairs][3];
    for (std::int32_t i = 0; i < pairCount; ++i) repeatEightTimes(oldColors[i], patterns[i]);
    __m256i painted[3];
    if (unmatched.paint) repeatEightTimes(unmatched.color, painted);
    const auto* src = reinterpret_cast<const __m256i*>(&in->red);
    auto* dst = reinterpret_cast<__m256i*>(&out->red);
    std::int32_t column = 0;
    for (; column + 8 <= width; column += 8, src += 3, dst += 3) {
        __m256i a = _mm256_loadu_si256(src);
        __m256i b = _mm256_loadu_si256(src + 1);
        __m256i c = _mm256_loadu_si256(src + 2);
        _mm256_storeu_si256(dst, unmatched.paint ? painted[0] : a);
        _mm256_storeu_si256(dst + 1, unmatched.paint ? painted[1] : b);
        _mm256_storeu_si256(dst + 2, unmatched.paint ? painted[2] : c);
        // Most blocks have no sample equal to any old colour's: one test
        // clears them.
        __m256i anyEqual = _mm256_setzero_si256();
        for (std::int32_t i = 0; i < pairCount; ++i) {
            anyEqual = _mm256_or_si256(anyEqual, _mm256_cmpeq_epi32(a, patterns[i][0]));
            anyEqual = _mm256_or_si256(anyEqual, _mm256_cmpeq_epi32(b, patterns[i][1]));
            anyEqual = _mm256_or_si256(anyEqual, _mm256_cmpeq_epi32(c, patterns[i][2]));
        }
        if (_mm256_testz_si256(anyEqual, anyEqual)) continue;
        std::uint32_t whole = 0;
        for (std::int32_t i = 0; i < pairCount; ++i) {
            std::uint32_t equal = equalLanes(a, patterns[i][0]) |
                                  equalLanes(b, patterns[i][1]) << 8 |
                                  equalLanes(c, patterns[i][2]) << 16;
            // Bit 3k: all three samples of pixel k are equal.
            whole |= equal & (equal >> 1) & (equal >> 2) & 0x249249u;
        }
        while (whole != 0) {
            std::int32_t k = static_cast<std::int32_t>(_tzcnt_u32(whole)) / 3;
            whole &= whole - 1;
            out[column + k] = newColors[firstExact(in[column + k], pairCount, oldColors)];
        }
    }
    return column;
}
#endif

// A few pairs: a pass that finds, four pixels at a time, whether any pixel
// equals any old colour; only those pixels are resolved one by one.
void exactFew(const Pixel* in, Pixel* out, std::int32_t width, std::int32_t pairCount,
              const Pixel* oldColors, const Pixel* newColors, Unmatched unmatched) {
    std::int32_t column = 0;
#if KAVREL_HAS_AVX2_PATHS
    if (kavrel::simdLevel() == kavrel::SimdLevel::avx2) {
        column = exactFewAvx2(in, out, width, pairCount, oldColors, newColors, unmatched);
        in += column;
        out += column;
        width -= column;
        column = 0;
    }
#endif
#if defined(__SSE2__)
    // Four pixels are twelve samples, three vectors; pattern i holds old
    // colour i repeated in the same phase.
    __m128i patterns[fewPairs][3];
    for (std::int32_t i = 0; i < pairCount; ++i) repeatFourTimes(oldColors[i], patterns[i]);
    __m128i painted[3];
    if (unmatched.paint) repeatFourTimes(unmatched.color, painted);
    const auto* src = reinterpret_cast<const __m128i*>(&in->red);
    auto* dst = reinterpret_cast<__m128i*>(&out->red);
    for (; column + 4 <= width; column += 4, src += 3, dst += 3) {
        __m128i a = _mm_loadu_si128(src);
        __m128i b = _mm_loadu_si128(src + 1);
        __m128i c = _mm_loadu_si128(src + 2);
        int whole = 0;
        for (std::int32_t i = 0; i < pairCount; ++i) {
            int equal = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, patterns[i][0]))) |
                        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(b, patterns[i][1]))) << 4 |
                        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(c, patterns[i][2]))) << 8;
            // Bit 3k: all three samples of pixel k are equal.
            whole |= equal & (equal >> 1) & (equal >> 2) & 0x249;
        }
        _mm_storeu_si128(dst, unmatched.paint ? painted[0] : a);
        _mm_storeu_si128(dst + 1, unmatched.paint ? painted[1] : b);
        _mm_storeu_si128(dst + 2, unmatched.paint ? painted[2] : c);
        if (whole != 0) {
            for (int k = 0; k < 4; ++k) {
                if (whole & (1 << (3 * k))) {
                    std::int32_t pair = firstExact(in[column + k], pairCount, oldColors);
                    out[column + k] = newColors[pair];
                }
            }
        }
    }
#endif
    for (; column < width; ++column) {
        std::int32_t pair = firstExact(in[column], pairCount, oldColors);
        out[column] = pair >= 0 ? newColors[pair] : unmatched.of(in[column]);
    }
}

// Runs over the row with firstMatch(p), the index of the first pair that p
// matches or -1; along a run of one colour the last result is repeated.
template <typename FirstMatch>
void eachPixel(const Pixel* in, Pixel* out, std::int32_t width, const Pixel* newColors,
               Unmatched unmatched, FirstMatch firstMatch) {
    for (std::int32_t column = 0; column < width; ++column) {
        Pixel p = in[column];
        if (column > 0 && p == in[column - 1]) {  // runs are common in drawings
            out[column] = out[column - 1];
            continue;
        }
        std::int32_t pair = firstMatch(p);
        out[column] = pair >= 0 ? newColors[pair] : unmatched.of(p);
    }
}

// Many pairs: an open-addressing table of the old colours, keeping the first
// index of each, built on the stack for this call. At most a quarter full,
// so most pixels meet an empty slot at once, and never full, so every probe
// ends.
constexpr std::size_t exactSlots = 4096;
static_assert(exactSlots >= 4 * maxColorPairs && (exactSlots & (exactSlots - 1)) == 0);
using SlotPairIndex = std::int16_t;  // -1 marks an empty slot
static_assert(maxColorPairs - 1 <= INT16_MAX, "a slot holds a pair's index in 16 bits");

std::size_t slotOf(Pixel p) {
    std::uint32_t h = p.red * 0x9E3779B1u ^ p.green * 0x85EBCA77u ^ p.blue * 0xC2B2AE3Du;
    h ^= h >> 15;
    return (h * 0x2C1B3C6Du >> 16) & (exactSlots - 1);
}

void exactHashed(const Pixel* in, Pixel* out, std::int32_t width, std::int32_t pairCount,
                 const Pixel* oldColors, const Pixel* newColors, Unmatched unmatched) {
    SlotPairIndex slots[exactSlots];
    std::fill(std::begin(slots), std::end(slots), SlotPairIndex{-1});
    for (std::int32_t i = 0; i < pairCount; ++i) {
        std::size_t s = slotOf(oldColors[i]);
        while (slots[s] >= 0 && !(oldColors[slots[s]] == oldColors[i]))
            s = (s + 1) & (exactSlots - 1);
        if (slots[s] < 0) slots[s] = static_cast<SlotPairIndex>(i);  // an earlier equal pair wins
    }
    eachPixel(in, out, width, newColors, unmatched, [&](Pixel p) -> std::int32_t {
        std::size_t s = slotOf(p);
        while (slots[s] >= 0 && !(oldColors[slots[s]] == p)) s = (s + 1) & (exactSlots - 1);
        return slots[s];
    });
}

// ---- matching within a tolerance ----

// The squared distance, exact in 64 bits: at maxval 65535 it exceeds 32.
std::int64_t squaredDistance(Pixel a, Pixel b) {
    std::int64_t dr = std::int64_t{a.red} - std::int64_t{b.red};
    std::int64_t dg = std::int64_t{a.green} - std::int64_t{b.green};
    std::int64_t db = std::int64_t{a.blue} - std::int64_t{b.blue};
    return dr * dr + dg * dg + db * db;
}

// Pixels match when their squared distance d is at most tolerance squared
// (in double). As d is a whole number, that is d <= floor of the square; a
// square beyond every possible distance is capped.
std::int64_t distanceLimit(float tolerance) {
    double square = static_cast<double>(tolerance) * static_cast<double>(tolerance);
    constexpr double beyondAnyDistance = 4.0e18;  // 3 * 65535^2 is about 1.3e10
    if (square >= beyondAnyDistance) return static_cast<std::int64_t>(beyondAnyDistance);
    return static_cast<std::int64_t>(std::floor(square));
}

void withinLinear(const Pixel* in, Pixel* out, std::int32_t width, std::int32_t pairCount,
                  const Pixel* oldColors, const Pixel* newColors, Unmatched unmatched,
                  std::int64_t limit) {
    eachPixel(in, out, width, newColors, unmatched, [&](Pixel p) -> std::int32_t {
        for (std::int32_t i = 0; i < pairCount; ++i) {
            if (squaredDistance(p, oldColors[i]) <= limit) return i;
        }
        return -1;
    });
}

// A coarse grid over the colour cube: each cell lists, in pair order, the
// pairs whose box of side 2r + 1 around the old colour (r the largest whole
// distance within the limit) meets the cell. A pixel tests only its cell's
// list, so the first match in it is the first match of all pairs.
//
// 16 cells an axis are fine enough that a tolerance of a few percent lists
// a few pairs a cell, and coarse enough that the grid builds in less time
// than a row of a few thousand pixels takes; 16384 entries let every one of
// 256 pairs reach 64 cells (a box of 4 cells an axis) before cells grow.
constexpr int gridAxisCells = 16;
constexpr std::size_t gridCells = gridAxisCells * gridAxisCells * gridAxisCells;
constexpr std::size_t gridEntries = 16384;

using GridPairIndex = std::uint8_t;
static_assert(maxColorPairs - 1 <= UINT8_MAX, "a grid entry holds a pair's index in a byte");
static_assert(gridEntries <= UINT16_MAX, "a cell's start is a 16-bit index");

struct Grid {
    std::int64_t low[3];
    int shift[3];
    int cells[3];
    std::uint16_t start[gridCells + 1];
    GridPairIndex entries[gridEntries];
};

std::uint32_t sampleOf(Pixel p, int axis) {
    return axis == 0 ? p.red : axis == 1 ? p.green : p.blue;
}

// Builds the grid, or returns false when it would not pay (more work to
// build than the row's pixels would save) or cannot be built. Cells start as fine as the axis
// allows and grow until the entries fit.
bool buildGrid(Grid& grid, std::int32_t width, std::int32_t pairCount, const Pixel* oldColors,
               std::int64_t limit, bool evenWhenItCosts) {
    auto radius = static_cast<std::int64_t>(std::sqrt(static_cast<double>(limit)));
    while (radius * radius > limit) --radius;
    while ((radius + 1) * (radius + 1) <= limit) ++radius;
    std::int64_t span[3];
    for (int axis = 0; axis < 3; ++axis) {
        std::int64_t low = std::int64_t{1} << 40, high = 0;
        for (std::int32_t i = 0; i < pairCount; ++i) {
            low = std::min<std::int64_t>(low, sampleOf(oldColors[i], axis));
            high = std::max<std::int64_t>(high, sampleOf(oldColors[i], axis));
        }
        grid.low[axis] = std::max<std::int64_t>(low - radius, 0);
        span[axis] = high + radius - grid.low[axis] + 1;
    }
    auto cellRange = [&](const Pixel& old, int axis, int& first, int& last) {
        std::int64_t value = sampleOf(old, axis);
        std::int64_t from = std::max<std::int64_t>(value - radius, grid.low[axis]) - grid.low[axis];
        std::int64_t to = value + radius - grid.low[axis];
        first = static_cast<int>(from >> grid.shift[axis]);
        last = std::min(static_cast<int>(to >> grid.shift[axis]), grid.cells[axis] - 1);
    };
    std::size_t entries = 0;
    for (int coarser = 0;; ++coarser) {
        for (int axis = 0; axis < 3; ++axis) {
            int shift = coarser;
            while ((span[axis] >> shift) >= gridAxisCells) ++shift;
            grid.shift[axis] = shift;
            grid.cells[axis] = static_cast<int>(((span[axis] - 1) >> shift) + 1);
        }
        entries = 0;
        for (std::int32_t i = 0; i < pairCount; ++i) {
            std::size_t product = 1;
            for (int axis = 0; axis < 3; ++axis) {
                int first = 0, last = 0;
                cellRange(oldColors[i], axis, first, last);
                product *= static_cast<std::size_t>(last - first + 1);
            }
            entries += product;
        }
        if (entries <= gridEntries) break;
        if (grid.cells[0] == 1 && grid.cells[1] == 1 && grid.cells[2] == 1) return false;
    }
    std::size_t cells = static_cast<std::size_t>(grid.cells[0] * grid.cells[1] * grid.cells[2]);
    // Building costs about a step an entry and a cell; testing every pair
    // costs a step a pair for each pixel. A grid of few cells saves little.
    bool pays = cells >= 8 && 2 * (entries + cells) <= static_cast<std::size_t>(width) *
                                                           static_cast<std::size_t>(pairCount);
    if (!pays && !evenWhenItCosts) return false;
    std::fill(grid.start, grid.start + cells + 1, std::uint16_t{0});
    auto forEachCell = [&](const Pixel& old, auto visit) {
        int first[3], last[3];
        for (int axis = 0; axis < 3; ++axis) cellRange(old, axis, first[axis], last[axis]);
        for (int r = first[0]; r <= last[0]; ++r) {
            for (int g = first[1]; g <= last[1]; ++g) {
                for (int b = first[2]; b <= last[2]; ++b) {
                    visit(static_cast<std::size_t>((r * grid.cells[1] + g) * grid.cells[2] + b));
                }
            }
        }
    };
    for (std::int32_t i = 0; i < pairCount; ++i) {
        forEachCell(oldColors[i], [&](std::size_t cell) { ++grid.start[cell + 1]; });
    }
    for (std::size_t cell = 0; cell < cells; ++cell) {
        grid.start[cell + 1] = static_cast<std::uint16_t>(grid.start[cell + 1] + grid.start[cell]);
    }
    std::uint16_t filled[gridCells];
    std::copy(grid.start, grid.start + cells, filled);
    for (std::int32_t i = 0; i < pairCount; ++i) {
        forEachCell(oldColors[i], [&](std::size_t cell) {
            grid.entries[filled[cell]++] = static_cast<GridPairIndex>(i);
        });
    }
    return true;
}

void withinGrid(const Grid& grid, const Pixel* in, Pixel* out, std::int32_t width,
                const Pixel* oldColors, const Pixel* newColors, Unmatched unmatched,
                std::int64_t limit) {
    eachPixel(in, out, width, newColors, unmatched, [&](Pixel p) -> std::int32_t {
        std::size_t cell = 0;
        for (int axis = 0; axis < 3; ++axis) {
            std::int64_t offset = std::int64_t{sampleOf(p, axis)} - grid.low[axis];
            if (offset < 0 || (offset >> grid.shift[axis]) >= grid.cells[axis]) {
                return -1;  // beyond every pair's reach
            }
            cell = cell * static_cast<std::size_t>(grid.cells[axis]) +
                   static_cast<std::size_t>(offset >> grid.shift[axis]);
        }
        for (std::uint16_t e = grid.start[cell]; e < grid.start[cell + 1]; ++e) {
            GridPairIndex pair = grid.entries[e];
            if (squaredDistance(p, oldColors[pair]) <= limit) return pair;
        }
        return -1;
    });
}

// Whether strategy can find the pairs of such a call.
bool serves(MatchStrategy strategy, bool exact, std::int32_t pairCount) {
    switch (strategy) {
        case MatchStrategy::exactFew:
            return exact && pairCount <= fewPairs;
        case MatchStrategy::exactHashed:
            return exact;
        case MatchStrategy::grid:
            return !exact;
        case MatchStrategy::chosen:
        case MatchStrategy::plain:
            return true;
    }
    return true;
}

}  // namespace

void forceMatchStrategy(MatchStrategy strategy) { forcedStrategy = strategy; }

void recolorRow(const Pixel* inRow, Pixel* outRow, std::int32_t width, std::int32_t pairCount,
                const Pixel* oldColors, const Pixel* newColors, int remainderGiven,
                Pixel remainderColor, float tolerance) {
    if (width <= 0) return;
    Unmatched unmatched{remainderGiven != 0, remainderColor};
    if (pairCount <= 0) {
        for (std::int32_t column = 0; column < width; ++column) {
            outRow[column] = unmatched.of(inRow[column]);
        }
        return;
    }
    std::int64_t limit = tolerance == 0.0f ? 0 : distanceLimit(tolerance);
    bool exact = limit == 0;  // a tolerance below 1 in magnitude matches as exactly as 0 does

    MatchStrategy strategy = forcedStrategy;
    if (strategy == MatchStrategy::chosen) {
        strategy =
            exact ? (pairCount <= fewPairs ? MatchStrategy::exactFew : MatchStrategy::exactHashed)
                  : (pairCount <= fewPairs ? MatchStrategy::plain : MatchStrategy::grid);
    }
    bool fits = pairCount <= maxColorPairs && serves(strategy, exact, pairCount);
    if (!fits) strategy = MatchStrategy::plain;

    switch (strategy) {
        case MatchStrategy::exactFew:
            exactFew(inRow, outRow, width, pairCount, oldColors, newColors, unmatched);
            return;
        case MatchStrategy::exactHashed:
            exactHashed(inRow, outRow, width, pairCount, oldColors, newColors, unmatched);
            return;
        case MatchStrategy::grid: {
            Grid grid;  // about 33 KiB of stack, filled only when it pays
            if (buildGrid(grid, width, pairCount, oldColors, limit,
                          forcedStrategy == MatchStrategy::grid)) {
                withinGrid(grid, inRow, outRow, width, oldColors, newColors, unmatched, limit);
                return;
            }
            break;
        }
        case MatchStrategy::chosen:
        case MatchStrategy::plain:
            break;
    }
    withinLinear(inRow, outRow, width, pairCount, oldColors, newColors, unmatched, limit);
}

float colorTolerance(std::uint32_t maxval, std::int32_t closeness) {
    // Double precision in this order, rounded once: the result must not
    // depend on the compiler's choice of intermediate precision.
    double diagonal = static_cast<double>(maxval) * 1.7320508075688772;
    return static_cast<float>(diagonal * static_cast<double>(closeness) / 100.0);
}
