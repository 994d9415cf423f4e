#pragma once

// The box of a row's colours, the gap of a sample to a range and the
// bounds of squared distances, by which the ways that measure only the
// pairs reaching a stretch or a cell choose them; and when such a way
// gives up.

#include <algorithm>
#include <cstdint>

#include "match_rule.h"

// The least and greatest sample of each axis of a row's pixels, and the
// greatest of all.
struct Box {
    Pixel low, high;
    std::uint32_t highest;
};

// The box widened to hold count pixels more, one by one.
inline void widenBox(Box& box, const Pixel* in, std::int32_t count) {
    for (std::int32_t column = 0; column < count; ++column) {
        const Pixel p = in[column];
        box.low = {std::min(box.low.red, p.red), std::min(box.low.green, p.green),
                   std::min(box.low.blue, p.blue)};
        box.high = {std::max(box.high.red, p.red), std::max(box.high.green, p.green),
                    std::max(box.high.blue, p.blue)};
    }
    box.highest = std::max({box.high.red, box.high.green, box.high.blue});
}

inline Box boxOfPixels(const Pixel* in, std::int32_t width) {
    Box box{{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0, 0}, 0};
    widenBox(box, in, width);
    return box;
}

// No squared distance of 8-bit samples reaches this (3 * 255^2 + 1), nor
// one of 15-bit samples the next, nor one of 16-bit samples the last.
constexpr std::int64_t beyondEveryDistance = 3 * 255 * 255 + 1;
constexpr std::int64_t beyondEvery15BitDistance = 3 * std::int64_t{32767} * 32767 + 1;
constexpr std::int64_t beyondEveryDeepDistance = 3 * std::int64_t{65535} * 65535 + 1;
static_assert(beyondEvery15BitDistance - 1 <= UINT32_MAX, "15-bit distances fit unsigned lanes");

// Gaps capped at one more than the limit's root decide exactly for limits
// below this: the least gap out of reach is then at most 32767, a signed
// 16-bit lane's largest, and three of their squares sum within unsigned
// 32 bits.
constexpr std::int64_t cappedLimitCeiling = std::int64_t{32767} * 32767;
static_assert(3 * cappedLimitCeiling <= UINT32_MAX, "three capped squares fit 32 bits");

// Red and green, in the 16-bit halves of a lane, of a colour out of every
// pixel's reach, with no overflow: (2^15 - 1)^2 twice plus 255^2 stays
// below 2^31. What the lanes of no pair hold.
constexpr std::uint32_t unreachableRedGreen = 0x7FFF7FFF;

// Whether a way that measures only the pairs reaching each stretch meets
// too many busy stretches to go on: more than one in eight, past the first
// few (busySlack; none where the image's cells are kept, which cost less
// there from the start).
constexpr std::int32_t busySlack = 2;
inline bool tooManyBusy(std::int32_t busy, std::int32_t stretches, std::int32_t slack = busySlack) {
    return busy > slack + stretches / 8;
}

// Squared distance from value to the range low to high.
inline std::int64_t squaredGap(std::int64_t value, std::int64_t low, std::int64_t high) {
    std::int64_t gap = value < low ? low - value : value > high ? value - high : 0;
    return gap * gap;
}
