#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>

#include "match_strategies.h"

void withinLinear(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    eachPixel(rule, in, out, width, [&rule](Pixel p) { return firstWithin(rule, p); });
}

namespace {

// A coarse grid over the colour cube: each cell lists, in pair order, the
// pairs whose sphere meets the cell, up to the first whose sphere holds it.
// A pixel tests only its cell's list, so the first match in it is the
// first match of all pairs. The cells each pair's box of side 2r + 1 (r the
// largest whole distance within the limit) meets bound how many entries
// the lists can take.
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

// A distance's square, or one beyond every limit when it is larger: three
// of them sum without overflow in 64 bits.
std::uint64_t cappedSquare(std::int64_t distance) {
    constexpr std::uint64_t beyondEveryLimit = std::uint64_t{1} << 62;
    static_assert(
        largestDistanceLimit < beyondEveryLimit && 3 * beyondEveryLimit > beyondEveryLimit,
        "a capped square is beyond every limit, and three sum without overflow");
    constexpr std::int64_t largestSquared = std::int64_t{1} << 31;
    if (distance >= largestSquared) return beyondEveryLimit;
    return std::min(static_cast<std::uint64_t>(distance * distance), beyondEveryLimit);
}

std::uint32_t sampleOf(Pixel p, int axis) {
    return axis == 0 ? p.red : axis == 1 ? p.green : p.blue;
}

// The cells along an axis that the sphere of radius about old meets.
void cellRange(const Grid& grid, std::int64_t radius, const Pixel& old, int axis, int& first,
               int& last) {
    const std::int64_t value = sampleOf(old, axis);
    const std::int64_t from =
        std::max<std::int64_t>(value - radius, grid.low[axis]) - grid.low[axis];
    const std::int64_t to = value + radius - grid.low[axis];
    first = static_cast<int>(from >> grid.shift[axis]);
    last = std::min(static_cast<int>(to >> grid.shift[axis]), grid.cells[axis] - 1);
}

// Cells as fine as the axes allow, grown until the entries of every pair's
// box fit; the entries, or 0 where even one cell an axis holds too many.
std::size_t sizeGrid(Grid& grid, std::int32_t pairCount, const Pixel* oldColors,
                     std::int64_t radius) {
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
    for (int coarser = 0;; ++coarser) {
        for (int axis = 0; axis < 3; ++axis) {
            int shift = coarser;
            while ((span[axis] >> shift) >= gridAxisCells) ++shift;
            grid.shift[axis] = shift;
            grid.cells[axis] = static_cast<int>(((span[axis] - 1) >> shift) + 1);
        }
        std::size_t entries = 0;
        for (std::int32_t i = 0; i < pairCount; ++i) {
            std::size_t product = 1;
            for (int axis = 0; axis < 3; ++axis) {
                int first = 0, last = 0;
                cellRange(grid, radius, oldColors[i], axis, first, last);
                product *= static_cast<std::size_t>(last - first + 1);
            }
            entries += product;
        }
        if (entries <= gridEntries) return entries;
        if (grid.cells[0] == 1 && grid.cells[1] == 1 && grid.cells[2] == 1) return 0;
    }
}

// The squared gaps from a sample to the nearest and farthest values of a
// cell along an axis. A cell of a grid over a huge tolerance spans far
// beyond every sample: squares are capped just beyond every limit, so that
// their unsigned sums never overflow and none that was beyond comes back
// within.
void cellGaps(const Grid& grid, const Pixel& old, int axis, int cell, std::uint64_t& nearest,
              std::uint64_t& farthest) {
    const std::int64_t value = sampleOf(old, axis);
    const std::int64_t from = grid.low[axis] + (std::int64_t{cell} << grid.shift[axis]);
    const std::int64_t to = from + (std::int64_t{1} << grid.shift[axis]) - 1;
    const std::int64_t gap = value < from ? from - value : value > to ? value - to : 0;
    nearest = cappedSquare(gap);
    farthest = cappedSquare(std::max(value - from, to - value));
}

// Visits each cell that old's sphere meets and that is not yet closed; a
// cell that the sphere holds whole is closed after its visit.
template <typename Visit>
void forEachCell(const Grid& grid, std::int64_t radius, std::uint64_t limit, const Pixel& old,
                 std::bitset<gridCells>& closed, Visit visit) {
    int first[3], last[3];
    for (int axis = 0; axis < 3; ++axis)
        cellRange(grid, radius, old, axis, first[axis], last[axis]);
    for (int r = first[0]; r <= last[0]; ++r) {
        std::uint64_t nearR = 0, farR = 0;
        cellGaps(grid, old, 0, r, nearR, farR);
        for (int g = first[1]; g <= last[1]; ++g) {
            std::uint64_t nearG = 0, farG = 0;
            cellGaps(grid, old, 1, g, nearG, farG);
            for (int b = first[2]; b <= last[2]; ++b) {
                std::uint64_t nearB = 0, farB = 0;
                cellGaps(grid, old, 2, b, nearB, farB);
                const auto cell =
                    static_cast<std::size_t>((r * grid.cells[1] + g) * grid.cells[2] + b);
                if (nearR + nearG + nearB > limit || closed[cell]) continue;
                if (farR + farG + farB <= limit) closed[cell] = true;
                visit(cell);
            }
        }
    }
}

// Builds the grid, or returns false when it would not pay (more work to
// build than the row's pixels would save) or cannot be built. Cells start
// as fine as the axis allows and grow until the entries fit.
bool buildGrid(Grid& grid, std::int32_t width, std::int32_t pairCount, const Pixel* oldColors,
               std::int64_t limit, bool evenWhenItCosts) {
    const std::int64_t radius = rootAbove(limit) - 1;
    const std::size_t entries = sizeGrid(grid, pairCount, oldColors, radius);
    if (entries == 0) return false;
    std::size_t cells = static_cast<std::size_t>(grid.cells[0] * grid.cells[1] * grid.cells[2]);
    // Building costs about a step an entry and a cell; testing every pair
    // costs a step a pair for each pixel. A grid of few cells saves little.
    bool pays = cells >= 8 && 2 * (entries + cells) <= static_cast<std::size_t>(width) *
                                                           static_cast<std::size_t>(pairCount);
    if (!pays && !evenWhenItCosts) return false;
    std::fill(grid.start, grid.start + cells + 1, std::uint16_t{0});
    // A pair is listed in the cells its sphere meets, and a cell's list
    // ends at the first pair whose sphere holds all of it: no pixel of the
    // cell gets past that one. Both passes decide alike.
    std::bitset<gridCells> closed;
    const auto unsignedLimit = static_cast<std::uint64_t>(limit);
    for (std::int32_t i = 0; i < pairCount; ++i) {
        forEachCell(grid, radius, unsignedLimit, oldColors[i], closed,
                    [&](std::size_t cell) { ++grid.start[cell + 1]; });
    }
    for (std::size_t cell = 0; cell < cells; ++cell) {
        grid.start[cell + 1] = static_cast<std::uint16_t>(grid.start[cell + 1] + grid.start[cell]);
    }
    std::uint16_t filled[gridCells];
    std::copy(grid.start, grid.start + cells, filled);
    closed.reset();
    for (std::int32_t i = 0; i < pairCount; ++i) {
        forEachCell(grid, radius, unsignedLimit, oldColors[i], closed, [&](std::size_t cell) {
            grid.entries[filled[cell]++] = static_cast<GridPairIndex>(i);
        });
    }
    return true;
}

void walkGrid(const Grid& grid, const MatchRule& rule, const Pixel* in, Pixel* out,
              std::int32_t width) {
    eachPixel(rule, in, out, width, [&](Pixel p) -> std::int32_t {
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
            if (squaredDistance(p, rule.oldColors[pair]) <= rule.squaredLimit) return pair;
        }
        return -1;
    });
}

}  // namespace

bool withinGrid(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                bool evenWhenItCosts) {
    static_assert(sizeof(Grid) <= stackForLookups);
    Grid grid;  // about 33 KiB of stack, filled only when it pays
    if (!buildGrid(grid, width, rule.pairCount, rule.oldColors, rule.squaredLimit,
                   evenWhenItCosts)) {
        return false;
    }
    walkGrid(grid, rule, in, out, width);
    return true;
}
