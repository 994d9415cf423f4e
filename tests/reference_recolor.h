#pragma once

// The row recolouring exactly as described, and nothing cleverer: pairs in
// order, the first match wins, distances exact and compared with the
// tolerance squared in double precision (not the rule's whole limit). The
// fast paths are checked against it. The tests are built as the program's
// soft blend is, without fused multiply-adds.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kavrel/pixel.h"
#include "match_rule.h"

// Soft matching, step by step: the first pair within T + S decides; its
// weight is 1 within T, else (T + S - d) / S; each sample is the pixel's
// moved by the pair's change (beyond 0 to maxval, if it goes there),
// blended with what it becomes unmatched, then kept within 0 to maxval.
inline Pixel referenceSoft(const MatchRule& rule, Pixel p) {
    const double t = std::fabs(static_cast<double>(rule.tolerance)), s = rule.soft.width;
    const Pixel kept = rule.unmatched.paint ? rule.unmatched.color : p;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        const std::uint32_t* sample = &p.red;
        const std::uint32_t* oldSample = &rule.oldColors[i].red;
        const std::uint32_t* newSample = &rule.newColors[i].red;
        double squared = 0;
        for (int k = 0; k < 3; ++k) {
            double gap = static_cast<double>(sample[k]) - oldSample[k];
            squared += gap * gap;
        }
        if (squared > (t + s) * (t + s)) continue;
        double w = squared <= t * t ? 1.0 : (t + s - std::sqrt(squared)) / s;
        Pixel out{};
        std::uint32_t* outSample = &out.red;
        for (int k = 0; k < 3; ++k) {
            double moved = static_cast<double>(sample[k]) + newSample[k] - oldSample[k];
            double product = w * moved, otherProduct = (1 - w) * (&kept.red)[k];
            outSample[k] =
                static_cast<std::uint32_t>(std::clamp(std::floor(product + otherProduct + 0.5), 0.0,
                                                      static_cast<double>(rule.soft.maxval)));
        }
        return out;
    }
    return kept;
}

inline void referenceRecolor(const MatchRule& rule, const Pixel* in, Pixel* out,
                             std::size_t width) {
    if (rule.soft.width > 0) {
        for (std::size_t x = 0; x < width; ++x) out[x] = referenceSoft(rule, in[x]);
        return;
    }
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

// Keying, as its rule is written: the pair that decides and its weight (1
// for hard matching and within T; (T + S - d) / S beyond), a pair's side
// its colour with the pixel's alpha a or, for none, no colour and 0; the
// unmatched side likewise, (U, a) or nothing and 0 for a remainder of none.
// Alpha is round-half-up of w x pair alpha + (1 - w) x unmatched alpha.
struct ReferenceKeyed {
    Pixel color;
    std::uint16_t alpha;
    bool operator==(const ReferenceKeyed&) const = default;
};

inline ReferenceKeyed referenceKeyed(const MatchRule& rule, const bool* pairNone,
                                     bool remainderNone, std::uint32_t maxval, Pixel p,
                                     std::uint16_t a) {
    const double t = std::fabs(static_cast<double>(rule.tolerance)), s = rule.soft.width;
    const bool soft = s > 0;
    const Pixel unmatched = rule.unmatched.paint ? rule.unmatched.color : p;
    const double unmatchedAlpha = remainderNone ? 0 : a;
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        const Pixel o = rule.oldColors[i], n = rule.newColors[i];
        double squared = 0;
        for (int k = 0; k < 3; ++k) {
            double gap = static_cast<double>((&p.red)[k]) - (&o.red)[k];
            squared += gap * gap;
        }
        const double reach = soft ? t + s : t;
        if (rule.tolerance == 0 && !soft ? p != o : squared > reach * reach) continue;
        const double w = !soft || squared <= t * t ? 1.0 : (t + s - std::sqrt(squared)) / s;
        const double pairAlpha = pairNone[i] ? 0 : a;
        const auto alpha =
            static_cast<std::uint16_t>(std::floor(w * pairAlpha + (1 - w) * unmatchedAlpha + 0.5));
        Pixel color = p;
        if (!pairNone[i] && !remainderNone) {
            color = soft ? referenceSoft(rule, p) : n;
        } else if (!pairNone[i]) {
            for (int k = 0; k < 3; ++k) {
                double moved = static_cast<double>((&p.red)[k]) + (&n.red)[k] - (&o.red)[k];
                (&color.red)[k] = soft ? static_cast<std::uint32_t>(
                                             std::clamp(moved, 0.0, static_cast<double>(maxval)))
                                       : (&n.red)[k];
            }
        } else if (!remainderNone) {
            color = unmatched;
        }
        return {color, alpha};
    }
    return {unmatched, static_cast<std::uint16_t>(unmatchedAlpha)};
}
