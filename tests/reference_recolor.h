#pragma once

// The row recolouring exactly as described, and nothing cleverer: pairs in
// order, the first match wins, distances exact and compared with the
// tolerance squared in double precision (not the rule's whole limit). The
// fast paths are checked against it.

#include <cstddef>
#include <cstdint>

#include "kavrel/pixel.h"
#include "match_rule.h"

inline void referenceRecolor(const MatchRule& rule, const Pixel* in, Pixel* out,
                             std::size_t width) {
    const double squaredTolerance =
        static_cast<double>(rule.tolerance) * static_cast<double>(rule.tolerance);
    for (std::size_t x = 0; x < width; ++x) {
        Pixel p = in[x];
        out[x] = rule.unmatched.paint ? rule.unmatched.color : p;
        for (std::int32_t i = 0; i < rule.pairCount; ++i) {
            Pixel o = rule.oldColors[i];
            bool match;
            if (rule.tolerance == 0) {
                match = p == o;
            } else {
                std::int64_t dr = std::int64_t{p.red} - o.red, dg = std::int64_t{p.green} - o.green,
                             db = std::int64_t{p.blue} - o.blue;
                match = static_cast<double>(dr * dr + dg * dg + db * db) <= squaredTolerance;
            }
            if (match) {
                out[x] = rule.newColors[i];
                break;
            }
        }
    }
}
