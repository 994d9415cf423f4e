#pragma once

// Rows of bytes recoloured in steps in vectors of 16 bytes, for hard rules:
// 8-bit red, green and blue (and alpha, kept) sixteen pixels a step
// (recolor_bytes_steps.cpp), 16-bit samples eight (recolor_wide_steps.cpp).
// What every processor without AVX2 runs.

#include <algorithm>
#include <cstdint>

#include "match_rule.h"
#include "pixel_box.h"
#include "vectors.h"

// Sixteen pixels a step.
constexpr std::int32_t stepsPixels = 16;

// Pairs within a tolerance are tested only where they can reach a
// stretch's colours, so that a photograph's rows meet few of even the
// most pairs; exact colours are each tested everywhere, and past
// stepsExactPairs the image's exact filter costs less.
constexpr std::int32_t stepsPairs = maxColorPairs;
constexpr std::int32_t stepsExactPairs = 16;

// Gaps are capped at one more than the limit's root, out of reach on its
// own; below this limit the cap is at most 104, and three capped squares
// sum within a signed 16-bit lane.
constexpr std::int64_t stepsLimitCeiling = 104 * 104;

// Where more than one stretch in eight (after the first two) is reached by
// more than busyReaching pairs, as in noise, the steps give the rest of a
// call up to the Pixels' ways, whose grid or cells cost less there than
// measuring that many pairs at every pixel.
constexpr std::int32_t busyReaching = 32;

// Where the image's cells could take a call's rows, and its first
// stretchesSampled stretches are reached by more than cellsReaching pairs
// each on average, the steps leave the rest to the cells, which cost
// about what the steps do for five pairs a stretch (256 pairs of a
// photograph's palette within closeness 2 and 5: 0.89 and 0.53 of the
// steps' time; spread over the cube, where 1 and 3.6 pairs reach a
// stretch, 1.26 and 1.17).
constexpr std::int32_t stretchesSampled = 64;
constexpr std::int32_t cellsReaching = 5;
// With their squares in bytes (below byteSquaresCeiling, where the
// processor has a byte shuffle), the steps cost less, and finding each
// stretch's pairs by axis less again: they cost less than the cells up to
// the largest limit the bytes square, where a photograph's palette reaches
// 12 pairs a stretch (within closeness 2 and 3.3: 0.93 and 0.88 of the
// time with eight, the same with 20 or more).
constexpr std::int32_t cellsReachingByteSquares = 16;

struct StretchLoad {
    std::int32_t stretches = 0, busy = 0;
    std::int64_t reached = 0;
    // Counts a stretch that reaching pairs reach, busy past most of them;
    // whether to give up.
    bool tooBusy(std::int32_t reaching, std::int32_t most = busyReaching) {
        ++stretches;
        reached += reaching;
        return reaching > most && tooManyBusy(++busy, stretches);
    }
    bool cellsCostLess(std::int32_t reaching = cellsReaching) const {
        return stretches == stretchesSampled && reached > reaching * stretchesSampled;
    }
};

// Given more than this many pairs, the steps first find the pairs that
// reach a span's box of colours, and test each of its stretches against
// only those: a photograph's spans reach a fraction of the pairs, and the
// test of all of them at every stretch costs more than measuring the few
// that pass (a palette of 256 within closeness 2: the test took half of
// the steps' time; with spans, 0.74 of the time in all). Where the bytes
// square the gaps, the pairs near each stretch's box on every axis are
// found from sets of them by axis instead (axis_sets.h), with no span: 0.90
// of the time with spans, that palette within closeness 2.
constexpr std::int32_t spanCullFloor = 32;

// The least and greatest sample of each channel of count pixels: the
// least and greatest of each byte of 48 (of 64, with alpha) kept across
// them, whose channels repeat, then taken apart.
template <int pixelBytes>
void spanBox(const unsigned char* bytes, std::int32_t count, unsigned char (&low)[3],
             unsigned char (&high)[3]) {
    constexpr int vectors = pixelBytes;  // 16 pixels are pixelBytes vectors
    Bytes16 least[vectors], most[vectors];
    for (int v = 0; v < vectors; ++v) {
        least[v] = bytes16Of(255);
        most[v] = Bytes16{};
    }
    std::int32_t column = 0;
    for (; column + stepsPixels <= count; column += stepsPixels, bytes += 16 * pixelBytes) {
        for (int v = 0; v < vectors; ++v) {
            const Bytes16 x = loadBytes16(bytes + 16 * v);
            least[v] = leastOf(least[v], x);
            most[v] = greatestOf(most[v], x);
        }
    }
    // The least and greatest bytes kept, as sixteen pixels, split by channel.
    unsigned char leastBytes[16 * vectors], mostBytes[16 * vectors];
    for (int v = 0; v < vectors; ++v) {
        storeBytes16(least[v], leastBytes + 16 * v);
        storeBytes16(most[v], mostBytes + 16 * v);
    }
    Bytes16 alpha;
    const Channels16 lows =
        pixelBytes == 4 ? splitChannels4(leastBytes, alpha) : splitChannels(leastBytes);
    const Channels16 highs =
        pixelBytes == 4 ? splitChannels4(mostBytes, alpha) : splitChannels(mostBytes);
    for (int c = 0; c < 3; ++c) {
        low[c] = leastLane(lows.of[c]);
        high[c] = greatestLane(highs.of[c]);
    }
    for (; column < count; ++column, bytes += pixelBytes) {
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], bytes[c]);
            high[c] = std::max(high[c], bytes[c]);
        }
    }
}

// Whether recolorBytesInSteps serves the rule for pixels of pixelBytes.
bool stepsServeBytes(const MatchRule& rule, int pixelBytes);

// Recolours pixels of pixelBytes (3, or 4 with alpha) in place, as
// recolorPixels would, in steps of sixteen; returns the pixels done: all
// but the last fewer than sixteen, or fewer where so many pairs reach so
// many stretches (as in noise) that the Pixels' ways are better for the
// rest, or, where cellsWait, the image's cells.
std::int32_t recolorBytesInSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels,
                                 int pixelBytes, bool cellsWait);

// The gaps of a pixel, or of a box, to an old colour are capped at one more
// than the limit's root, which is out of reach on its own, and their
// squares summed in 16-bit lanes and compared with the limit plus 1.
struct CappedLimit {
    Bytes16 cap;
    Shorts8 limitAbove;
    // Below byteSquaresCeiling, the limit itself, for squares summed in
    // bytes.
    Bytes16 limitByte;
};

// For a limit below stepsLimitCeiling.
CappedLimit cappedLimitOf(std::int64_t limit);

// The pairs' old colours by channel, sixteen to a vector, as the test of
// which pairs reach a box of colours takes them.
struct BoxSamples {
    Bytes16 of[3][stepsPairs / 16];
};

// The pairs (of pairCount) whose old colours in samples can reach the box
// from low to high, in order, into reaching; returns their count. Each gap
// to the box is less slack (at least 0), then capped and squared.
std::int32_t pairsReachingBox(const BoxSamples& samples, std::int32_t pairCount,
                              const unsigned char (&low)[3], const unsigned char (&high)[3],
                              Bytes16 slack, const CappedLimit& limit, std::int32_t* reaching);

// Rows of 16-bit samples, six bytes a pixel, in steps of eight
// (recolor_wide_steps.cpp), for hard rules within a limit below this one:
// gaps are capped at one more than its root, at most 23171, and three
// capped squares sum within a signed 32-bit lane.
constexpr std::int64_t wideStepsLimitCeiling = std::int64_t{1} << 29;

bool wideStepsServe(const MatchRule& rule);

// As recolorBytesInSteps, for rows of 16-bit samples; the last fewer than
// eight pixels are left.
std::int32_t recolorWideInSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels);
