// Rows of 8-bit red, green and blue bytes recoloured as they are read, for
// up to four hard pairs: sixteen pixels a step are split by channel with
// byte shuffles, measured in 16-bit lanes, and the matched ones blended
// back in the row's own order. Many exact colours go through the image's
// exact filter (match_exact.cpp), many within a tolerance through
// recolor_bytes_near_avx2.cpp, which leaves stretches that many pairs reach
// to the image's cells (match_cells.cpp), as are rules of a larger
// tolerance still; a few soft pairs go through
// recolor_bytes_soft_avx2.cpp. Rows so never pass through Pixels, whose
// four bytes a sample cost more to fill and empty than a few pairs or a
// filter cost to match. Without AVX2, and with it for rows with alpha of
// more pairs, rows go in the 16-byte steps of recolor_bytes_steps.cpp and
// recolor_wide_steps.cpp.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>

#include "kavrel/simd_level.h"
#include "keying.h"
#include "match_strategies.h"
#include "recolor_bytes_steps.h"
#include "recolor_row.h"

namespace {

// The first pair within reach of the pixel at bytes, written over its red,
// green and blue (softly, for a soft rule), or what it becomes unmatched;
// alpha after them is kept.
void recolorPixelBytes(const MatchRule& rule, unsigned char* bytes) {
    const Pixel p = pixelOfBytes(bytes);
    const std::int32_t pair = firstWithin(rule, p);
    writePixelBytes(pair < 0              ? rule.unmatched.of(p)
                    : rule.soft.width > 0 ? softPixel(rule, p, pair)
                                          : rule.newColors[pair],
                    bytes);
}

}  // namespace

void recolorAsPixels(const MatchRule& rule, unsigned char* bytes, std::int32_t count,
                     int pixelBytes) {
    // Where memory is short, pieces this long on the stack, beside what
    // recolorPixels takes there.
    constexpr std::int32_t stackPiece = 256;
    static_assert(2 * stackPiece * sizeof(Pixel) <= stackForLookups / 4);
    Pixel onStack[2 * stackPiece];
    std::int32_t piece = std::min(count, pixelsPerCall(rule));
    const std::unique_ptr<Pixel[]> onHeap(
        piece > stackPiece ? new (std::nothrow) Pixel[2 * static_cast<std::size_t>(piece)]
                           : nullptr);
    if (!onHeap) piece = std::min(piece, stackPiece);
    Pixel* in = onHeap ? onHeap.get() : onStack;
    Pixel* out = in + piece;
    const bool wide = pixelBytes == 6;
    for (std::int32_t done = 0; done < count; done += piece) {
        const std::int32_t n = std::min(piece, count - done);
        unsigned char* at =
            bytes + static_cast<std::size_t>(pixelBytes) * static_cast<std::size_t>(done);
        const auto pixels = static_cast<std::size_t>(n);
        if (pixelBytes == 3) {
            // A row of Pixels is 3 * n samples in a row, as its bytes are:
            // loops the compiler makes vector ones.
            std::uint32_t* samples = &in->red;
            for (std::size_t i = 0; i < 3 * pixels; ++i) samples[i] = at[i];
            recolorPixels(rule, in, out, n);
            const std::uint32_t* results = &out->red;
            for (std::size_t i = 0; i < 3 * pixels; ++i) {
                at[i] = static_cast<unsigned char>(results[i]);
            }
            continue;
        }
        // Alpha, after red, green and blue, is kept.
        const auto stride = static_cast<std::size_t>(pixelBytes);
        for (std::size_t k = 0; k < pixels; ++k) {
            in[k] = wide ? pixelOfWideBytes(at + 6 * k) : pixelOfBytes(at + stride * k);
        }
        recolorPixels(rule, in, out, n);
        for (std::size_t k = 0; k < pixels; ++k) {
            wide ? writeWidePixelBytes(out[k], at + 6 * k)
                 : writePixelBytes(out[k], at + stride * k);
        }
    }
}

namespace {

// Without AVX2 as with it, hard rules of many pairs under a limit that
// the image's cells pay for take rows of three bytes, and of six, in them;
// under any limit, those that the steps find too many pairs reach.
bool cellsTakeBytes(const MatchRule& rule, int pixelBytes, bool anyLimit = false) {
    const auto fits = [pixelBytes](Pixel p) {
        return std::max({p.red, p.green, p.blue}) <= (pixelBytes == 6 ? 0xFFFFu : 0xFFu);
    };
    return (pixelBytes == 3 || pixelBytes == 6) && rule.soft.width <= 0 && !rule.exact() &&
           (anyLimit ? cellsHoldBytes(rule, pixelBytes) : cellsServeBytes(rule, pixelBytes)) &&
           std::all_of(rule.newColors, rule.newColors + rule.pairCount, fits) &&
           fits(rule.unmatched.color);
}

// The image's cells, and what they leave once they no longer pay the way
// rows of Pixels go.
void recolorInCells(const MatchRule& rule, unsigned char* bytes, std::int32_t count,
                    int pixelBytes) {
    const std::int32_t done = withinCellsBytes(rule, bytes, count, pixelBytes);
    if (done < count) {
        recolorAsPixels(
            rule, bytes + static_cast<std::size_t>(pixelBytes) * static_cast<std::size_t>(done),
            count - done, pixelBytes);
    }
}

}  // namespace

void recolorLeftBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t count,
                      int pixelBytes) {
    if (cellsTakeBytes(rule, pixelBytes, true)) {
        recolorInCells(rule, bytes, count, pixelBytes);
    } else {
        recolorAsPixels(rule, bytes, count, pixelBytes);
    }
}

namespace {

// The steps of 16 bytes, then the last pixels one by one, or the image's
// cells or else the Pixels' ways for the rest of a call too busy for the
// steps: what a processor without AVX2 recolours rows of bytes by.
void recolorInSteps(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels,
                    int pixelBytes) {
    std::int32_t column = recolorBytesInSteps(rule, bytes, pixels, pixelBytes,
                                              cellsTakeBytes(rule, pixelBytes, true));
    const auto at = [&] {
        return bytes + static_cast<std::size_t>(pixelBytes) * static_cast<std::size_t>(column);
    };
    if (pixelBytes == 6 || pixels - column >= stepsPixels) {
        recolorLeftBytes(rule, at(), pixels - column, pixelBytes);
        return;
    }
    for (; column < pixels; ++column) recolorPixelBytes(rule, at());
}

// Without AVX2, many exact colours of red, green and blue beyond the
// steps' go through the image's exact filter, pixel by pixel.
bool filtersBytesWithoutAvx2(const MatchRule& rule, int pixelBytes) {
    return pixelBytes == 3 && rule.exact() && rule.exactLookup != nullptr &&
           rule.pairCount > stepsExactPairs &&
           std::all_of(rule.newColors, rule.newColors + rule.pairCount, fitsByte) &&
           fitsByte(rule.unmatched.color);
}

bool recolorsBytesWithoutAvx2(const MatchRule& rule, int pixelBytes) {
    return cellsTakeBytes(rule, pixelBytes) || stepsServeBytes(rule, pixelBytes) ||
           filtersBytesWithoutAvx2(rule, pixelBytes);
}

void recolorBytesWithoutAvx2(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels,
                             int pixelBytes) {
    if (cellsTakeBytes(rule, pixelBytes)) {
        recolorInCells(rule, bytes, pixels, pixelBytes);
    } else if (filtersBytesWithoutAvx2(rule, pixelBytes)) {
        exactFilteredBytes(rule, bytes, pixels);
    } else {
        recolorInSteps(rule, bytes, pixels, pixelBytes);
    }
}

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
void countPixelWords(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                     const unsigned char* in, int inPixelBytes, unsigned char* out,
                     int outPixelBytes, std::int32_t from, std::int32_t to,
                     StepCounts counts = {}) {
    for (std::int32_t column = from; column < to; ++column) {
        const unsigned char* p =
            in + static_cast<std::size_t>(inPixelBytes) * static_cast<std::size_t>(column);
        const Pixel pixel = pixelOfBytes(p);
        std::int32_t pair = -1;
        if (counts.taken == nullptr) {
            pair = firstWithin(rule, pixel);
        } else {
            for (std::int32_t i = 0; i < rule.pairCount; ++i) {
                const std::int64_t distance = squaredDistance(pixel, rule.oldColors[i]);
                if (distance < counts.least[i]) {
                    counts.least[i] = static_cast<std::uint32_t>(distance);
                    counts.nearest[i] = pixel;
                }
                if (pair < 0 && distance <= rule.squaredLimit) pair = i;
            }
            ++counts.taken[pair >= 0 ? pair : rule.pairCount];
        }
        const std::uint32_t alpha = inPixelBytes == 4 ? p[3] : maxval;
        const std::uint32_t word =
            keyedWord(words, wordOf(p[0], p[1], p[2], alpha),
                      pair >= 0 ? static_cast<std::size_t>(pair) : maxColorPairs);
        for (std::size_t k = 0; k < static_cast<std::size_t>(outPixelBytes); ++k) {
            out[static_cast<std::size_t>(outPixelBytes) * static_cast<std::size_t>(column) + k] =
                static_cast<unsigned char>(word >> 8 * k);
        }
    }
}

}  // namespace

std::int32_t pixelsPerBytesCall(const MatchRule& rule) {
    return rule.pairCount > fewPairs && !rule.exact() ? joinedBytePixels : 1;
}

#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>

#include <cmath>

#include "bytes_avx2.h"
#include "match_avx2.h"

namespace {

// Limits from this one on are left to the rows of Pixels: a cap of 147 is
// the largest whose three squares sum within 16 bits.
constexpr std::int64_t bytesLimitCeiling = 147 * 147;
static_assert(3 * 147 * 147 <= 0xFFFF && 3 * 148 * 148 > 0xFFFF);

// Writes over width pixels of bytes; returns the pixels done, a multiple
// of stepPixels. Each gap is capped at one more than the limit's root,
// which is out of reach on its own, so that three capped squares sum
// within 16 bits.
template <std::int32_t pairCount>
KAVREL_TARGET_AVX2 std::int32_t recolorByteSteps(const MatchRule& rule, unsigned char* bytes,
                                                 std::int32_t width) {
    __m256i olds[pairCount][3];
    StepColor news[pairCount];
    for (std::int32_t i = 0; i < pairCount; ++i) {
        for (int c = 0; c < 3; ++c) {
            olds[i][c] = _mm256_set1_epi16(static_cast<std::int16_t>((&rule.oldColors[i].red)[c]));
        }
        news[i] = stepColorOf(rule.newColors[i]);
    }
    const auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(rule.squaredLimit)));
    const __m256i cap = _mm256_set1_epi16(static_cast<std::int16_t>(root + 1));
    const __m256i limit = _mm256_set1_epi16(static_cast<std::int16_t>(rule.squaredLimit));
    const bool paint = rule.unmatched.paint;
    const StepColor painted = stepColorOf(rule.unmatched.color);
    std::int32_t column = 0;
    for (; column + stepPixels <= width; column += stepPixels, bytes += stepBytes) {
        auto* at = reinterpret_cast<__m128i*>(bytes);
        const __m128i v[3] = {_mm_loadu_si128(at), _mm_loadu_si128(at + 1),
                              _mm_loadu_si128(at + 2)};
        __m256i samples[3];
        for (int c = 0; c < 3; ++c) {
            const auto& gather = byteShuffles.gather[c];
            samples[c] = _mm256_cvtepu8_epi16(
                _mm_or_si128(_mm_or_si128(shuffleBy(v[0], gather[0]), shuffleBy(v[1], gather[1])),
                             shuffleBy(v[2], gather[2])));
        }
        __m256i within[pairCount];
        __m256i any = _mm256_setzero_si256();
        for (std::int32_t i = 0; i < pairCount; ++i) {
            __m256i sum = _mm256_setzero_si256();
            for (int c = 0; c < 3; ++c) {
                __m256i gap = _mm256_abs_epi16(_mm256_sub_epi16(samples[c], olds[i][c]));
                gap = _mm256_min_epu16(gap, cap);
                sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(gap, gap));
            }
            within[i] = _mm256_cmpeq_epi16(_mm256_min_epu16(sum, limit), sum);
            any = _mm256_or_si256(any, within[i]);
        }
        if (_mm256_testz_si256(any, any)) {
            if (paint) {
                for (int k = 0; k < 3; ++k) _mm_storeu_si128(at + k, painted.v[k]);
            }
            continue;
        }
        __m128i now[3];
        for (int k = 0; k < 3; ++k) now[k] = paint ? painted.v[k] : v[k];
        // The last pair first, so that each earlier one overwrites it.
        for (std::int32_t i = pairCount - 1; i >= 0; --i) {
            const __m128i taken = _mm_packs_epi16(_mm256_castsi256_si128(within[i]),
                                                  _mm256_extracti128_si256(within[i], 1));
            for (int k = 0; k < 3; ++k) {
                now[k] =
                    _mm_blendv_epi8(now[k], news[i].v[k], shuffleBy(taken, byteShuffles.spread[k]));
            }
        }
        for (int k = 0; k < 3; ++k) _mm_storeu_si128(at + k, now[k]);
    }
    return column;
}

// Exact colours over rows of bytes, 32 pixels a step in byte lanes: a
// pixel is a pair's where all three of its bytes are its old colour's, and
// most steps of a photograph hold none, so are only split and compared.
// Returns the pixels done, a multiple of 32.
template <std::int32_t pairCount>
KAVREL_TARGET_AVX2 std::int32_t recolorExactByteSteps(const MatchRule& rule, unsigned char* bytes,
                                                      std::int32_t width) {
    __m256i olds[pairCount][3], news[pairCount][3], painted[3];
    for (std::int32_t i = 0; i < pairCount; ++i) {
        channelsOfColor(rule.oldColors[i], olds[i]);
        channelsOfColor(rule.newColors[i], news[i]);
    }
    channelsOfColor(rule.unmatched.color, painted);
    const bool paint = rule.unmatched.paint;
    const StepColor paintedStep = stepColorOf(rule.unmatched.color);
    constexpr std::int32_t pixels = 2 * stepPixels;
    std::int32_t column = 0;
    for (; column + pixels <= width; column += pixels, bytes += 2 * stepBytes) {
        __m256i x[3];
        splitHalves(bytes, x);
        __m256i same[pairCount];
        __m256i any = _mm256_setzero_si256();
        for (std::int32_t i = 0; i < pairCount; ++i) {
            same[i] = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x[0], olds[i][0]),
                                                        _mm256_cmpeq_epi8(x[1], olds[i][1])),
                                       _mm256_cmpeq_epi8(x[2], olds[i][2]));
            any = _mm256_or_si256(any, same[i]);
        }
        if (_mm256_testz_si256(any, any)) {
            if (paint) {
                for (int k = 0; k < 6; ++k) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes) + k, paintedStep.v[k % 3]);
                }
            }
            continue;
        }
        __m256i now[3];
        for (int c = 0; c < 3; ++c) now[c] = paint ? painted[c] : x[c];
        // The last pair first, so that each earlier one overwrites it.
        for (std::int32_t i = pairCount - 1; i >= 0; --i) {
            for (int c = 0; c < 3; ++c) now[c] = _mm256_blendv_epi8(now[c], news[i][c], same[i]);
        }
        joinHalves(now, bytes);
    }
    return column;
}

// The lanes set in a mask of eight.
KAVREL_TARGET_AVX2 inline unsigned laneCount(__m256i mask) {
    return static_cast<unsigned>(
        std::popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(mask)))));
}

// Pixels of outBytes out (four: red, green, blue and alpha; three: alpha
// dropped) from pixels of inBytes (alpha after them, or opaque at maxval
// for 3): eight a step, one to a 32-bit lane, where the squared distance
// of 8-bit samples fits; each becomes what it is unmatched, masked and
// completed by its pair's words (see KeyWords), and is counted where
// counts are asked for. In place where in is out. Returns the pixels done,
// a multiple of eight.
template <std::int32_t pairCount, int inBytes, int outBytes = 4, bool counted = false>
KAVREL_TARGET_AVX2 std::int32_t keyedWordSteps(const MatchRule& rule, const KeyWords& words,
                                               std::uint32_t maxval, const unsigned char* in,
                                               unsigned char* out, std::int32_t width,
                                               StepCounts counts = {}) {
    const __m256i redBlue = _mm256_set1_epi32(0x00FF00FF), byte = _mm256_set1_epi32(0xFF);
    const __m256i alphaOnly = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(maxval << 24));
    Packed olds[pairCount];
    // The pairs' words, then no pair's.
    __m256i kept[pairCount + 1], set[pairCount + 1];
    for (std::int32_t i = 0; i <= pairCount; ++i) {
        const std::size_t code = i < pairCount ? static_cast<std::size_t>(i) : maxColorPairs;
        kept[i] = _mm256_set1_epi32(static_cast<int>(words.kept[code]));
        set[i] = _mm256_set1_epi32(static_cast<int>(words.set[code]));
        if (i == pairCount) break;
        const Pixel o = rule.oldColors[i];
        olds[i] = {_mm256_set1_epi32(static_cast<int>(o.red | o.blue << 16)),
                   _mm256_set1_epi32(static_cast<int>(o.green))};
    }
    const __m256i limitPlusOne = _mm256_set1_epi32(belowLimit(rule.squaredLimit));
    const bool paint = words.paint;
    const __m256i painted = _mm256_set1_epi32(static_cast<int>(words.painted));
    // Unmatched pixels written over themselves as they are need no store.
    const bool keptAsRead = in == out && !paint && words.kept[maxColorPairs] == 0xFFFFFFFFu &&
                            words.set[maxColorPairs] == 0;
    // Each pair's least distance met in each lane, and the colour there.
    __m256i least[pairCount], nearest[pairCount];
    for (std::int32_t i = 0; i < pairCount; ++i) {
        least[i] = _mm256_set1_epi32(-1);
        nearest[i] = _mm256_setzero_si256();
    }
    std::uint64_t taken[pairCount + 1] = {};
    // A step of three bytes a pixel loads 32 of them, 8 more than its 24:
    // the last must leave 3 pixels.
    constexpr std::int32_t leave = inBytes == 3 ? 3 : 0;
    std::int32_t column = 0;
    for (; column + lanes + leave <= width; column += lanes) {
        const unsigned char* at = in + inBytes * static_cast<std::size_t>(column);
        const __m256i v = inBytes == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
                                       : _mm256_or_si256(wordsOfThreeBytes(at), opaque);
        // Red and blue in the 16-bit halves of each lane, green alone.
        const Packed pixels{_mm256_and_si256(v, redBlue),
                            _mm256_and_si256(_mm256_srli_epi32(v, 8), byte)};
        __m256i within[pairCount];
        __m256i any = _mm256_setzero_si256();
        for (std::int32_t i = 0; i < pairCount; ++i) {
            const __m256i distance = squaredDistances(pixels, olds[i]);
            within[i] = _mm256_cmpgt_epi32(limitPlusOne, distance);
            if (counted) {
                // Each pixel is its first pair's; the colour of a new least
                // is kept, a tie keeps the earlier.
                taken[i] += laneCount(_mm256_andnot_si256(any, within[i]));
                const __m256i lower = _mm256_min_epu32(least[i], distance);
                const __m256i same = _mm256_cmpeq_epi32(lower, least[i]);
                nearest[i] = _mm256_blendv_epi8(v, nearest[i], same);
                least[i] = lower;
            }
            any = _mm256_or_si256(any, within[i]);
        }
        if (counted) taken[pairCount] += lanes - laneCount(any);
        const bool none = _mm256_testz_si256(any, any);
        if (none && keptAsRead) continue;
        const __m256i unmatched =
            paint ? _mm256_or_si256(painted, _mm256_and_si256(v, alphaOnly)) : v;
        __m256i now = _mm256_or_si256(_mm256_and_si256(unmatched, kept[pairCount]), set[pairCount]);
        // The last pair first, so that each earlier one overwrites it.
        for (std::int32_t i = pairCount - 1; i >= 0 && !none; --i) {
            const __m256i word = _mm256_or_si256(_mm256_and_si256(unmatched, kept[i]), set[i]);
            now = _mm256_blendv_epi8(now, word, within[i]);
        }
        unsigned char* to = out + outBytes * static_cast<std::size_t>(column);
        if (outBytes == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), now);
        } else {
            storeThreeBytes(now, to);
        }
    }
    if (counted) {
        for (std::int32_t i = 0; i <= pairCount; ++i) counts.taken[i] += taken[i];
        for (std::int32_t i = 0; i < pairCount && column > 0; ++i) {
            alignas(32) std::uint32_t lows[lanes], colors[lanes];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lows), least[i]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(colors), nearest[i]);
            for (int lane = 0; lane < lanes; ++lane) {
                if (lows[lane] < counts.least[i]) {
                    counts.least[i] = lows[lane];
                    counts.nearest[i] = Pixel{colors[lane] & 0xFF, colors[lane] >> 8 & 0xFF,
                                              colors[lane] >> 16 & 0xFF};
                }
            }
        }
    }
    return column;
}

}  // namespace

static_assert(cellsLimitFloor < stepsLimitCeiling,
              "the near way meets every limit from which the cells pay on their own");

// With AVX2, rows with alpha of more hard pairs than its own steps take go
// in the 16-byte steps, a fifth faster than as rows of Pixels.
bool goesInSteps(const MatchRule& rule, int pixelBytes) {
    return pixelBytes == 4 && rule.soft.width <= 0 && rule.pairCount > fewPairs;
}

// Many pairs within a limit whose capped gaps fit signed bytes go the near
// way, which leaves what the image's cells do better to them; soft ones
// only up to scannedPairs, past which the image keeps cells: there a soft
// rule's busy stretches are better found in the cells and blended apart
// (256 pairs within closeness 5, soft 10: 1.34 times as long the near
// way; 32 pairs, 0.88).
bool goesNear(const MatchRule& rule) {
    return rule.pairCount > fewPairs && !rule.exact() && rule.squaredLimit < stepsLimitCeiling &&
           (rule.soft.width <= 0 || rule.pairCount <= scannedPairs);
}

bool recolorsBytes(const MatchRule& rule, int pixelBytes) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2) {
        return recolorsBytesWithoutAvx2(rule, pixelBytes);
    }
    // With alpha, only a few hard pairs are left past this.
    if (goesInSteps(rule, pixelBytes)) return stepsServeBytes(rule, pixelBytes);
    if (rule.pairCount < 1) return false;
    if (rule.soft.width > 0) {
        // A few soft pairs of 8-bit samples, with alpha or without; many
        // without, the near way.
        if (pixelBytes == 6 ||
            (rule.pairCount > fewPairs && !(pixelBytes == 3 && goesNear(rule)))) {
            return false;
        }
    } else if (pixelBytes == 6) {
        return cellsTakeBytes(rule, 6);
    } else if (pixelBytes == 3) {
        // Many exact colours are looked up in the image's filter and table.
        const bool few = rule.pairCount <= fewPairs && rule.squaredLimit < bytesLimitCeiling;
        const bool near = goesNear(rule);
        const bool cells = !rule.exact() && cellsServeBytes(rule, 3);
        if (!few && !near && !cells && !(rule.exact() && rule.exactLookup != nullptr)) return false;
    }
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        if (!fitsByte(rule.oldColors[i]) || !fitsByte(rule.newColors[i])) return false;
    }
    return fitsByte(rule.unmatched.color);
}

bool keysBytesAsRead(const MatchRule& rule) {
    return kavrel::simdLevel() >= kavrel::SimdLevel::avx2 && rule.pairCount <= fewPairs &&
           recolorsBytes(rule, 4);
}

void recolorBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                  std::int32_t rows, int pixelBytes) {
    using Steps = std::int32_t (*)(const MatchRule&, unsigned char*, std::int32_t);
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2) {
        recolorBytesWithoutAvx2(rule, bytes, width * rows, pixelBytes);
        return;
    }
    if (goesInSteps(rule, pixelBytes)) {
        recolorInSteps(rule, bytes, width * rows, pixelBytes);
        return;
    }
    if (rule.soft.width > 0 && rule.pairCount > fewPairs && pixelBytes == 3) {
        recolorNearBytes(rule, bytes, width, rows);
        return;
    }
    if (rule.soft.width > 0) {
        width *= rows;
        std::int32_t column = recolorSoftBytes(rule, bytes, width, pixelBytes);
        for (; column < width; ++column) {
            recolorPixelBytes(rule, bytes + static_cast<std::size_t>(pixelBytes) *
                                                static_cast<std::size_t>(column));
        }
        return;
    }
    if (pixelBytes == 4) {
        // Alpha kept: the words of a keying of none.
        static const Keying noKeying;
        KeyWords words;
        makeKeyWords(rule, noKeying, words);
        recolorKeyedBytes(rule, words, 0, bytes, 4, bytes, width * rows);
        return;
    }
    if (pixelBytes == 3 && goesNear(rule)) {
        recolorNearBytes(rule, bytes, width, rows);
        return;
    }
    if (pixelBytes == 6 || (rule.pairCount > fewPairs && !rule.exact())) {
        recolorInCells(rule, bytes, width * rows, pixelBytes);
        return;
    }
    // Pixel by pixel, the rows are one.
    width *= rows;
    if (rule.pairCount > fewPairs) {
        exactFilteredBytes(rule, bytes, width);
        return;
    }
    constexpr Steps steps[] = {nullptr, recolorByteSteps<1>, recolorByteSteps<2>,
                               recolorByteSteps<3>, recolorByteSteps<4>};
    constexpr Steps exactSteps[] = {nullptr, recolorExactByteSteps<1>, recolorExactByteSteps<2>,
                                    recolorExactByteSteps<3>, recolorExactByteSteps<4>};
    static_assert(std::size(steps) == fewPairs + 1 && std::size(exactSteps) == fewPairs + 1,
                  "steps for each count of a few pairs");
    // Exact colours 32 pixels a step, then the rest 16.
    std::int32_t column = rule.exact() ? exactSteps[rule.pairCount](rule, bytes, width) : 0;
    column +=
        steps[rule.pairCount](rule, bytes + 3 * static_cast<std::size_t>(column), width - column);
    for (; column < width; ++column)
        recolorPixelBytes(rule, bytes + 3 * static_cast<std::size_t>(column));
}

void recolorKeyedBytes(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                       const unsigned char* in, int inPixelBytes, unsigned char* out,
                       std::int32_t pixels) {
    using Steps = std::int32_t (*)(const MatchRule&, const KeyWords&, std::uint32_t,
                                   const unsigned char*, unsigned char*, std::int32_t, StepCounts);
    constexpr Steps steps[2][fewPairs + 1] = {{nullptr, keyedWordSteps<1, 3>, keyedWordSteps<2, 3>,
                                               keyedWordSteps<3, 3>, keyedWordSteps<4, 3>},
                                              {nullptr, keyedWordSteps<1, 4>, keyedWordSteps<2, 4>,
                                               keyedWordSteps<3, 4>, keyedWordSteps<4, 4>}};
    static_assert(fewPairs == 4, "steps for each count of a few pairs");
    std::int32_t column =
        steps[inPixelBytes == 4][rule.pairCount](rule, words, maxval, in, out, pixels, {});
    countPixelWords(rule, words, maxval, in, inPixelBytes, out, 4, column, pixels);
}

void recolorCountedBytes(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                         const unsigned char* in, int inPixelBytes, unsigned char* out,
                         int outPixelBytes, std::int32_t pixels, std::uint64_t* taken,
                         std::uint32_t* least, Pixel* nearest) {
    using Steps = std::int32_t (*)(const MatchRule&, const KeyWords&, std::uint32_t,
                                   const unsigned char*, unsigned char*, std::int32_t, StepCounts);
    // By the bytes a pixel in and out: 3 to 3, 4 to 4 and 3 to 4 (keyed).
    constexpr Steps steps[3][fewPairs + 1] = {
        {nullptr, keyedWordSteps<1, 3, 3, true>, keyedWordSteps<2, 3, 3, true>,
         keyedWordSteps<3, 3, 3, true>, keyedWordSteps<4, 3, 3, true>},
        {nullptr, keyedWordSteps<1, 4, 4, true>, keyedWordSteps<2, 4, 4, true>,
         keyedWordSteps<3, 4, 4, true>, keyedWordSteps<4, 4, 4, true>},
        {nullptr, keyedWordSteps<1, 3, 4, true>, keyedWordSteps<2, 3, 4, true>,
         keyedWordSteps<3, 3, 4, true>, keyedWordSteps<4, 3, 4, true>}};
    static_assert(fewPairs == 4, "steps for each count of a few pairs");
    const StepCounts counts{taken, least, nearest};
    const int form = inPixelBytes == outPixelBytes ? inPixelBytes - 3 : 2;
    const std::int32_t column =
        steps[form][rule.pairCount](rule, words, maxval, in, out, pixels, counts);
    countPixelWords(rule, words, maxval, in, inPixelBytes, out, outPixelBytes, column, pixels,
                    counts);
}

#else

bool recolorsBytes(const MatchRule& rule, int pixelBytes) {
    return recolorsBytesWithoutAvx2(rule, pixelBytes);
}
bool keysBytesAsRead(const MatchRule&) { return false; }
void recolorBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                  std::int32_t rows, int pixelBytes) {
    recolorBytesWithoutAvx2(rule, bytes, width * rows, pixelBytes);
}
void recolorKeyedBytes(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                       const unsigned char* in, int inPixelBytes, unsigned char* out,
                       std::int32_t pixels) {
    countPixelWords(rule, words, maxval, in, inPixelBytes, out, 4, 0, pixels);
}
void recolorCountedBytes(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                         const unsigned char* in, int inPixelBytes, unsigned char* out,
                         int outPixelBytes, std::int32_t pixels, std::uint64_t* taken,
                         std::uint32_t* least, Pixel* nearest) {
    countPixelWords(rule, words, maxval, in, inPixelBytes, out, outPixelBytes, 0, pixels,
                    StepCounts{taken, least, nearest});
}

#endif
