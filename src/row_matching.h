#pragma once

// The ways recolorRow finds each pixel's pair, shared by its files. Each
// gives every pixel the new colour of the first pair it matches, else the
// remainder or the pixel itself; they differ only in how they find that
// pair. All state lives on the stack of one call.

#include <cstddef>
#include <cstdint>

#include "kavrel/pixel.h"

// The most stack that one way's lookup structures take: recolorRow calls
// one way at a time, and the main thread has 1 MiB on Windows (8 MiB on
// Linux), so a call stays far within it.
constexpr std::size_t stackForLookups = 128 * 1024;

struct Unmatched {  // what a pixel that matches no pair becomes
    bool paint;
    Pixel color;
    Pixel of(Pixel p) const { return paint ? color : p; }
};

// Up to this many pairs are compared one by one; beyond, a lookup is built.
constexpr std::int32_t fewPairs = 4;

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

// Exact matching: a vector scan for at most fewPairs colours; a hash table;
// the table behind a filter that most pixels miss, for old colours of 8-bit
// samples (false, and nothing written, for others).
void exactFew(const Pixel* in, Pixel* out, std::int32_t width, std::int32_t pairCount,
              const Pixel* oldColors, const Pixel* newColors, Unmatched unmatched);
void exactHashed(const Pixel* in, Pixel* out, std::int32_t width, std::int32_t pairCount,
                 const Pixel* oldColors, const Pixel* newColors, Unmatched unmatched);
bool exactFiltered(const Pixel* in, Pixel* out, std::int32_t width, std::int32_t pairCount,
                   const Pixel* oldColors, const Pixel* newColors, Unmatched unmatched);

// Matching within limit, the largest squared distance that matches.
std::int64_t distanceLimit(float tolerance);
void withinLinear(const Pixel* in, Pixel* out, std::int32_t width, std::int32_t pairCount,
                  const Pixel* oldColors, const Pixel* newColors, Unmatched unmatched,
                  std::int64_t limit);
// False, and nothing written, when a grid would cost more than it saves,
// unless evenWhenItCosts, or cannot be built.
bool withinGrid(const Pixel* in, Pixel* out, std::int32_t width, std::int32_t pairCount,
                const Pixel* oldColors, const Pixel* newColors, Unmatched unmatched,
                std::int64_t limit, bool evenWhenItCosts);
// With AVX2, for old colours and a row of 8-bit samples: cells of the
// colour cube listing their candidate pairs, built as pixels need them.
// False, and nothing written, when it cannot serve the call or, unless
// evenWhenItCosts, when the row's pixels are too scattered for it to pay.
bool withinCells(const Pixel* in, Pixel* out, std::int32_t width, std::int32_t pairCount,
                 const Pixel* oldColors, const Pixel* newColors, Unmatched unmatched,
                 std::int64_t limit, bool evenWhenItCosts);
