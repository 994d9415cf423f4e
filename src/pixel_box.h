#pragma once

// The box of a row's colours, and the gap of a sample to a range, by which
// the ways that measure only the pairs reaching a stretch or a cell choose
// them.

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

// No squared distance of 8-bit samples reaches this (3 * 255^2 + 1).
constexpr std::int64_t beyondEveryDistance = 3 * 255 * 255 + 1;

// Squared distance from value to the range low to high.
inline std::int64_t squaredGap(std::int64_t value, std::int64_t low, std::int64_t high) {
    std::int64_t gap = value < low ? low - value : value > high ? value - high : 0;
    return gap * gap;
}
