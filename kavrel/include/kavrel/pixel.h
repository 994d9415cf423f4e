#pragma once

#include <cstdint>

// One colour: three samples on the scale 0 to the image's maxval. A row is a
// contiguous array of width Pixels.
struct Pixel {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;

    friend bool operator==(const Pixel&, const Pixel&) = default;
};

namespace kavrel {
// The largest maxval an image may have: larger samples do not fit the
// formats' two-byte encoding.
inline constexpr std::uint32_t largestMaxval = 65535;
}  // namespace kavrel

static_assert(sizeof(Pixel) == 12, "a Pixel is three consecutive 32-bit words");
