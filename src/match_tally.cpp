#include "match_tally.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <new>

#include "keying.h"
#include "match_strategies.h"

namespace {

constexpr std::uint32_t noPair = maxColorPairs;

// The least and greatest sample of each channel of some pixels.
struct Box {
    std::uint32_t low[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, high[3] = {};
    void take(Pixel p) {
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], (&p.red)[c]);
            high[c] = std::max(high[c], (&p.red)[c]);
        }
    }
    void take(const Box& b) {
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], b.low[c]);
            high[c] = std::max(high[c], b.high[c]);
        }
    }
    // No pixel within it is nearer to o than this, by the rule's measure.
    std::int64_t nearestSquared(const MatchRule& rule, Pixel o) const {
        std::int64_t gaps[3];
        for (int c = 0; c < 3; ++c) {
            const std::int64_t v = (&o.red)[c];
            gaps[c] = v < low[c] ? low[c] - v : v > high[c] ? v - high[c] : 0;
        }
        return rule.gapsDistance(gaps[0], gaps[1], gaps[2]);
    }
};

// Images whose colours are not kept as seen (samples beyond 8 bits, or a
// maxval other than the first's): pixels are measured against the pairs
// that have taken nothing, in stretches, and stretches in groups, each
// with its box of colours; a box farther from a pair's old colour than the
// nearest colour met so far is passed over whole.
constexpr std::size_t stretchPixels = 64;

// Morton order of colours of 8-bit samples: bit k of a sample goes to bit
// 3k, red's then shifted by 2 and green's by 1.
constexpr auto spreadBits = [] {
    std::array<std::uint32_t, 256> spread{};
    for (std::uint32_t v = 0; v < 256; ++v) {
        for (std::uint32_t k = 0; k < 8; ++k) spread[v] |= (v >> k & 1) << (3 * k);
    }
    return spread;
}();

std::uint32_t mortonOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return spreadBits[red] << 2 | spreadBits[green] << 1 | spreadBits[blue];
}

// The sample whose bits are every third of index, from bit 0.
std::uint32_t sampleOf(std::uint32_t index) {
    std::uint32_t v = 0;
    for (std::uint32_t k = 0; k < 8; ++k) v |= (index >> (3 * k) & 1) << k;
    return v;
}

// A squared distance at maxval from which on no colour is nearer than
// nearest: those below it are measured again by Nearest::take.
std::int64_t beyondNearest(const Nearest& nearest, std::uint32_t maxval) {
    if (nearest.maxval == maxval) return nearest.squared;
    if (nearest.maxval == 0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(nearest.share * (3.0 * maxval * maxval)) + 1;
}
constexpr std::size_t groupStretches = 16;

template <typename PixelAt>
void seekNearest(const MatchRule& rule, std::uint32_t maxval, std::size_t count, PixelAt pixelAt,
                 const std::int32_t* idle, std::int32_t idleCount, MatchTally& t) {
    const auto bound = [maxval](const Nearest& nearest) { return beyondNearest(nearest, maxval); };
    Box stretches[groupStretches];
    const std::size_t groupPixels = stretchPixels * groupStretches;
    for (std::size_t start = 0; start < count; start += groupPixels) {
        const std::size_t end = std::min(start + groupPixels, count);
        Box group;
        for (std::size_t s = 0; start + s * stretchPixels < end; ++s) {
            stretches[s] = Box{};
            const std::size_t from = start + s * stretchPixels;
            for (std::size_t i = from; i < std::min(from + stretchPixels, end); ++i) {
                stretches[s].take(pixelAt(i));
            }
            group.take(stretches[s]);
        }
        for (std::int32_t k = 0; k < idleCount; ++k) {
            Nearest& nearest = t.pairs[idle[k]].nearest;
            const Pixel o = rule.oldColors[idle[k]];
            if (group.nearestSquared(rule, o) > bound(nearest)) continue;
            for (std::size_t s = 0; start + s * stretchPixels < end; ++s) {
                if (stretches[s].nearestSquared(rule, o) > bound(nearest)) continue;
                const std::size_t from = start + s * stretchPixels;
                for (std::size_t i = from; i < std::min(from + stretchPixels, end); ++i) {
                    const Pixel p = pixelAt(i);
                    const std::int64_t squared = rule.distance(p, o);
                    if (squared < bound(nearest)) nearest.take(p, squared, maxval);
                }
            }
        }
    }
}

// Marks the colours of 8-bit pixels as seen; false where seen holds
// another maxval's, or memory is short, for the caller to seek instead.
template <typename PixelAt>
bool markSeen(std::uint32_t maxval, std::size_t count, PixelAt pixelAt, ColorsSeen& seen) {
    if (maxval > 255 || (seen.maxval != 0 && seen.maxval != maxval)) return false;
    if (seen.maxval == 0) {
        seen.bits.reset(new (std::nothrow) std::uint64_t[ColorsSeen::colorCount / 64]());
        seen.cells.reset(new (std::nothrow) unsigned char[ColorsSeen::cellCount]());
        if (!seen.bits || !seen.cells) {
            seen.bits.reset();
            return false;
        }
        seen.maxval = maxval;
    }
    const auto colorOf = [&](std::size_t i) {
        const Pixel p = pixelAt(i);
        return mortonOf(p.red, p.green, p.blue);
    };
    // Neighbouring pixels' words lie near each other: the few lines a
    // stretch of a photograph touches stay in the first caches.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t color = colorOf(i);
        seen.bits[color >> 6] |= std::uint64_t{1} << (color & 63);
    }
    seen.cellsMade = false;
    return true;
}

// Pixels of 8-bit samples measured against the few pairs that have taken
// nothing, eight a step by measure(from, n, olds, least), which returns how
// many of the n from from on it measured. A block at a time, so that only
// a block that holds a colour nearer than any before is searched again.
constexpr std::size_t seekBlock = 1024;

template <typename PixelAt, typename Measure>
void seekFew(const MatchRule& rule, std::uint32_t maxval, std::size_t count, PixelAt pixelAt,
             Measure measure, const std::int32_t* idle, std::int32_t idleCount, MatchTally& t) {
    Pixel olds[pairsSoughtAtOnce];
    for (std::int32_t k = 0; k < idleCount; ++k) olds[k] = rule.oldColors[idle[k]];
    for (std::size_t from = 0; from < count; from += seekBlock) {
        const std::size_t end = std::min(from + seekBlock, count);
        std::int64_t least[pairsSoughtAtOnce];
        const std::size_t measured = from + measure(from, end - from, olds, least);
        for (std::int32_t k = 0; k < idleCount; ++k) {
            for (std::size_t i = measured; i < end; ++i) {
                least[k] = std::min(least[k], rule.distance(pixelAt(i), olds[k]));
            }
            Nearest& nearest = t.pairs[idle[k]].nearest;
            if (least[k] >= beyondNearest(nearest, maxval)) continue;
            for (std::size_t i = from; i < end; ++i) {
                if (rule.distance(pixelAt(i), olds[k]) == least[k]) {
                    nearest.take(pixelAt(i), least[k], maxval);
                    break;
                }
            }
        }
    }
}

// pixelAt(i) and pairAt(i) (noPair for none) of each of count pixels, of
// which the first counted are already in taken; returns how many pairs
// have taken nothing yet, listed in idle.
template <typename PixelAt, typename PairAt>
std::int32_t tally(const MatchRule& rule, std::size_t count, PixelAt pixelAt, PairAt pairAt,
                   std::uint64_t (&taken)[maxColorPairs + 1], std::size_t counted,
                   std::int32_t (&idle)[maxColorPairs], MatchTally& t) {
    const bool soft = rule.soft.width > 0;
    for (std::size_t i = counted; i < count; ++i) {
        const std::uint32_t pair = pairAt(i);
        ++taken[pair];
        if (soft && pair != noPair &&
            rule.distance(pixelAt(i), rule.oldColors[pair]) > rule.soft.fullLimit) {
            ++t.pairs[pair].partly;
        }
    }
    t.pixels += count;
    t.unmatched += taken[noPair];
    std::int32_t idleCount = 0;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        t.pairs[i].taken += taken[i];
        if (t.pairs[i].taken == 0) idle[idleCount++] = i;
    }
    return idleCount;
}

// Rows of bytes are measured at every level (fewer pairs without AVX2),
// rows of Pixels with AVX2.
bool soughtAtOnce(const MatchRule& rule, std::uint32_t maxval, std::int32_t idleCount, bool bytes) {
    const std::int32_t most = seeksLeastDistances() ? pairsSoughtAtOnce
                              : bytes               ? pairsSoughtInSteps
                                                    : 0;
    return rule.fastWaysServe() && maxval <= 255 && idleCount > 0 && idleCount <= most;
}

// The colours of pixels that pairs which have taken nothing may yet be
// nearest to: kept as seen, or measured.
template <typename PixelAt>
void markOrSeek(const MatchRule& rule, std::uint32_t maxval, std::size_t count, PixelAt pixelAt,
                const std::int32_t* idle, std::int32_t idleCount, MatchTally& t) {
    if (idleCount == 0) return;
    if (!markSeen(maxval, count, pixelAt, t.seen)) {
        seekNearest(rule, maxval, count, pixelAt, idle, idleCount, t);
    }
}

}  // namespace

void Nearest::take(Pixel p, std::int64_t distance, std::uint32_t colorMaxval) {
    const double shareHere =
        static_cast<double>(distance) / (3.0 * colorMaxval * static_cast<double>(colorMaxval));
    if (shareHere >= share) return;
    share = shareHere;
    color = p;
    maxval = colorMaxval;
    squared = distance;
}

namespace {

// A cube of 8 levels an axis is eight words, at its first levels' Morton
// index: cube (r, g, b) of 0 to 31 each holds bits from mortonOf(8 r, 8 g,
// 8 b) on.
std::size_t firstWordOfCube(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::size_t>(mortonOf(8 * r, 8 * g, 8 * b) >> 6);
}

// Which cubes hold any colour seen, made once.
void markCubesSeen(const ColorsSeen& seen) {
    if (seen.cellsMade) return;
    for (std::uint32_t cube = 0; cube < 32 * 32 * 32; ++cube) {
        const std::uint64_t* words =
            &seen.bits[firstWordOfCube(cube >> 10, cube >> 5 & 31, cube & 31)];
        std::uint64_t any = 0;
        for (int w = 0; w < 8; ++w) any |= words[w];
        seen.cells[cube] = any != 0 ? 1 : 0;
    }
    seen.cellsMade = true;
}

// The colours seen in cube (r, g, b), each taken where nearer o than found.
void searchCube(const MatchRule& rule, const ColorsSeen& seen, Pixel o, std::uint32_t r,
                std::uint32_t g, std::uint32_t b, Nearest& found) {
    const std::size_t first = firstWordOfCube(r, g, b);
    for (std::size_t word = first; word < first + 8; ++word) {
        for (std::uint64_t bits = seen.bits[word]; bits != 0; bits &= bits - 1) {
            const auto index = static_cast<std::uint32_t>(word << 6) |
                               static_cast<std::uint32_t>(std::countr_zero(bits));
            const Pixel p{sampleOf(index >> 2), sampleOf(index >> 1), sampleOf(index)};
            const std::int64_t squared = rule.distance(p, o);
            if (found.maxval == 0 || squared < found.squared) found.take(p, squared, seen.maxval);
        }
    }
}

}  // namespace

bool nearestSeen(const MatchRule& rule, const ColorsSeen& seen, Pixel o, Nearest& nearest) {
    if (seen.maxval == 0) return false;
    markCubesSeen(seen);
    // Cubes of 8 levels in shells about o's, nearest first in the measure
    // of their farthest axis: a shell whose nearest point lies beyond the
    // nearest colour found ends the search.
    const int cell[3] = {static_cast<int>(o.red >> 3), static_cast<int>(o.green >> 3),
                         static_cast<int>(o.blue >> 3)};
    const auto gapToCell = [&](int axis, int c) -> std::int64_t {
        const std::int64_t v = (&o.red)[axis], low = 8 * c, high = 8 * c + 7;
        return v < low ? low - v : v > high ? v - high : 0;
    };
    // Whether cube (r, g, b) of the shell of radius about o's is worth a
    // search: on the shell, holding a colour seen, and nearer than the
    // nearest found.
    const auto worthSearching = [&](int r, int g, int b, int radius, const Nearest& found) {
        const bool onShell = r == cell[0] - radius || r == cell[0] + radius ||
                             g == cell[1] - radius || g == cell[1] + radius ||
                             b == cell[2] - radius || b == cell[2] + radius;
        if (!onShell || seen.cells[static_cast<std::size_t>(r << 10 | g << 5 | b)] == 0) {
            return false;
        }
        return found.maxval == 0 ||
               rule.gapsDistance(gapToCell(0, r), gapToCell(1, g), gapToCell(2, b)) < found.squared;
    };
    Nearest found;
    for (int radius = 0; radius < 32; ++radius) {
        // Every cube of this shell is at least (8 radius - 7) from o on one axis.
        const std::int64_t least = std::max(0, 8 * radius - 7);
        if (found.maxval != 0 && least * least > found.squared) break;
        // The shell's span on each axis, within the 32 cubes.
        int low[3], high[3];
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::max(0, cell[axis] - radius);
            high[axis] = std::min(31, cell[axis] + radius);
        }
        for (int r = low[0]; r <= high[0]; ++r) {
            for (int g = low[1]; g <= high[1]; ++g) {
                for (int b = low[2]; b <= high[2]; ++b) {
                    if (!worthSearching(r, g, b, radius, found)) continue;
                    searchCube(rule, seen, o, static_cast<std::uint32_t>(r),
                               static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(b), found);
                }
            }
        }
    }
    if (found.maxval == 0) return false;
    nearest = found;
    return true;
}

void tallyFoundPixels(const MatchRule& rule, std::uint32_t maxval, const Pixel* in,
                      const Pixel* found, std::int32_t width, MatchTally& t,
                      const std::uint64_t* precounted) {
    if (width <= 0 || rule.pairCount > maxColorPairs) return;
    std::uint64_t taken[maxColorPairs + 1] = {};
    // A soft rule's pixels are measured for their weight, one by one.
    std::size_t counted = 0;
    if (precounted != nullptr && rule.soft.width <= 0) {
        std::copy(precounted, precounted + maxColorPairs + 1, taken);
        counted = static_cast<std::size_t>(width);
    } else if (rule.soft.width <= 0) {
        counted = countFoundPixelsAvx2(found, static_cast<std::size_t>(width), taken);
    }
    const auto pixelAt = [in](std::size_t i) { return in[i]; };
    std::int32_t idle[maxColorPairs];
    const std::int32_t idleCount = tally(
        rule, static_cast<std::size_t>(width), pixelAt,
        [found](std::size_t i) { return found[i].red == noPairFound ? noPair : found[i].red; },
        taken, counted, idle, t);
    const auto count = static_cast<std::size_t>(width);
    if (soughtAtOnce(rule, maxval, idleCount, false)) {
        const auto measure = [&](std::size_t from, std::size_t n, const Pixel* olds,
                                 std::int64_t* least) {
            return leastDistancesAvx2(in + from, n, olds, idleCount, least);
        };
        seekFew(rule, maxval, count, pixelAt, measure, idle, idleCount, t);
    } else {
        markOrSeek(rule, maxval, count, pixelAt, idle, idleCount, t);
    }
}

void tallyFoundBytes(const MatchRule& rule, std::uint32_t maxval, const unsigned char* in,
                     int inPixelBytes, const unsigned char* found, std::int32_t pixels,
                     MatchTally& t, const std::uint64_t* counted) {
    if (pixels <= 0 || rule.pairCount > maxColorPairs) return;
    const auto step = static_cast<std::size_t>(inPixelBytes);
    const auto count = static_cast<std::size_t>(pixels);
    std::uint64_t taken[maxColorPairs + 1] = {};
    // Hard rules only come as bytes: nothing is partly taken, and the
    // pairs can be counted eight pixels a step.
    std::size_t done = 0;
    if (counted != nullptr && rule.soft.width <= 0) {
        std::copy(counted, counted + maxColorPairs + 1, taken);
        done = count;
    } else if (rule.soft.width <= 0) {
        done = countFoundBytesAvx2(found, count, taken);
    }
    const auto pixelAt = [in, step](std::size_t i) {
        const unsigned char* p = in + step * i;
        return Pixel{p[0], p[1], p[2]};
    };
    std::int32_t idle[maxColorPairs];
    const std::int32_t idleCount = tally(
        rule, count, pixelAt,
        [found](std::size_t i) {
            return found[3 * i + 1] != 0 ? noPair : std::uint32_t{found[3 * i]};
        },
        taken, done, idle, t);
    if (soughtAtOnce(rule, maxval, idleCount, true)) {
        const auto measure = [&](std::size_t from, std::size_t n, const Pixel* olds,
                                 std::int64_t* least) {
            const std::size_t measured = leastDistancesAvx2(in + step * from, inPixelBytes, n,
                                                            count - from, olds, idleCount, least);
            return measured > 0 ? measured
                                : leastDistancesInSteps(in + step * from, inPixelBytes, n, olds,
                                                        idleCount, least);
        };
        seekFew(rule, maxval, count, pixelAt, measure, idle, idleCount, t);
    } else {
        markOrSeek(rule, maxval, count, pixelAt, idle, idleCount, t);
    }
}

void tallyCountedBytes(const MatchRule& rule, std::uint32_t maxval, const std::uint64_t* taken,
                       const std::uint32_t* least, const Pixel* nearest, std::int32_t pixels,
                       MatchTally& t) {
    if (pixels <= 0) return;  // nothing met: least holds no distance
    t.pixels += static_cast<std::uint64_t>(pixels);
    t.unmatched += taken[rule.pairCount];
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        PairTally& pair = t.pairs[i];
        pair.taken += taken[i];
        if (pair.taken == 0 && least[i] < beyondNearest(pair.nearest, maxval)) {
            pair.nearest.take(nearest[i], least[i], maxval);
        }
    }
}

Nearest nearestMet(const MatchRule& rule, const MatchTally& t, std::int32_t i, Pixel oldSeen) {
    Nearest nearest = t.pairs[i].nearest;
    Nearest seen;
    if (nearestSeen(rule, t.seen, oldSeen, seen) && seen.share < nearest.share) nearest = seen;
    return nearest;
}
