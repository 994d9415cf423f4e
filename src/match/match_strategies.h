#pragma once

// The ways recolorPixels finds each pixel's pair, shared by its files and
// reached by the tests. Each gives every pixel the new colour of the first
// pair it matches, else what an unmatched pixel becomes; they differ only in
// how they find that pair. Their state lives on the stack of one call, but
// for what an image keeps for its rows: the exact lookup and the cells,
// which the rule points to.

#include <cstddef>
#include <cstdint>
#include <span>

#include "match_rule.h"

// The most stack that one way's lookup structures take: recolorPixels calls
// one way at a time, and the main thread has 1 MiB on Windows (8 MiB on
// Linux), so a call stays far within it.
constexpr std::size_t stackForLookups = 128 * 1024;

// Up to this many pairs are compared one by one; beyond, a lookup is built.
constexpr std::int32_t fewPairs = 4;

// How many pixels a call is given where narrow rows are joined as one
// (pixelsPerCall, pixelsPerBytesCall). Rows of Pixels: enough to share the
// cells among rows of a few thousand pixels, few enough for the rows to
// stay in a second-level cache; with the cells kept for the image, only
// the scan's setup is shared, and no more is joined than that needs (the
// first busy stretch leaves the rest of a call to the cells). Rows of
// bytes: few enough that they stay in a second-level cache.
constexpr std::int32_t joinedPixels = 32768;
constexpr std::int32_t joinedPixelsBesideCells = 8192;
constexpr std::int32_t joinedBytePixels = 32768;

// Up to this many pairs within a tolerance, the scan looks their colours up
// in tables of four vectors and serves every row, noise too (32 pairs:
// 0.56 of the cells' time on a photograph and on noise); beyond, it may
// leave rows that too many pairs reach to the cells.
constexpr std::int32_t scannedPairs = 32;

enum class MatchStrategy {
    chosen,         // what recolorPixels picks
    plain,          // every pair in order, for every pixel
    exactFew,       // a vector scan for up to four exact colours
    exactHashed,    // a hash table of the old colours
    exactFiltered,  // the table behind a filter most pixels miss (old colours of 8-bit samples)
    withinScanned,  // a vector scan for up to scannedPairs pairs within a tolerance (AVX2)
    stretches,      // stretches of a row against the pairs that reach each (AVX2)
    grid,           // a grid over the colour cube listing the pairs that reach each cell
    cells,          // finer cells listing their candidates, built as pixels need them
};

// A hard rule (or a soft one made hard) by the way chosen for it or forced,
// no soft blend: recolorPixels' dispatch, and what soft matching finds its
// pairs by (findFirstPairs), so that it never comes back to recolorPixels.
void recolorHard(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width);

// recolorPixels chooses on every call from the rule and the row; tests force
// each strategy in turn to compare it with the plain loop. A forced strategy
// that cannot serve a call (a scan of a few exact colours given many, or a
// tolerance) leaves that call to the plain loop.
void forceMatchStrategy(MatchStrategy strategy);

// Whether a colour's samples each fit a byte, as rows of bytes hold them.
inline bool fitsByte(Pixel p) { return p.red <= 255 && p.green <= 255 && p.blue <= 255; }

// A pixel of a row of 8-bit red, green and blue bytes, and its bytes
// written back.
inline Pixel pixelOfBytes(const unsigned char* bytes) { return {bytes[0], bytes[1], bytes[2]}; }
inline void writePixelBytes(Pixel p, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(p.red);
    bytes[1] = static_cast<unsigned char>(p.green);
    bytes[2] = static_cast<unsigned char>(p.blue);
}
// The same of two-byte samples, most significant byte first.
inline Pixel pixelOfWideBytes(const unsigned char* bytes) {
    return {std::uint32_t{bytes[0]} << 8 | bytes[1], std::uint32_t{bytes[2]} << 8 | bytes[3],
            std::uint32_t{bytes[4]} << 8 | bytes[5]};
}
inline void writeWidePixelBytes(Pixel p, unsigned char* bytes) {
    for (std::uint32_t sample : {p.red, p.green, p.blue}) {
        *bytes++ = static_cast<unsigned char>(sample >> 8);
        *bytes++ = static_cast<unsigned char>(sample);
    }
}

// Runs over the row with firstMatch(p), the index of the first pair that p
// matches or -1; along a run of one colour the last result is repeated.
template <typename FirstMatch>
void eachPixel(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
               FirstMatch firstMatch) {
    for (std::int32_t column = 0; column < width; ++column) {
        Pixel p = in[column];
        if (column > 0 && p == in[column - 1]) {  // runs are common in drawings
            out[column] = out[column - 1];
            continue;
        }
        std::int32_t pair = firstMatch(p);
        out[column] = pair >= 0 ? rule.newColors[pair] : rule.unmatched.of(p);
    }
}

// The index of the first pair within the rule's limit of p, or -1.
inline std::int32_t firstWithin(const MatchRule& rule, Pixel p) {
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        if (rule.distance(p, rule.oldColors[i]) <= rule.squaredLimit) return i;
    }
    return -1;
}

// Exact matching: a vector scan for at most fewPairs colours; a hash table;
// the table behind a filter that most pixels miss, for old colours of 8-bit
// samples (false, and nothing written, for others).
void exactFew(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width);
void exactHashed(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width);
bool exactFiltered(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width);
// The same with the rule's exact lookup, over a row of red, green and blue
// bytes in place, for new colours and a remainder of 8-bit samples.
void exactFilteredBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width);

// Matching within the rule's limit.
void withinLinear(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width);
// With AVX2, for at most scannedPairs old colours, hard or soft (soft only
// for old colours of 8-bit samples): eight pixels a step. False, and
// nothing written, when it cannot serve the rule.
bool withinScanned(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width);
// With AVX2: stretches of the row against the pairs that reach each, for
// any number of pairs, hard or soft; returns the pixels done, all of them
// unless, given more than scannedPairs pairs, too many pairs reach the
// stretches, samples exceed 16 bits, or a soft rule meets samples above
// 255.
std::int32_t withinStretches(const MatchRule& rule, const Pixel* in, Pixel* out,
                             std::int32_t width);
// False, and nothing written, when a grid would cost more than it saves,
// unless evenWhenItCosts, or cannot be built.
bool withinGrid(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                bool evenWhenItCosts);
// Cells of the colour cube listing their candidate pairs, built as pixels
// need them.
// False, and nothing written, when it cannot serve the call or, unless
// evenWhenItCosts, when the row's pixels are too scattered for it to pay.
bool withinCells(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width,
                 bool evenWhenItCosts);
// The same over a row of red, green and blue bytes in place, with the
// image's cells: pixels of 3 bytes with cells of 8-bit samples, of 6 (two
// a sample, most significant first) with those of deeper ones; for new
// colours and a remainder within the image's maxval. Returns the pixels
// done: none when the cells are not of such samples, fewer than width when
// they, forgotten for want of blocks, are being built for so many of the
// pixels that they do not pay.
// Pixels of pixelBytes (3, 4 with alpha, kept, or 6) that a way over rows
// of bytes leaves, once it no longer pays (many pairs reach them, as in
// noise), go the way rows of Pixels go, in calls as long as theirs, so that
// what recolorPixels builds serves as many (shorter ones where memory is
// short): widened, matched and narrowed back, in place.
void recolorAsPixels(const MatchRule& rule, unsigned char* bytes, std::int32_t count,
                     int pixelBytes);
// The same in the image's cells, where they take such rows under any
// limit, else as rows of Pixels.
void recolorLeftBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t count,
                      int pixelBytes);

std::int32_t withinCellsBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                              int pixelBytes);
// Whether rows of Pixels share the rule's cells: those of 8-bit samples. An
// image's cells of deeper samples serve its rows of bytes only.
bool pixelsShareCells(const MatchRule& rule);

// From this limit up at maxval 255 (closeness 6.8), and from as far at a
// larger maxval, rows of bytes are matched in the image's cells, pixel by
// pixel: most cells' lists end at their first block. Below it, most lists
// run on, and rows of Pixels, in stretches, do better on spread pairs and
// on noise.
constexpr std::int64_t cellsLimitFloor = 30 * 30;
// Whether withinCellsBytes serves the rule for pixels of pixelBytes; and
// whether under a limit far enough for the cells to pay on their own.
bool cellsHoldBytes(const MatchRule& rule, int pixelBytes);
bool cellsServeBytes(const MatchRule& rule, int pixelBytes);
// For tests: how often an image's cells were forgotten for want of blocks.
std::int32_t cellStoreForgettings(const CellStore& store);

// Finding alone: each pixel's first pair within the rule's limit, its index
// in the red sample of found, else noPairFound there; by the way
// recolorHard chooses for the rule made hard, the soft rule within its
// reach.
constexpr std::uint32_t noPairFound = 0xFFFFFFFF;
void findFirstPairs(const MatchRule& rule, const Pixel* in, Pixel* found, std::int32_t width);
// The same over 8-bit red, green and blue bytes in place, by the byte rows'
// ways, where they serve the rule made hard: each pixel's bytes become
// (pair, 0, 0), or (0, 1, 0) where no pair reaches it.
// The way is chosen for each call unless given, as findingWayInBytes chose
// it once for an image's rows: choosing weighs every pair's colours.
struct MatchWay;
const MatchWay* findingWayInBytes(const MatchRule& rule);
bool findsPairsInBytes(const MatchRule& rule);
void findFirstPairsInBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels,
                           const MatchWay* way = nullptr);
// The weight of the pair of old colour o for p: 1 under a hard rule and
// within the soft rule's full limit, else (reach - distance) / width.
double softWeight(const MatchRule& rule, Pixel p, Pixel o);

// Soft matching (rule.soft.width above 0): the pair found within the reach
// by the way recolorHard chooses, each pixel then blended by the blends of
// the table, in turn.
void recolorSoftly(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width);
// The last of them: the found pairs blended one by one.
void blendFoundPlainly(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width);
// After the pairs are found, with their indices in the output's red
// samples: the blend eight pixels a step, with AVX2, for old colours of
// 8-bit samples, until a sample above 255; returns the pixels done.
std::int32_t blendSoftlyAvx2(const MatchRule& rule, const Pixel* in, Pixel* out,
                             std::int32_t width);
// What pixel p becomes under a soft rule when pair is the first within reach.
Pixel softPixel(const MatchRule& rule, Pixel p, std::int32_t pair);
