#pragma once

// Every way of matching, in one table (match_ways.cpp): over rows of bytes,
// over rows of Pixels, the blends of a soft rule's found pairs, and the
// keying of found pairs or of a few pairs as rows are read. Each
// entry names the rows it takes, the SIMD levels it runs at and, by its
// own predicate, the rules and pixel forms it serves, and which way takes
// what it leaves. The choice for a rule and a form of rows is made there,
// once; tests, fuzz targets and the micro-benchmark iterate the table.

#include <cstdint>
#include <span>

#include "kavrel/simd_level.h"
#include "match_rule.h"
#include "match_strategies.h"

// The rows a way takes.
enum class RowForm : std::uint8_t {
    bytes,        // rows of bytes, in place: 8-bit red, green and blue, alpha after them or
                  // not, or two bytes a sample
    pixels,       // rows of Pixels: each pixel's pair found and applied
    found,        // rows of Pixels whose pairs are found, as findFirstPairs names them: blended
    keyedBytes,   // rows of bytes whose pairs are found: keyed into four bytes a pixel
    keyedPixels,  // rows of Pixels whose pairs are found: keyed, with alpha
    keyedAsRead,  // rows of bytes found and keyed, or counted, at once, as they are read
};

// Whether the ways of a form each do every pixel of what they serve, and a
// rule that none serves goes another way (null from wayFor); the others
// hand on to the last of their form, which serves every rule.
constexpr bool chosenAlone(RowForm form) {
    return form == RowForm::bytes || form == RowForm::keyedAsRead;
}

// What keyed rows take beside their pixels (keying.h).
struct KeyedRows;

// A call's rows, as its form has them: the pixels from `from` to width are
// the way's to do (of rows of bytes, whole rows: from is 0).
struct WayRows {
    const Pixel* in = nullptr;  // pixels, found, keyedPixels
    Pixel* out = nullptr;       // pixels; found and keyedPixels: the pairs, applied in place
    unsigned char* bytes = nullptr;
    std::int32_t width = 0;            // pixels of a row
    std::int32_t rows = 1;             // of bytes, one after another
    int pixelBytes = 0;                // of bytes: 3, 4 with alpha, kept, or 6
    const KeyedRows* keyed = nullptr;  // keyedBytes, keyedPixels, keyedAsRead
    std::int32_t from = 0;
};

struct MatchWay {
    const char* name;
    RowForm form;
    // Tests force the ways over rows of Pixels by it (chosen for the
    // others, which they run from the table).
    MatchStrategy strategy;
    // Runs at the levels from least to most; correct at any from least.
    kavrel::SimdLevel least, most;
    // The rules it serves, whole, and of rows of bytes the pixels' bytes
    // (0 for rows of Pixels).
    bool (*serves)(const MatchRule& rule, int pixelBytes);
    // Chosen for what it serves, before the ways after it of its form; the
    // others are only handed on to, or forced.
    bool chosenFirst;
    // Recolours a call's pixels from rows.from on, returning how many it
    // did: all, or fewer where it leaves the rest to the way it hands on
    // to, none where it cannot serve the call. Forced, it does what it can
    // even where that costs. The last of a form does at least one.
    std::int32_t (*run)(const MatchRule& rule, const WayRows& rows, bool forced);
    // The way of its form that takes what it leaves; null for the last of a
    // form, after which the form's chosen way takes what is left again.
    const char* handsOn;
    // What it leaves within a call to other ways itself, in words; empty for
    // nothing.
    const char* leaves;
    // Finds and blends a soft rule's pairs at once, faster than apart.
    bool blendsSoftly;
};

std::span<const MatchWay> matchWays();
// The ways of one form, in the order they are chosen.
std::span<const MatchWay> waysOf(RowForm form);
// Whether way runs at the processor's level and serves the rule for pixels
// of pixelBytes (0 for rows of Pixels).
bool servesHere(const MatchWay& way, const MatchRule& rule, int pixelBytes = 0);
// The way chosen for the rule and rows of the form at the processor's
// level: for rows of Pixels, the forced one where a test forces one; null
// where none serves them (only of a form chosen alone).
const MatchWay* wayFor(const MatchRule& rule, RowForm form, int pixelBytes = 0);
// The way that takes what way leaves: null for none.
const MatchWay* handedOnFrom(const MatchWay& way);
// Whether a test forces way.
bool wayIsForced(const MatchWay& way);
// The way chosen for the rule and form (or forced), then the ways it hands
// on to (after a forced one, the last of its form), again until every
// pixel of rows from rows.from on is done; of a form chosen alone, for a
// rule that one of its ways serves.
void runWays(const MatchRule& rule, RowForm form, WayRows rows);
// Runs a way of bytes over rows of width pixels each, in place.
void runBytesWay(const MatchWay& way, const MatchRule& rule, unsigned char* bytes,
                 std::int32_t width, std::int32_t rows, int pixelBytes);
