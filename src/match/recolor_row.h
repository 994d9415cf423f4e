#pragma once

#include <cstdint>

#include "match_rule.h"

// Fills outRow from inRow: each pixel takes the new colour of the first pair
// whose old colour it matches (exactly when tolerance is 0, else within
// tolerance in Euclidean distance), else the remainder colour when one is
// given, else stays as it is. The row-at-a-time entry over recolorPixels,
// for callers that hold the pairs and the tolerance apart.
void recolorRow(const Pixel* inRow, Pixel* outRow, std::int32_t width, std::int32_t pairCount,
                const Pixel* oldColors, const Pixel* newColors, int remainderGiven,
                Pixel remainderColor, float tolerance);

// Whether recolorBytes serves the rule for pixels of pixelBytes bytes: one
// of the ways in the table of byte_ways.h does, at the processor's level.
bool recolorsBytes(const MatchRule& rule, int pixelBytes = 3);
// Recolours rows of width pixels each, given one after another as red,
// green and blue bytes (and alpha, kept, for pixels of 4 bytes; two bytes a
// sample, most significant first, for pixels of 6), in place, as
// recolorPixels would, by the first way of that table that serves the rule
// (else as rows of Pixels).
void recolorBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                  std::int32_t rows = 1, int pixelBytes = 3);
// Whether a way of the table keys, or counts, the rule's rows as they are
// read (recolorKeyedBytes, recolorCountedBytes, recolorKeyedSoftBytes):
// with AVX2, a few pairs of 8-bit colours.
bool keysBytesAsRead(const MatchRule& rule);
// Pixels of 8-bit red, green and blue bytes (alpha after them where
// inPixelBytes is 4; opaque at maxval for 3) into pixels of four bytes with
// alpha, in place where in is out, each made what it is unmatched, masked
// and completed by its pair's words, for a rule that keysBytesAsRead
// serves.
struct KeyWords;
void recolorKeyedBytes(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                       const unsigned char* in, int inPixelBytes, unsigned char* out,
                       std::int32_t pixels);
// The same into pixels of outPixelBytes (3 for the same bytes as
// recolorBytes gives, 4 keyed), counting each pixel's first pair in taken
// (pairCount + 1 of them, the last for none) and keeping each pair's least
// squared distance met, and the colour met there, in least and nearest.
void recolorCountedBytes(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                         const unsigned char* in, int inPixelBytes, unsigned char* out,
                         int outPixelBytes, std::int32_t pixels, std::uint64_t* taken,
                         std::uint32_t* least, Pixel* nearest);
// The same for a soft rule of a few pairs that recolorsBytes serves, keyed
// as keyPixels keys.
struct Keying;
void recolorKeyedSoftBytes(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                           const unsigned char* in, int inPixelBytes, unsigned char* out,
                           std::int32_t pixels);
// How many pixels a call of recolorBytes should be given, when rows can be
// joined: with many pairs within a tolerance, enough to share their setup
// among narrow rows; otherwise one row at a time, which also lets each row
// out as soon as it has arrived.
std::int32_t pixelsPerBytesCall(const MatchRule& rule);
