/*
 * Applies rules in which a new colour or the remainder may be none, giving each pixel a colour and
 * an alpha. The work takes two passes: a finder leaves each pixel's pair index, or a code for no
 * pair, in a scratch row, then an applying pass reads that code beside the untouched input and
 * writes the result. The applying passes pack their arguments into a KeyedRows for runWays, whose
 * ways start at rows.from and return how many pixels they did. Hard byte rules use masks worked
 * out beforehand, soft ones a weighted blend. Another route for hard rules marks pixels while
 * recolouring and resolves the marks afterwards.
 */
#include "keying.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kavrel/simd_level.h"
#include "match_strategies.h"
#include "match_ways.h"

namespace {

// Folds only A to Z, and only in text, so word must be in lower case. Both must end together:
// against "none", "non" fails because word has a letter left, and "nones" because text has.
bool sameWordFolded(const char* text, const char* word) {
    for (; *text != '\0' && *word != '\0'; ++text, ++word) {
        char c = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
        if (c != *word) return false;
    }
    return *text == '\0' && *word == '\0';
}

// A sample moved by the pair's change, kept within 0 to maxval: the colour
// of a soft pair's side when the other side has none to blend it with.
std::uint32_t movedWithin(std::uint32_t sample, std::uint32_t oldSample, std::uint32_t newSample,
                          std::uint32_t maxval) {
    // Signed 64-bit arithmetic lets the sum leave the range before it is clamped. At maxval 255, a
    // sample of 10 moved from 30 to 5 comes to -15 and gives 0; 250 moved from 20 to 60 comes to
    // 290 and gives 255.
    std::int64_t moved = std::int64_t{sample} + newSample - oldSample;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 0, maxval));
}

}  // namespace

Keyed keyedPixel(const MatchRule& rule, const Keying& keying, std::uint32_t maxval, Pixel p,
                 std::uint16_t alpha, std::uint32_t pair) {
    const bool unmatchedNone = keying.remainderNone;
    const std::uint16_t unmatchedAlpha = unmatchedNone ? 0 : alpha;
    // Tested before anything is indexed, since noPairFound is no index into the colours or
    // pairNone.
    if (pair == noPairFound) return {rule.unmatched.of(p), unmatchedAlpha};
    const Pixel o = rule.oldColors[pair], n = rule.newColors[pair];
    const bool soft = rule.soft.width > 0;
    const bool pairNone = keying.pairNone[pair];
    const std::uint16_t pairAlpha = pairNone ? 0 : alpha;
    const double weight = softWeight(rule, p, o);
    const double blend = weight * pairAlpha + (1.0 - weight) * unmatchedAlpha;
    // Rounds halves up. A pair of a colour at weight 0.25, alpha 255, over a remainder of none
    // blends to 63.75 and gives 64; a pair of none at the same weight over a kept remainder blends
    // to 191.25 and gives 191.
    const auto alphaOut = static_cast<std::uint16_t>(std::floor(blend + 0.5));
    Pixel color;
    if (!pairNone && !unmatchedNone) {
        color = soft ? softPixel(rule, p, static_cast<std::int32_t>(pair)) : n;
    } else if (!pairNone) {
        // The pair's whole change is applied whatever the weight, so only alpha fades: a pixel 5
        // above the old red ends 5 above the new one, unless clamped.
        color = soft ? Pixel{movedWithin(p.red, o.red, n.red, maxval),
                             movedWithin(p.green, o.green, n.green, maxval),
                             movedWithin(p.blue, o.blue, n.blue, maxval)}
                     : n;
    } else {
        color = rule.unmatched.of(p);  // the pixel itself under a remainder of none
    }
    return {color, alphaOut};
}

// Samples must fit in 8 bits, or wordOf would spill them into the next byte. Slots from pairCount
// up to maxColorPairs are left unfilled, so a code must be a real pair's index or maxColorPairs
// itself.
void makeKeyWords(const MatchRule& rule, const Keying& keying, KeyWords& words) {
    constexpr std::uint32_t alphaOnly = 0xFF000000, colorOnly = 0x00FFFFFF;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        const Pixel n = rule.newColors[i];
        // For a new colour of 10, 20, 30, set is 0x001E140A, and a pixel word of 0x80FFFFFF
        // becomes 0x801E140A. Under a pair of none, with no remainder colour, the same pixel
        // becomes 0x00FFFFFF.
        words.kept[i] = keying.pairNone[i] ? colorOnly : alphaOnly;
        words.set[i] = keying.pairNone[i] ? 0 : wordOf(n.red, n.green, n.blue, 0);
    }
    words.kept[maxColorPairs] = keying.remainderNone ? colorOnly : 0xFFFFFFFF;
    // Nothing is added for no pair: keyedWord has already put in the remainder colour, where there
    // is one, before it masks.
    words.set[maxColorPairs] = 0;
    const Pixel r = rule.unmatched.color;
    words.paint = rule.unmatched.paint;
    words.painted = wordOf(r.red, r.green, r.blue, 0);
}

bool keysBytes(const MatchRule& rule) { return findsPairsInBytes(rule); }

bool namesNoColor(const char* text) {
    for (const char* word : noColorWords) {
        if (sameWordFolded(text, word)) return true;
    }
    return false;
}

// out holds the pair indices between the two halves while in is read again by the second, so the
// two rows must not overlap.
void keyPixels(const MatchRule& rule, const Keying& keying, std::uint32_t maxval, const Pixel* in,
               const std::uint16_t* inAlpha, Pixel* out, std::uint16_t* outAlpha,
               std::int32_t width) {
    if (width <= 0) return;
    findFirstPairs(rule, in, out, width);
    applyFoundPixels(rule, keying, maxval, in, inAlpha, out, outAlpha, width);
}

void applyFoundPixels(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                      const Pixel* in, const std::uint16_t* inAlpha, Pixel* out,
                      std::uint16_t* outAlpha, std::int32_t width, std::uint64_t* counts) {
    // Counting is dropped, leaving the caller's counts unchanged, for a soft rule or one with more
    // pairs than slots: an index of maxColorPairs would be mistaken for no pair, and a higher one
    // would fall past the end.
    if (rule.soft.width > 0 || rule.pairCount > maxColorPairs) counts = nullptr;
    const KeyedRows keyed{.keying = &keying,
                          .maxval = maxval,
                          .counts = counts,
                          .inAlpha = inAlpha,
                          .outAlpha = outAlpha};
    runWays(rule, RowForm::keyedPixels, {.in = in, .out = out, .width = width, .keyed = &keyed});
}

// The steps are given a row that begins at from, so the number they return is already the pixels
// done. A null inAlpha is passed on as null, not offset, because null is what means opaque.
std::int32_t keyPixelsAvx2Way(const MatchRule& rule, const WayRows& rows, bool) {
    const KeyedRows& k = *rows.keyed;
    const std::int32_t from = rows.from;
    return keyPixelsAvx2(rule, *k.keying, k.maxval, rows.in + from,
                         k.inAlpha != nullptr ? k.inAlpha + from : nullptr, rows.out + from,
                         k.outAlpha + from, rows.width - from, k.counts);
}

// Finishes the row, whatever is left of it. A pixel's pair index sits in out's red sample, so it
// has to be read before the result is written over it.
std::int32_t keyPixelsPlainlyWay(const MatchRule& rule, const WayRows& rows, bool) {
    const KeyedRows& k = *rows.keyed;
    const Keying& keying = *k.keying;
    const Pixel* in = rows.in;
    Pixel* out = rows.out;
    const std::uint16_t* inAlpha = k.inAlpha;
    std::uint16_t* outAlpha = k.outAlpha;
    const auto opaque = static_cast<std::uint16_t>(k.maxval);
    if (rule.soft.width <= 0) {
        // Hard: a pair's weight is 1, so a pixel takes its pair's colour and
        // alpha, or what it is unmatched with alpha 0 for none.
        const std::uint16_t unmatchedKeeps = keying.remainderNone ? 0 : 0xFFFF;
        for (std::int32_t column = rows.from; column < rows.width; ++column) {
            const std::uint32_t pair = out[column].red;
            if (k.counts != nullptr) ++k.counts[pair == noPairFound ? maxColorPairs : pair];
            const std::uint16_t alpha = inAlpha != nullptr ? inAlpha[column] : opaque;
            // The order of the tests matters: pairNone may be indexed only once noPairFound is
            // ruled out.
            if (pair != noPairFound && !keying.pairNone[pair]) {
                out[column] = rule.newColors[pair];
                outAlpha[column] = alpha;
            } else {
                out[column] = rule.unmatched.of(in[column]);
                // A pair of none gives 0; for no pair the mask passes alpha whole or clears it.
                outAlpha[column] = pair == noPairFound ? alpha & unmatchedKeeps : 0;
            }
        }
        return rows.width - rows.from;
    }
    for (std::int32_t column = rows.from; column < rows.width; ++column) {
        const Pixel p = in[column];
        const std::uint16_t alpha = inAlpha != nullptr ? inAlpha[column] : opaque;
        // Looks back only past rows.from, so what is copied was written by this loop. Alpha must
        // match as well as colour, since it enters the blend.
        if (column > rows.from && p == in[column - 1] &&
            (inAlpha == nullptr || alpha == inAlpha[column - 1])) {
            out[column] = out[column - 1];  // the same pair, so the same result
            outAlpha[column] = outAlpha[column - 1];
            continue;
        }
        Keyed keyed = keyedPixel(rule, keying, k.maxval, p, alpha, out[column].red);
        out[column] = keyed.color;
        outAlpha[column] = keyed.alpha;
    }
    return rows.width - rows.from;
}

// Only the new colours and the unmatched side differ from the rule, so the same pairs are found.
// The result points into markedColors, which needs room for pairCount colours and must outlive it.
MatchRule keyedMarkRule(const MatchRule& rule, const Keying& keying, Pixel* markedColors) {
    MatchRule marking = rule;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        markedColors[i] = keying.pairNone[i] ? keyedMark : rule.newColors[i];
    }
    marking.newColors = markedColors;
    // Painting the mark over unmatched pixels is what lets applyKeyedMarks tell them from pixels
    // whose colour a pair set.
    if (keying.remainderNone) marking.unmatched = Unmatched{true, keyedMark};
    return marking;
}

// Takes the rule the marking one was made from: under a remainder of none, the marking rule's
// unmatched side would only give the mark back. out must already hold the marking rule's output,
// and in the original pixels.
void applyKeyedMarks(const MatchRule& rule, std::uint32_t maxval, const Pixel* in,
                     const std::uint16_t* inAlpha, Pixel* out, std::uint16_t* outAlpha,
                     std::int32_t width) {
    const auto opaque = static_cast<std::uint16_t>(maxval);
    // The loop takes up where the vector steps stopped: if they did 16 of 20 pixels, it does the
    // last four.
    for (std::int32_t column = applyKeyedMarksAvx2(rule, maxval, in, inAlpha, out, outAlpha, width);
         column < width; ++column) {
        // A real colour cannot equal the mark, as samples go no higher than maxval, which has to
        // fit alpha's 16 bits.
        const bool marked = out[column] == keyedMark;
        if (marked) out[column] = rule.unmatched.of(in[column]);
        outAlpha[column] = marked ? 0 : inAlpha != nullptr ? inAlpha[column] : opaque;
    }
}

void keyBytes(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
              const unsigned char* in, int inPixelBytes, unsigned char* found, unsigned char* out,
              std::int32_t pixels) {
    findPairsOfBytes(rule, in, inPixelBytes, found, pixels);
    // Four bytes a pixel go out even when three came in, since the result needs its alpha.
    applyFoundBytes(rule, keying, maxval, in, inPixelBytes, found, out, 4, pixels);
}

void findPairsOfBytes(const MatchRule& rule, const unsigned char* in, int inPixelBytes,
                      unsigned char* found, std::int32_t pixels, const MatchWay* way) {
    // pixels must not be negative, as the cast would turn it into a huge count.
    const auto count = static_cast<std::size_t>(pixels);
    // The finder works in place: the colours are copied into found, then overwritten there by pair
    // codes, which leaves in whole for the applying.
    if (inPixelBytes == 3) {
        std::memcpy(found, in, 3 * count);
    } else {
        // Each stage starts where the one before stopped. Of 30 pixels, if the AVX2 steps do 24,
        // no whole step of sixteen is left and the loop copies the last six.
        for (std::size_t i = stripAlphaInSteps(in, found, stripAlphaAvx2(in, found, count), count);
             i < count; ++i) {
            std::memcpy(found + 3 * i, in + 4 * i, 3);
        }
    }
    findFirstPairsInBytes(rule, found, pixels, way);
}

void applyFoundBytes(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                     const unsigned char* in, int inPixelBytes, const unsigned char* found,
                     unsigned char* out, int outPixelBytes, std::int32_t pixels,
                     std::uint64_t* counts) {
    // A hard rule's words, and its counts.
    const bool hard = rule.soft.width <= 0;
    KeyWords words;
    // For a soft rule the words stay unfilled, and the ways are handed null in their place.
    if (hard) makeKeyWords(rule, keying, words);
    const KeyedRows keyed{.keying = &keying,
                          .maxval = maxval,
                          .counts = hard ? counts : nullptr,
                          .words = hard ? &words : nullptr,
                          .in = in,
                          .inPixelBytes = inPixelBytes,
                          .found = found,
                          .out = out,
                          .outPixelBytes = outPixelBytes};
    runWays(rule, RowForm::keyedBytes, {.width = pixels, .keyed = &keyed});
}

namespace {

// The pixels that steps(from, count), returning where they stopped, did of
// a keyed way's rows from `from` on.
template <typename Steps>
std::int32_t doneBy(const WayRows& rows, Steps steps) {
    // The steps take and return positions in the row, while a way reports a number of pixels:
    // starting at 8 and stopping at 24 gives 16, and stopping at once gives 0.
    const auto from = static_cast<std::size_t>(rows.from);
    return static_cast<std::int32_t>(steps(from, static_cast<std::size_t>(rows.width)) - from);
}

}  // namespace

// For hard rules only, like the way after it: both dereference words, which is null under a soft
// rule.
std::int32_t keyBytesAvx2Way(const MatchRule&, const WayRows& rows, bool) {
    const KeyedRows& k = *rows.keyed;
    return doneBy(rows, [&k](std::size_t from, std::size_t count) {
        return keyBytesAvx2(*k.words, k.maxval, k.in, k.inPixelBytes, k.found, k.out,
                            k.outPixelBytes, from, count, k.counts);
    });
}

std::int32_t keyBytesInStepsWay(const MatchRule&, const WayRows& rows, bool) {
    const KeyedRows& k = *rows.keyed;
    return doneBy(rows, [&k](std::size_t from, std::size_t count) {
        return keyBytesInSteps(*k.words, k.maxval, k.in, k.inPixelBytes, k.found, k.out,
                               k.outPixelBytes, from, count, k.counts);
    });
}

// The soft ways take the rule and keying in place of words, because the blend depends on each
// pixel's distance and not on its pair alone. They count nothing.
std::int32_t keySoftBytesAvx2Way(const MatchRule& rule, const WayRows& rows, bool) {
    const KeyedRows& k = *rows.keyed;
    return doneBy(rows, [&](std::size_t from, std::size_t count) {
        return keySoftBytesAvx2(rule, *k.keying, k.maxval, k.in, k.inPixelBytes, k.found, k.out,
                                k.outPixelBytes, from, count);
    });
}

// Where the steps do not take the rule they return from, so this reports 0 pixels done.
std::int32_t keySoftBytesInStepsWay(const MatchRule& rule, const WayRows& rows, bool) {
    const KeyedRows& k = *rows.keyed;
    return doneBy(rows, [&](std::size_t from, std::size_t count) {
        return keySoftBytesInSteps(rule, *k.keying, k.maxval, k.in, k.inPixelBytes, k.found, k.out,
                                   k.outPixelBytes, from, count);
    });
}

// One step's pixels, where the steps stopped, one by one.
std::int32_t keyBytesPlainlyWay(const MatchRule& rule, const WayRows& rows, bool) {
    constexpr std::size_t stepPixels = 8;
    const KeyedRows& k = *rows.keyed;
    const auto step = static_cast<std::size_t>(k.inPixelBytes);
    const auto outStep = static_cast<std::size_t>(k.outPixelBytes);
    const auto from = static_cast<std::size_t>(rows.from);
    // Does at most eight pixels and not the whole rest, so a row may need several calls: in a row
    // of 30, from 0 it does eight, from 24 the last six.
    const std::size_t end = std::min(from + stepPixels, static_cast<std::size_t>(rows.width));
    for (std::size_t i = from; i < end; ++i) {
        const unsigned char* p = k.in + step * i;
        // Pixels of three bytes carry no alpha, so they count as opaque at maxval.
        const std::uint32_t alpha = k.inPixelBytes == 4 ? p[3] : k.maxval;
        std::uint32_t word = 0;
        if (rule.soft.width > 0) {
            // A middle byte other than 0 means no pair; otherwise the first byte is the index.
            // keyedPixel expects noPairFound for that, while the hard branch needs maxColorPairs,
            // the last slot of the words and counts.
            const std::uint32_t pair = k.found[3 * i + 1] != 0 ? noPairFound : k.found[3 * i];
            const Keyed keyed = keyedPixel(rule, *k.keying, k.maxval, Pixel{p[0], p[1], p[2]},
                                           static_cast<std::uint16_t>(alpha), pair);
            word = wordOf(keyed.color.red, keyed.color.green, keyed.color.blue, keyed.alpha);
        } else {
            const std::size_t pair = k.found[3 * i + 1] != 0 ? maxColorPairs : k.found[3 * i];
            if (k.counts != nullptr) ++k.counts[pair];
            word = keyedWord(*k.words, wordOf(p[0], p[1], p[2], alpha), pair);
        }
        for (std::size_t b = 0; b < outStep; ++b) {
            // Taking bytes from the low end up writes red first on any byte order: 0x801E140A goes
            // out as 10, 20, 30, 128. With three output bytes the alpha is left off.
            k.out[outStep * i + b] = static_cast<unsigned char>(word >> 8 * b);
        }
    }
    return static_cast<std::int32_t>(end - from);
}
