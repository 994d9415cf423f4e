#pragma once

// Keying: a pair whose new colour is none, or a remainder of none, makes
// the pixels it takes transparent. The output of such a rule has alpha
// whatever the input's form; without none every output is as it was.

#include <cstddef>
#include <cstdint>

#include "match_rule.h"

// The words that name no colour, in any case, and what help, the manual
// and the README say of them.
inline constexpr const char* noColorWords[] = {"none", "transparent"};
inline constexpr const char* noColorSyntax = "none, transparent";
inline constexpr const char* noColorSummary =
    "no color: as a NEWCOLOR or the remainder, the pixels become transparent (the output is a "
    "PAM with alpha)";
inline constexpr const char* noColorDescription =
    "No color at all: as a NEWCOLOR, the pixels the pair takes become transparent (alpha 0) and "
    "keep their color (the remainder's, where one is given); as the remainder, the pixels no "
    "pair takes do. With -soft, alpha fades "
    "over the soft width as the colors would. Whenever none is given, the output is a PAM with "
    "alpha (TUPLTYPE RGB_ALPHA) at the input's maxval, whatever the input's form. An OLDCOLOR "
    "cannot be none.";

bool namesNoColor(const char* text);

struct Keying {
    bool any = false;  // some pair or the remainder is none: the output has alpha
    bool remainderNone = false;
    bool pairNone[maxColorPairs] = {};
};

// One pixel keyed, its pair found (noPairFound for none), as keyPixels keys it.
struct Keyed {
    Pixel color;
    std::uint16_t alpha;
};
Keyed keyedPixel(const MatchRule& rule, const Keying& keying, std::uint32_t maxval, Pixel p,
                 std::uint16_t alpha, std::uint32_t pair);

// Fills out and outAlpha from in and inAlpha (null: every pixel opaque) by
// the rule: a pair's side is its colour (the new one, or the soft rule's
// moved one) with the pixel's alpha, or no colour and alpha 0 for none;
// the unmatched side, what the pixel becomes unmatched with its alpha, or
// no colour and 0 for a remainder of none. Alpha is the pair's weight's
// blend of the two sides' alphas; the colour is the soft blend where both
// sides have one, the one side's where only one has, and the pixel's own
// where neither has.
void keyPixels(const MatchRule& rule, const Keying& keying, std::uint32_t maxval, const Pixel* in,
               const std::uint16_t* inAlpha, Pixel* out, std::uint16_t* outAlpha,
               std::int32_t width);
// Its second half, once each pixel's pair is found (its index in out's red
// sample, as findFirstPairs leaves it). With a Keying of no none, the
// colours are recolorPixels' and alpha the input's.
// For a hard rule, where counts is given (maxColorPairs + 1 of them, the
// last for no pair), each pixel's pair is counted there as it is applied.
void applyFoundPixels(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                      const Pixel* in, const std::uint16_t* inAlpha, Pixel* out,
                      std::uint16_t* outAlpha, std::int32_t width, std::uint64_t* counts = nullptr);

// Hard rules keyed at once: the rule marks each pixel to be made
// transparent (a pair's of none, or one no pair takes under a remainder of
// none) with keyedMark, each other takes its colour as rule gives it; then
// the marked pixels take what they are unmatched, at alpha 0, and the
// others the input's alpha (maxval where inAlpha is null). The marking
// rule's new colours are written to markedColors, which it points into.
inline constexpr Pixel keyedMark{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
MatchRule keyedMarkRule(const MatchRule& rule, const Keying& keying, Pixel* markedColors);
void applyKeyedMarks(const MatchRule& rule, std::uint32_t maxval, const Pixel* in,
                     const std::uint16_t* inAlpha, Pixel* out, std::uint16_t* outAlpha,
                     std::int32_t width);
// With AVX2, its steps of eight pixels; returns the pixels done.
std::int32_t applyKeyedMarksAvx2(const MatchRule& rule, std::uint32_t maxval, const Pixel* in,
                                 const std::uint16_t* inAlpha, Pixel* out, std::uint16_t* outAlpha,
                                 std::int32_t width);

// The same over rows of 8-bit pixels given as bytes, red, green and blue
// (alpha after them when inPixelBytes is 4), into rows of red, green, blue
// and alpha bytes, for a rule that keysBytes serves: one whose pairs the
// byte rows' ways find, hard or soft. found takes 3 bytes a pixel, for the
// finding.
bool keysBytes(const MatchRule& rule);
void keyBytes(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
              const unsigned char* in, int inPixelBytes, unsigned char* found, unsigned char* out,
              std::int32_t pixels);
// Its two halves: the pairs found, as findFirstPairsInBytes leaves them in
// found (by the way given, else by one chosen for the call); then applied,
// into pixels of outPixelBytes, 4 with alpha, 3 without (for a Keying of no
// none, as recolorBytes would recolour them).
struct MatchWay;
void findPairsOfBytes(const MatchRule& rule, const unsigned char* in, int inPixelBytes,
                      unsigned char* found, std::int32_t pixels, const MatchWay* way = nullptr);
// For a hard rule, where counts is given (maxColorPairs + 1 of them, the
// last for no pair), each pixel's pair is counted there as it is applied.
void applyFoundBytes(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                     const unsigned char* in, int inPixelBytes, const unsigned char* found,
                     unsigned char* out, int outPixelBytes, std::int32_t pixels,
                     std::uint64_t* counts = nullptr);

// Each keyed pixel of a hard rule, as four bytes (red first): the word of
// what it becomes unmatched, with its alpha, masked by kept[code], then
// set[code] added, its code being its pair's index, or maxColorPairs for no
// pair. A pair of a colour keeps only alpha and sets the colour; a pair of
// none keeps only the colour (alpha 0); no pair keeps both, or only the
// colour for a remainder of none.
struct KeyWords {
    std::uint32_t kept[maxColorPairs + 1];
    std::uint32_t set[maxColorPairs + 1];
    bool paint;             // what an unmatched pixel becomes is the remainder colour
    std::uint32_t painted;  // its word, alpha 0
};

// The words of a rule under a keying; under a Keying of no none, the words
// that recolour as recolorPixels does, alpha kept.
void makeKeyWords(const MatchRule& rule, const Keying& keying, KeyWords& words);

// A pixel's four bytes as a word, red first.
inline std::uint32_t wordOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                            std::uint32_t alpha) {
    return red | green << 8 | blue << 16 | alpha << 24;
}

// The word of a pixel (its word, alpha included) whose code is code.
inline std::uint32_t keyedWord(const KeyWords& words, std::uint32_t pixel, std::size_t code) {
    const std::uint32_t unmatched = words.paint ? words.painted | (pixel & 0xFF000000u) : pixel;
    return (unmatched & words.kept[code]) | words.set[code];
}

// What keyed rows take beside their pixels, as the table of ways hands
// them to its keyed ways: the keying, the image's maxval and, for a hard
// rule, where each pixel's pair is counted (or null); of rows of bytes,
// the rows read and found (found is not read where they are keyed as
// read), the output and, for a hard rule, its words; of rows of Pixels,
// their alpha in (null: opaque) and out.
struct StepCounts;
struct KeyedRows {
    const Keying* keying = nullptr;
    std::uint32_t maxval = 0;
    std::uint64_t* counts = nullptr;
    const KeyWords* words = nullptr;
    const unsigned char* in = nullptr;
    int inPixelBytes = 0;
    const unsigned char* found = nullptr;
    unsigned char* out = nullptr;
    int outPixelBytes = 0;
    const std::uint16_t* inAlpha = nullptr;
    std::uint16_t* outAlpha = nullptr;
    // Keyed as read, where the pixels are counted: each pair's pixels, its
    // least distance and the colour there.
    const StepCounts* met = nullptr;
};

// The keyed ways of the table (match_ways.h): over rows of bytes, with
// AVX2 and in 16-byte steps, hard and soft, and one step's pixels alone
// wherever they stop; over rows of Pixels, with AVX2 and one by one.
struct WayRows;
std::int32_t keyBytesAvx2Way(const MatchRule& rule, const WayRows& rows, bool);
std::int32_t keyBytesInStepsWay(const MatchRule& rule, const WayRows& rows, bool);
std::int32_t keySoftBytesAvx2Way(const MatchRule& rule, const WayRows& rows, bool);
std::int32_t keySoftBytesInStepsWay(const MatchRule& rule, const WayRows& rows, bool);
std::int32_t keyBytesPlainlyWay(const MatchRule& rule, const WayRows& rows, bool);
std::int32_t keyPixelsAvx2Way(const MatchRule& rule, const WayRows& rows, bool);
std::int32_t keyPixelsPlainlyWay(const MatchRule& rule, const WayRows& rows, bool);

// With AVX2, eight pixels a step from pixel `from` on, as keyBytes takes
// them; returns where it stopped, past the last whole step (or at from,
// without AVX2).
std::size_t keyBytesAvx2(const KeyWords& words, std::uint32_t maxval, const unsigned char* in,
                         int inPixelBytes, const unsigned char* found, unsigned char* out,
                         int outPixelBytes, std::size_t from, std::size_t count,
                         std::uint64_t* counts);
// The same sixteen pixels a step in 16-byte vectors, on any processor
// (keying_steps.cpp).
std::size_t keyBytesInSteps(const KeyWords& words, std::uint32_t maxval, const unsigned char* in,
                            int inPixelBytes, const unsigned char* found, unsigned char* out,
                            int outPixelBytes, std::size_t from, std::size_t count,
                            std::uint64_t* counts);

// The same steps for a soft rule of 8-bit colours (from, without AVX2 or
// for other colours).
std::size_t keySoftBytesAvx2(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                             const unsigned char* in, int inPixelBytes, const unsigned char* found,
                             unsigned char* out, int outPixelBytes, std::size_t from,
                             std::size_t count);
// The same four pixels a step in 16-byte vectors, on any processor
// (keying_steps.cpp), for a rule that estimatesBlends (from for another).
std::size_t keySoftBytesInSteps(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                                const unsigned char* in, int inPixelBytes,
                                const unsigned char* found, unsigned char* out, int outPixelBytes,
                                std::size_t from, std::size_t count);

// With AVX2, keyPixels' steps of eight pixels once the pairs are found
// (their indices in out's red samples, as findFirstPairs leaves them), for
// samples of up to 16 bits; returns the pixels done.
std::int32_t keyPixelsAvx2(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                           const Pixel* in, const std::uint16_t* inAlpha, Pixel* out,
                           std::uint16_t* outAlpha, std::int32_t width, std::uint64_t* counts);

// With AVX2, the red, green and blue bytes of pixels of four bytes, eight
// pixels a step; returns the pixels done.
std::size_t stripAlphaAvx2(const unsigned char* in, unsigned char* rgb, std::size_t count);
// The same sixteen pixels a step in 16-byte vectors, on any processor
// (keying_steps.cpp), from pixel from on; returns where it stopped.
std::size_t stripAlphaInSteps(const unsigned char* in, unsigned char* rgb, std::size_t from,
                              std::size_t count);

// With AVX2, the pixels of each pair found in bytes (as findFirstPairsInBytes
// leaves them) added to counts, maxColorPairs + 1 of them, the last for no
// pair, eight pixels a step; returns the pixels counted.
std::size_t countFoundBytesAvx2(const unsigned char* found, std::size_t count,
                                std::uint64_t* counts);
// The same of pairs found in Pixels, as findFirstPairs leaves them.
std::size_t countFoundPixelsAvx2(const Pixel* found, std::size_t count, std::uint64_t* counts);
