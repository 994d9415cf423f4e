#pragma once

// The row recolouring exactly as described, and nothing cleverer: pairs in
// order, the first match wins, distances exact. The fast paths are checked
// against it.

#include <cstddef>
#include <cstdint>

#include "kavrel/pixel.h"

inline void referenceRecolor(const Pixel* in, Pixel* out, std::size_t width, std::size_t pairCount,
                             const Pixel* oldColors, const Pixel* newColors, bool remainderGiven,
                             Pixel remainder, float tolerance) {
    for (std::size_t x = 0; x < width; ++x) {
        Pixel p = in[x];
        out[x] = remainderGiven ? remainder : p;
        for (std::size_t i = 0; i < pairCount; ++i) {
            Pixel o = oldColors[i];
            bool match;
            if (tolerance == 0) {
                match = p == o;
            } else {
                std::int64_t dr = std::int64_t{p.red} - o.red, dg = std::int64_t{p.green} - o.green,
                             db = std::int64_t{p.blue} - o.blue;
                match = static_cast<double>(dr * dr + dg * dg + db * db) <=
                        static_cast<double>(tolerance) * static_cast<double>(tolerance);
            }
            if (match) {
                out[x] = newColors[i];
                break;
            }
        }
    }
}
