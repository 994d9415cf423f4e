#pragma once

// The ways over rows of bytes (8-bit red, green and blue, alpha after them
// or not; two bytes a sample), which the table of match_ways.h lists with
// the rules and pixel forms each serves; recolorsBytes and recolorBytes
// (recolor_row.h) take the first that serves at the processor's level.

#include <cstdint>
#include <span>

#include "kavrel/simd_level.h"
#include "match_rule.h"

// Recolours rows of width pixels each, one after another, of pixelBytes
// bytes a pixel, in place.
using ByteRecolor = void (*)(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                             std::int32_t rows, int pixelBytes);

// Hard rules of many pairs that the image's cells take over rows of
// pixelBytes: under a limit that they pay for, or under any limit.
bool cellsTakeBytes(const MatchRule& rule, int pixelBytes, bool anyLimit = false);
// Count pixels of pixelBytes in the image's cells, and what they leave once
// they no longer pay the way rows of Pixels go.
void recolorBytesInCells(const MatchRule& rule, unsigned char* bytes, std::int32_t count,
                         int pixelBytes);
// The 16-byte steps, then the last pixels one by one, or the image's cells
// or else the Pixels' ways for the rest of a call too busy for the steps.
void recolorBytesStepwise(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels,
                          int pixelBytes);

// A few hard pairs over rows of three bytes are taken under this limit:
// their squares are summed in 16-bit lanes with saturation, onto a bias less
// the limit, which must fit a lane (beyondBias, recolor_few_bytes_avx2.cpp).
constexpr std::int64_t bytesLimitCeiling = 0xFFFF;

// The first pair within reach of the pixel at bytes, written over its red,
// green and blue (softly, for a soft rule), or what it becomes unmatched;
// alpha after them is kept.
void recolorPixelBytes(const MatchRule& rule, unsigned char* bytes);

// What a call of counted steps met: the pixels of each pair, and of none
// after them, and each pair's least squared distance and the colour there.
struct StepCounts {
    std::uint64_t* taken;
    std::uint32_t* least;
    Pixel* nearest;
};

// Pixels from..to of in keyed one by one into pixels of outPixelBytes;
// where counts are asked for, each counted by its first pair, each pair's
// nearest colour kept.
struct KeyWords;
void countPixelWords(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                     const unsigned char* in, int inPixelBytes, unsigned char* out,
                     int outPixelBytes, std::int32_t from, std::int32_t to, StepCounts counts = {});

#if KAVREL_HAS_AVX2_PATHS
// The ways with AVX2 (recolor_few_bytes_avx2.cpp): a few hard pairs over
// rows of three bytes, under bytesLimitCeiling; a few hard pairs over rows
// with alpha, kept; a few soft pairs, with alpha or without
// (soft_bytes.cpp); many pairs within a tolerance over rows
// of three bytes (recolor_bytes_near_avx2.cpp).
void recolorFewBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                     std::int32_t rows, int pixelBytes);
void recolorFewWithAlpha(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                         std::int32_t rows, int pixelBytes);
void recolorFewSoftBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                         std::int32_t rows, int pixelBytes);
void recolorNearRows(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                     std::int32_t rows, int pixelBytes);
#endif
