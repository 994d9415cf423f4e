// Rows of 8-bit red, green and blue bytes (alpha after them, kept, where a
// pixel has four) recoloured in place sixteen pixels a step with vectors of
// 16 bytes, on every processor: split by channel, each pair's gaps taken in
// byte lanes, capped, squared and summed in 16-bit lanes, and the matched
// pixels' new colours blended in before the channels are joined again;
// only the pairs that can reach a stretch's box of colours are measured
// there. What processors without AVX2 (ARM64 among them) run for hard
// rules.

#include "recolor_bytes_steps.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "axis_sets.h"
#include "kavrel/simd_level.h"
#include "match_strategies.h"
#include "vectors.h"

namespace {

// Two steps share the test of which pairs reach their colours' box.
constexpr std::int32_t stretchPixels = 2 * stepsPixels;
constexpr std::int32_t stretchCullFloor = 1;

// Up to this many exact colours over pixels of three bytes, a stretch's
// bytes are first tested for an old red as they stand (RedFilter).
constexpr std::int32_t fewExactFiltered = 4;

// Given more than spanCullFloor pairs, those that reach a span of this
// many pixels' box are found first (see spanBox).
constexpr std::int32_t spanPixels = 256;
static_assert(spanPixels % stretchPixels == 0, "a span is whole stretches");

static_assert(stepsPairs % 16 == 0, "the boxes' test takes the pairs sixteen at a time");

// The pairs' samples and new colours, each repeated in every lane.
struct StepsPairs {
    Bytes16 olds[stepsPairs][3];
    Bytes16 news[stepsPairs][3];
};

// Whether capped gaps of sixteen lanes, three to a lane, have their squares
// sum within the limit: in 16-bit lanes (see stepsLimitCeiling) or, with
// byteSquares, below byteSquaresCeiling, in bytes, squared by a byte
// shuffle (compiled so only where the processor has one, see
// recolorStepsByShuffles).
template <bool byteSquares>
inline Bytes16 squaresWithin(const Bytes16 (&gaps)[3], const CappedLimit& limit) {
    if constexpr (byteSquares) {
        Bytes16 sum{};
        for (const Bytes16& gap : gaps) sum = saturatedSum(sum, byteSquaresOf(gap));
        return maskOf(leastOf(sum, limit.limitByte) == sum);
    }
    Shorts8 low{}, high{};
    for (const Bytes16& gap : gaps) {
        const Shorts8 l = lowShorts(gap), h = highShorts(gap);
        low += l * l;
        high += h * h;
    }
    return masksOfShorts(low < limit.limitAbove, high < limit.limitAbove);
}

// Whether each of the sixteen pixels is within the limit of the pair whose
// samples are olds, by capped gaps; exact, by its bytes alone.
template <bool exact, bool byteSquares>
inline Bytes16 withinOf(const Channels16& pixels, const Bytes16 (&olds)[3],
                        const CappedLimit& limit) {
    if constexpr (exact) {
        return maskOf(pixels.of[0] == olds[0]) & maskOf(pixels.of[1] == olds[1]) &
               maskOf(pixels.of[2] == olds[2]);
    }
    Bytes16 gaps[3];
    for (int c = 0; c < 3; ++c) {
        const Bytes16 x = pixels.of[c];
        gaps[c] = leastOf(greatestOf(x, olds[c]) - leastOf(x, olds[c]), limit.cap);
    }
    return squaresWithin<byteSquares>(gaps, limit);
}

// The pairs (of pairCount) whose old colours in samples can reach the box
// from low to high, in order, into reaching; returns their count. Each gap
// to the box is less slack (at least 0), then capped and squared.
template <bool byteSquares>
std::int32_t reachingBox(const BoxSamples& samples, std::int32_t pairCount,
                         const unsigned char (&low)[3], const unsigned char (&high)[3],
                         Bytes16 slack, const CappedLimit& limit, std::int32_t* reaching) {
    std::int32_t count = 0;
    for (std::int32_t start = 0; start < pairCount; start += 16) {
        Bytes16 gaps[3];
        for (int c = 0; c < 3; ++c) {
            const Bytes16 o = samples.of[c][start / 16], l = bytes16Of(low[c]),
                          h = bytes16Of(high[c]);
            const Bytes16 gap = saturatedDifference(l, o) | saturatedDifference(o, h);
            gaps[c] = leastOf(saturatedDifference(gap, slack), limit.cap);
        }
        std::uint32_t meets = laneBits(squaresWithin<byteSquares>(gaps, limit));
        if (pairCount - start < 16) meets &= (1u << (pairCount - start)) - 1;
        for (; meets != 0; meets &= meets - 1) {
            reaching[count++] = start + std::countr_zero(meets);
        }
    }
    return count;
}

}  // namespace

static_assert(
    stepsLimitCeiling <= 104 * 104 && 3 * 104 * 104 <= INT16_MAX,
    "below the ceiling, three gaps capped at 104 or less sum their squares within a signed "
    "16-bit lane");

bool stepsServeBytes(const MatchRule& rule, int pixelBytes) {
    if (pixelBytes == 6) return wideStepsServe(rule);
    if ((pixelBytes != 3 && pixelBytes != 4) || rule.pairCount < 1 ||
        rule.pairCount > (rule.exact() ? stepsExactPairs : stepsPairs) || rule.soft.width > 0 ||
        rule.squaredLimit >= stepsLimitCeiling) {
        return false;
    }
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        if (!fitsByte(rule.oldColors[i]) || !fitsByte(rule.newColors[i])) return false;
    }
    return fitsByte(rule.unmatched.color);
}

CappedLimit cappedLimitOf(std::int64_t limit) {
    return {bytes16Of(static_cast<unsigned char>(rootAbove(limit))),
            Shorts8{} + static_cast<std::int16_t>(limit + 1),
            bytes16Of(static_cast<unsigned char>(limit < byteSquaresCeiling ? limit : 0))};
}

std::int32_t pairsReachingBox(const BoxSamples& samples, std::int32_t pairCount,
                              const unsigned char (&low)[3], const unsigned char (&high)[3],
                              Bytes16 slack, const CappedLimit& limit, std::int32_t* reaching) {
    return reachingBox<false>(samples, pairCount, low, high, slack, limit, reaching);
}

namespace {

// Sixteen pixels split by channel; alpha, for pixels of four bytes, kept
// apart and put back as it was.
struct Step {
    Channels16 colors;
    Bytes16 alpha;
};

template <int pixelBytes>
Step splitStep(const unsigned char* bytes) {
    Step step{};
    step.colors = pixelBytes == 4 ? splitChannels4(bytes, step.alpha) : splitChannels(bytes);
    return step;
}

template <int pixelBytes>
void joinStep(const Channels16& colors, const Step& step, unsigned char* bytes) {
    pixelBytes == 4 ? joinChannels4(colors, step.alpha, bytes) : joinChannels(colors, bytes);
}

// Each of a stretch's steps of sixteen pixels recoloured by the listed
// pairs, in place.
template <bool exact, int pixelBytes, bool byteSquares>
void recolorStretch(const StepsPairs& pairs, const std::int32_t* reaching, std::int32_t count,
                    const Step* steps, int stepCount, unsigned char* bytes,
                    const CappedLimit& limit, const Channels16* painted) {
    Bytes16 within[stepsPairs];
    for (int s = 0; s < stepCount; ++s, bytes += pixelBytes * stepsPixels) {
        const Channels16& in = steps[s].colors;
        Bytes16 any{};
        for (std::int32_t r = 0; r < count; ++r) {
            within[r] = withinOf<exact, byteSquares>(in, pairs.olds[reaching[r]], limit);
            any |= within[r];
        }
        if (!anyLane(any)) {
            if (painted != nullptr) joinStep<pixelBytes>(*painted, steps[s], bytes);
            continue;
        }
        Channels16 out = painted != nullptr ? *painted : in;
        // The last pair first, so that each earlier one overwrites it.
        for (std::int32_t r = count - 1; r >= 0; --r) {
            for (int c = 0; c < 3; ++c) {
                const Bytes16& now = pairs.news[reaching[r]][c];
                out.of[c] = byteSquares ? blendBytesAtOnce(within[r], now, out.of[c])
                                        : blendBytes(within[r], now, out.of[c]);
            }
        }
        joinStep<pixelBytes>(out, steps[s], bytes);
    }
}

// A few exact colours over pixels of three bytes, unpainted: a stretch
// whose red bytes (a third of its bytes, wherever they fall) match no old
// red is left as it is, tested on the bytes as they stand, before any is
// split by channel. Old reds are rare in most images' reds.
struct RedFilter {
    bool on = false;
    std::int32_t count = 0;
    // Each pair's colour repeated as 48 bytes hold it, and where the reds
    // of the 48 bytes are.
    Bytes16 colors[fewExactFiltered][3];
    Bytes16 reds[3];
};

RedFilter redFilterOf(const MatchRule& rule, bool exact, int pixelBytes) {
    RedFilter filter;
    filter.on =
        exact && pixelBytes == 3 && !rule.unmatched.paint && rule.pairCount <= fewExactFiltered;
    if (!filter.on) return filter;
    filter.count = rule.pairCount;
    for (int v = 0; v < 3; ++v) {
        for (int j = 0; j < 16; ++j) {
            const int channel = (16 * v + j) % 3;
            filter.reds[v][j] = channel == 0 ? 0xFF : 0;
            for (std::int32_t i = 0; i < rule.pairCount; ++i) {
                filter.colors[i][v][j] =
                    static_cast<unsigned char>((&rule.oldColors[i].red)[channel]);
            }
        }
    }
    return filter;
}

// Whether any red of the 48 bytes at bytes is an old red.
inline bool anyRedMatches(const RedFilter& filter, const unsigned char* bytes) {
    Bytes16 any{};
    for (int v = 0; v < 3; ++v) {
        const Bytes16 x = loadBytes16(bytes + 16 * v);
        for (std::int32_t i = 0; i < filter.count; ++i) {
            any |= maskOf(x == filter.colors[i][v]) & filter.reds[v];
        }
    }
    return anyLane(any);
}

// The pairs' samples and new colours repeated in every lane, their old
// colours as the boxes' test takes them, and their indices, in order.
void spreadPairs(const MatchRule& rule, StepsPairs& pairs, BoxSamples& samples,
                 std::int32_t (&all)[stepsPairs]) {
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        all[i] = i;
        for (int c = 0; c < 3; ++c) {
            const auto old = static_cast<unsigned char>((&rule.oldColors[i].red)[c]);
            pairs.olds[i][c] = bytes16Of(old);
            samples.of[c][i / 16][i % 16] = old;
            pairs.news[i][c] = bytes16Of(static_cast<unsigned char>((&rule.newColors[i].red)[c]));
        }
    }
}

template <bool exact, int pixelBytes, bool byteSquares = false>
std::int32_t recolorSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels,
                          bool cellsWait) {
    StepsPairs pairs;
    const std::int32_t pairCount = rule.pairCount;
    BoxSamples samples{};
    std::int32_t all[stepsPairs];
    spreadPairs(rule, pairs, samples, all);
    const CappedLimit limit = cappedLimitOf(rule.squaredLimit);
    Channels16 painted;
    for (int c = 0; c < 3; ++c) {
        painted.of[c] = bytes16Of(static_cast<unsigned char>((&rule.unmatched.color.red)[c]));
    }
    const Channels16* paint = rule.unmatched.paint ? &painted : nullptr;
    // Testing all pairs costs less than finding which reach a stretch's
    // box, for exact colours and for a single pair.
    const bool cull = !exact && pairCount > stretchCullFloor;
    std::int32_t reaching[stepsPairs];
    // The pairs that reach the current span, and their samples as the box
    // test takes them.
    std::int32_t spanned[stepsPairs];
    std::int32_t spannedCount = pairCount, spanEnd = 0;
    // Under limits whose squares the bytes take, a stretch's pairs are
    // those near its box on every axis, as the sets find them, with no span.
    const bool bySets = byteSquares && cull && pairCount > spanCullFloor;
    static_assert(sizeof(StepsPairs) + 2 * sizeof(BoxSamples) + sizeof(AxisSets) <=
                  stackForLookups);
    AxisSets sets;
    if (bySets) fillAxisSets(rule, sets);
    const auto root = static_cast<std::uint32_t>(rootAbove(rule.squaredLimit) - 1);
    const bool spans = cull && !bySets && pairCount > spanCullFloor;
    BoxSamples spannedSamples = samples;
    std::copy(all, all + pairCount, spanned);
    StretchLoad load;
    const RedFilter redFilter = redFilterOf(rule, exact, pixelBytes);
    std::int32_t column = 0;
    while (column + stepsPixels <= pixels) {
        if (redFilter.on && column + stretchPixels <= pixels && !anyRedMatches(redFilter, bytes) &&
            !anyRedMatches(redFilter, bytes + 3 * stepsPixels)) {
            column += stretchPixels;
            bytes += 3 * stretchPixels;
            continue;
        }
        if (spans && column >= spanEnd) {
            const std::int32_t span = std::min(spanPixels, pixels - column);
            unsigned char low[3], high[3];
            spanBox<pixelBytes>(bytes, span, low, high);
            spannedCount =
                reachingBox<byteSquares>(samples, pairCount, low, high, Bytes16{}, limit, spanned);
            for (std::int32_t r = 0; r < spannedCount; ++r) {
                for (int c = 0; c < 3; ++c) {
                    spannedSamples.of[c][r / 16][r % 16] =
                        samples.of[c][spanned[r] / 16][spanned[r] % 16];
                }
            }
            spanEnd = column + span;
        }
        const int stepCount = column + stretchPixels <= pixels ? 2 : 1;
        Step steps[2];
        steps[0] = splitStep<pixelBytes>(bytes);
        steps[1] =
            stepCount == 2 ? splitStep<pixelBytes>(bytes + pixelBytes * stepsPixels) : steps[0];
        std::int32_t count = pairCount;
        const std::int32_t* listed = all;
        if (cull) {
            unsigned char low[3], high[3];
            for (int c = 0; c < 3; ++c) {
                const Bytes16 a = steps[0].colors.of[c], b = steps[1].colors.of[c];
                low[c] = leastLane(leastOf(a, b));
                high[c] = greatestLane(greatestOf(a, b));
            }
            if (bySets) {
                count = pairsNearBox(sets, Pixel{low[0], low[1], low[2]},
                                     Pixel{high[0], high[1], high[2]}, root, reaching);
            } else {
                count = reachingBox<byteSquares>(spannedSamples, spannedCount, low, high, Bytes16{},
                                                 limit, reaching);
                for (std::int32_t r = 0; r < count; ++r) reaching[r] = spanned[reaching[r]];
            }
            listed = reaching;
            if (load.tooBusy(count) ||
                (cellsWait &&
                 load.cellsCostLess(byteSquares ? cellsReachingByteSquares : cellsReaching))) {
                return column;
            }
        }
        recolorStretch<exact, pixelBytes, byteSquares>(pairs, listed, count, steps, stepCount,
                                                       bytes, limit, paint);
        column += stepsPixels * stepCount;
        bytes += pixelBytes * stepsPixels * stepCount;
    }
    return column;
}

// The steps under a limit below byteSquaresCeiling, their squares in bytes,
// compiled for the byte shuffle that squares them, and every loop of them
// with it.
template <int pixelBytes>
KAVREL_TARGET_SHUFFLES __attribute__((flatten)) std::int32_t recolorStepsByShuffles(
    const MatchRule& rule, unsigned char* bytes, std::int32_t pixels, bool cellsWait) {
    return recolorSteps<false, pixelBytes, true>(rule, bytes, pixels, cellsWait);
}

// The steps under larger limits compiled for the same level, where the
// processor has it: its blends and 16-bit least take one instruction each
// (1, 4 and 16 pairs within closeness 10: 0.98, 0.95 and 0.94 of the time;
// exact colours gain nothing).
template <int pixelBytes>
KAVREL_TARGET_SHUFFLES __attribute__((flatten)) std::int32_t recolorStepsAtShuffles(
    const MatchRule& rule, unsigned char* bytes, std::int32_t pixels, bool cellsWait) {
    return recolorSteps<false, pixelBytes, false>(rule, bytes, pixels, cellsWait);
}

bool squaresInBytes(const MatchRule& rule) {
    return !rule.exact() && rule.squaredLimit < byteSquaresCeiling && kavrel::shufflePathsRun();
}

}  // namespace

std::int32_t recolorBytesInSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels,
                                 int pixelBytes, bool cellsWait) {
    using Steps = std::int32_t (*)(const MatchRule&, unsigned char*, std::int32_t, bool);
    constexpr Steps steps[4][2] = {{recolorSteps<false, 3>, recolorSteps<false, 4>},
                                   {recolorSteps<true, 3>, recolorSteps<true, 4>},
                                   {recolorStepsByShuffles<3>, recolorStepsByShuffles<4>},
                                   {recolorStepsAtShuffles<3>, recolorStepsAtShuffles<4>}};
    if (pixelBytes == 6) return recolorWideInSteps(rule, bytes, pixels);
    const int way = rule.exact() ? 1 : squaresInBytes(rule) ? 2 : kavrel::shufflePathsRun() ? 3 : 0;
    return steps[way][pixelBytes == 4](rule, bytes, pixels, cellsWait);
}
