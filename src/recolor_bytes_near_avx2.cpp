// Many pairs within a small tolerance, over rows of 8-bit red, green and
// blue bytes, with AVX2: stretches of 64 pixels are measured against only
// the pairs that can reach the stretch's box, 32 pixels a step in byte
// lanes, each gap capped at one more than the limit's root (out of reach on
// its own) and squared by a byte shuffle, the sums saturating. A pixel's
// first pair is found as its place in the list of reaching pairs, whose new
// colours byte shuffles look up.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "kavrel/simd_level.h"

#if KAVREL_HAS_AVX2_PATHS
#include "bytes_avx2.h"
#include "match_avx2.h"
#include "match_strategies.h"

namespace {

// Stretches of 64 pixels, two steps of 32, are measured against only the
// pairs that can reach the stretch's box, up to 64 of them: a pixel's
// first is found as its place in that list, whose colours byte shuffles
// look up in four tables of 16.
constexpr std::int32_t nearStretch = 64;
constexpr std::int32_t nearStep = 32;
constexpr std::int32_t mostNear = 64;

// A step's 32 pixels split by channel: one byte a lane, the pixels in order.
struct NearStep {
    __m256i channel[3];
    __m128i v[6];  // the row's 96 bytes
};

KAVREL_TARGET_AVX2 inline NearStep loadNearStep(const unsigned char* bytes) {
    NearStep step;
    const auto* at = reinterpret_cast<const __m128i*>(bytes);
    for (int k = 0; k < 6; ++k) step.v[k] = _mm_loadu_si128(at + k);
    __m128i half[2][3];
    for (int h = 0; h < 2; ++h) {
        for (int c = 0; c < 3; ++c) {
            const auto& gather = byteShuffles.gather[c];
            half[h][c] = _mm_or_si128(_mm_or_si128(shuffleBy(step.v[3 * h], gather[0]),
                                                   shuffleBy(step.v[3 * h + 1], gather[1])),
                                      shuffleBy(step.v[3 * h + 2], gather[2]));
        }
    }
    for (int c = 0; c < 3; ++c) step.channel[c] = _mm256_set_m128i(half[1][c], half[0][c]);
    return step;
}

// The least and greatest byte of 32 lanes.
KAVREL_TARGET_AVX2 inline std::uint32_t leastByte(__m256i v) {
    __m128i x = _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_min_epu8(x, _mm_srli_si128(x, 8));
    // The least of eight bytes, as 16-bit lanes' least.
    x = _mm_minpos_epu16(_mm_cvtepu8_epi16(x));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x) & 0xFFFF);
}

KAVREL_TARGET_AVX2 inline std::uint32_t greatestByte(__m256i v) {
    return 255 - leastByte(_mm256_xor_si256(v, _mm256_set1_epi8(-1)));
}

// The pairs' samples by axis, one byte each, as the boxes' test takes them
// 32 at a time; and the list of those that reach a box.
struct NearPairs {
    alignas(32) unsigned char samples[3][maxColorPairs + nearStep];
    std::int32_t reaching[maxColorPairs + lanes];  // read eight at a time
    std::uint32_t newColors[maxColorPairs];        // red, green and blue in bytes 0 to 2
};

static_assert(sizeof(NearPairs) <= stackForLookups);

// The squares of 0 to 15, a byte each, in both halves: what a byte shuffle
// squares capped gaps by.
struct ByteSquares {
    alignas(32) unsigned char of[32];
};

constexpr ByteSquares makeByteSquares() {
    ByteSquares squares{};
    for (int k = 0; k < 32; ++k) squares.of[k] = static_cast<unsigned char>((k % 16) * (k % 16));
    return squares;
}

inline constexpr ByteSquares byteSquares = makeByteSquares();
static_assert(nearLimitCeiling <= 15 * 15, "every capped gap is one the table squares");

// The scalar way, for the last pixels of a row: each pixel against the
// reaching pairs in order.
void resolveAmong(const MatchRule& rule, const std::int32_t* reaching, std::int32_t count,
                  unsigned char* bytes, std::int32_t width) {
    for (std::int32_t column = 0; column < width; ++column, bytes += 3) {
        const Pixel p = pixelOfBytes(bytes);
        Pixel now = rule.unmatched.of(p);
        for (std::int32_t r = 0; r < count; ++r) {
            if (squaredDistance(p, rule.oldColors[reaching[r]]) <= rule.limit) {
                now = rule.newColors[reaching[r]];
                break;
            }
        }
        writePixelBytes(now, bytes);
    }
}

// Pixels that many pairs reach, as in noise, go the way rows of Pixels go:
// widened a piece at a time, matched in the image's cells (or as
// recolorPixels chooses, without them) and narrowed back.
void matchAsPixels(const MatchRule& rule, unsigned char* bytes, std::int32_t count) {
    constexpr std::int32_t piece = 1024;
    static_assert(2 * piece * sizeof(Pixel) <= stackForLookups / 4);
    Pixel in[piece], out[piece];
    for (std::int32_t done = 0; done < count; done += piece, bytes += 3 * piece) {
        const std::int32_t n = std::min(piece, count - done);
        for (std::int32_t k = 0; k < n; ++k) {
            in[k] = pixelOfBytes(bytes + 3 * k);
        }
        if (!pixelsShareCells(rule) || !withinCells(rule, in, out, n, true)) {
            recolorPixels(rule, in, out, n);
        }
        for (std::int32_t k = 0; k < n; ++k) {
            writePixelBytes(out[k], bytes + 3 * k);
        }
    }
}

// The pairs whose spheres meet the box low to high, in order, into
// pairs.reaching; returns their count. Gaps are capped and squared as the
// pixels' are.
KAVREL_TARGET_AVX2 std::int32_t reachingPairs(NearPairs& pairs, std::int32_t pairCount, Pixel low,
                                              Pixel high, __m256i cap, __m256i squares,
                                              __m256i limit) {
    __m256i lows[3], highs[3];
    for (int c = 0; c < 3; ++c) {
        lows[c] = _mm256_set1_epi8(static_cast<char>((&low.red)[c]));
        highs[c] = _mm256_set1_epi8(static_cast<char>((&high.red)[c]));
    }
    std::int32_t count = 0;
    for (std::int32_t start = 0; start < pairCount; start += nearStep) {
        __m256i sum = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c) {
            const __m256i o =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs.samples[c] + start));
            const __m256i gap =
                _mm256_max_epu8(_mm256_subs_epu8(lows[c], o), _mm256_subs_epu8(o, highs[c]));
            sum = _mm256_adds_epu8(sum, _mm256_shuffle_epi8(squares, _mm256_min_epu8(gap, cap)));
        }
        auto meets = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(sum, limit), sum)));
        if (pairCount - start < nearStep) meets &= (1u << (pairCount - start)) - 1;
        for (; meets != 0; meets &= meets - 1) {
            pairs.reaching[count++] = start + static_cast<std::int32_t>(_tzcnt_u32(meets));
        }
    }
    return count;
}

}  // namespace

KAVREL_TARGET_AVX2 void recolorNearBytes(const MatchRule& rule, unsigned char* row,
                                         std::int32_t width, std::int32_t rows) {
    NearPairs pairs;
    for (int c = 0; c < 3; ++c) {
        for (std::int32_t k = 0; k < rule.pairCount + nearStep; ++k) {
            pairs.samples[c][k] =
                static_cast<unsigned char>(k < rule.pairCount ? (&rule.oldColors[k].red)[c] : 0);
        }
    }
    std::fill(std::begin(pairs.reaching), std::end(pairs.reaching), 0);
    for (std::int32_t k = 0; k < maxColorPairs; ++k) {
        const Pixel n = k < rule.pairCount ? rule.newColors[k] : Pixel{};
        pairs.newColors[k] = n.red | n.green << 8 | n.blue << 16;
    }
    // A gathered colour's bytes regrouped by channel within each half,
    // then the halves' groups put together: red of eight pairs in the
    // first 64 bits, green in the next, blue in the third.
    const __m256i byChannel =
        _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1, 0, 4, 8, 12, 1, 5,
                         9, 13, 2, 6, 10, 14, -1, -1, -1, -1);
    const __m256i halvesTogether = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i pairMask = _mm256_set1_epi32(maxColorPairs - 1);
    const auto root = static_cast<int>(std::sqrt(static_cast<double>(rule.limit)));
    const __m256i cap = _mm256_set1_epi8(static_cast<char>(root + 1));
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(rule.limit));
    const __m256i squares = _mm256_load_si256(reinterpret_cast<const __m256i*>(byteSquares.of));
    const bool paint = rule.unmatched.paint;
    const StepColor painted = stepColorOf(rule.unmatched.color);
    // The new colours by place in a stretch's list, for byte shuffles:
    // places 0 to 15 in the first table, 16 to 31 in the next, and so on.
    // Places past a stretch's list are left as an earlier one wrote them,
    // and no lane takes them.
    alignas(32) unsigned char tables[3][mostNear / 16][32] = {};
    // Stretches never cross from one row into the next, whose colours
    // are another part of the image.
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    std::int32_t stretches = 0, busy = 0;
    for (std::int32_t line = 0; line < rows; ++line, row += rowBytes) {
        unsigned char* bytes = row;
        std::int32_t column = 0;
        // Stretches of two steps, and one of one step where a row's last 32 to
        // 63 pixels leave room for no more.
        while (column + nearStep <= width) {
            const int stepCount = column + nearStretch <= width ? 2 : 1;
            const std::int32_t stretch = stepCount * nearStep;
            NearStep steps[2];
            steps[0] = loadNearStep(bytes);
            steps[1] = stepCount == 2 ? loadNearStep(bytes + 3 * nearStep) : steps[0];
            Pixel low, high;
            std::uint32_t* lows = &low.red;
            std::uint32_t* highs = &high.red;
            for (int c = 0; c < 3; ++c) {
                lows[c] = leastByte(_mm256_min_epu8(steps[0].channel[c], steps[1].channel[c]));
                highs[c] = greatestByte(_mm256_max_epu8(steps[0].channel[c], steps[1].channel[c]));
            }
            const std::int32_t count =
                reachingPairs(pairs, rule.pairCount, low, high, cap, squares, limit);
            unsigned char* const start = bytes;
            column += stretch;
            bytes += 3 * stretch;
            ++stretches;
            if (count > mostNear) {
                // Where many stretches are that busy, the rest of the call
                // is left to the Pixels' ways.
                if (++busy > 2 + stretches / 8) {
                    matchAsPixels(rule, start, width - (column - stretch));
                    const auto after = static_cast<std::int32_t>(rows - line - 1);
                    if (after > 0) matchAsPixels(rule, row + rowBytes, after * width);
                    return;
                }
                matchAsPixels(rule, start, stretch);
                continue;
            }
            if (count == 0) {
                if (paint) {
                    for (int k = 0; k < 6 * stepCount; ++k) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(start) + k, painted.v[k % 3]);
                    }
                }
                continue;
            }
            const std::int32_t tableCount = (count + 15) / 16;
            // Eight places at a time; places past the count name some pair,
            // and no lane takes them.
            for (std::int32_t r = 0; r < count; r += lanes) {
                const __m256i which = _mm256_and_si256(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.reaching + r)),
                    pairMask);
                const __m256i colors = _mm256_permutevar8x32_epi32(
                    _mm256_shuffle_epi8(
                        _mm256_i32gather_epi32(reinterpret_cast<const int*>(pairs.newColors), which,
                                               4),
                        byChannel),
                    halvesTogether);
                alignas(32) std::uint64_t channels[4];
                _mm256_store_si256(reinterpret_cast<__m256i*>(channels), colors);
                for (int c = 0; c < 3; ++c) {
                    unsigned char* table = tables[c][r / 16] + r % 16;
                    std::memcpy(table, &channels[c], 8);
                    std::memcpy(table + 16, &channels[c], 8);
                }
            }
            // Each lane's place in the list of its first pair within reach,
            // from the last pair to the first; all ones for none. Both steps
            // at once, each pair's samples broadcast once.
            __m256i places[2] = {_mm256_set1_epi8(-1), _mm256_set1_epi8(-1)};
            for (std::int32_t r = count - 1; r >= 0; --r) {
                const Pixel o = rule.oldColors[pairs.reaching[r]];
                const __m256i olds[3] = {_mm256_set1_epi8(static_cast<char>(o.red)),
                                         _mm256_set1_epi8(static_cast<char>(o.green)),
                                         _mm256_set1_epi8(static_cast<char>(o.blue))};
                const __m256i here = _mm256_set1_epi8(static_cast<char>(r));
                for (int h = 0; h < 2; ++h) {
                    __m256i sum = _mm256_setzero_si256();
                    for (int c = 0; c < 3; ++c) {
                        const __m256i x = steps[h].channel[c];
                        const __m256i gap = _mm256_sub_epi8(_mm256_max_epu8(x, olds[c]),
                                                            _mm256_min_epu8(x, olds[c]));
                        sum = _mm256_adds_epu8(
                            sum, _mm256_shuffle_epi8(squares, _mm256_min_epu8(gap, cap)));
                    }
                    const __m256i within = _mm256_cmpeq_epi8(_mm256_min_epu8(sum, limit), sum);
                    places[h] = _mm256_blendv_epi8(places[h], here, within);
                }
            }
            for (int h = 0; h < stepCount; ++h) {
                const NearStep& step = steps[h];
                const __m256i place = places[h];
                const __m256i taken =  // places 0 to 31, not none
                    _mm256_cmpeq_epi8(_mm256_min_epu8(place, _mm256_set1_epi8(mostNear - 1)),
                                      place);
                unsigned char* at = start + 3 * nearStep * h;
                if (_mm256_testz_si256(taken, taken)) {
                    if (paint) {
                        for (int k = 0; k < 6; ++k) {
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(at) + k, painted.v[k % 3]);
                        }
                    }
                    continue;
                }
                __m256i news[3];
                // Bits 4 and 5 of the place, moved to the top, pick the table.
                const __m256i bit4 = _mm256_slli_epi16(place, 3),
                              bit5 = _mm256_slli_epi16(place, 2);
                for (int c = 0; c < 3; ++c) {
                    __m256i looked[mostNear / 16] = {};
                    for (std::int32_t t = 0; t < tableCount; ++t) {
                        looked[t] = _mm256_shuffle_epi8(
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(tables[c][t])),
                            place);
                    }
                    news[c] = looked[0];
                    if (tableCount > 1) news[c] = _mm256_blendv_epi8(news[c], looked[1], bit4);
                    if (tableCount > 2) {
                        const __m256i upper = tableCount > 3
                                                  ? _mm256_blendv_epi8(looked[2], looked[3], bit4)
                                                  : looked[2];
                        news[c] = _mm256_blendv_epi8(news[c], upper, bit5);
                    }
                }
                for (int half = 0; half < 2; ++half) {
                    __m128i channel[3];
                    for (int c = 0; c < 3; ++c) {
                        channel[c] = half == 0 ? _mm256_castsi256_si128(news[c])
                                               : _mm256_extracti128_si256(news[c], 1);
                    }
                    const __m128i took = half == 0 ? _mm256_castsi256_si128(taken)
                                                   : _mm256_extracti128_si256(taken, 1);
                    for (int k = 0; k < 3; ++k) {
                        __m128i joined = shuffleBy(channel[0], byteShuffles.join[0][k]);
                        joined =
                            _mm_or_si128(joined, shuffleBy(channel[1], byteShuffles.join[1][k]));
                        joined =
                            _mm_or_si128(joined, shuffleBy(channel[2], byteShuffles.join[2][k]));
                        const __m128i kept = paint ? painted.v[k] : step.v[3 * half + k];
                        _mm_storeu_si128(
                            reinterpret_cast<__m128i*>(at) + 3 * half + k,
                            _mm_blendv_epi8(kept, joined, shuffleBy(took, byteShuffles.spread[k])));
                    }
                }
            }
        }
        // The last pixels, against the pairs that reach their box.
        if (column < width) {
            Pixel low{255, 255, 255}, high{0, 0, 0};
            for (std::int32_t k = 0; k < width - column; ++k) {
                for (int c = 0; c < 3; ++c) {
                    (&low.red)[c] = std::min<std::uint32_t>((&low.red)[c], bytes[3 * k + c]);
                    (&high.red)[c] = std::max<std::uint32_t>((&high.red)[c], bytes[3 * k + c]);
                }
            }
            const std::int32_t count =
                reachingPairs(pairs, rule.pairCount, low, high, cap, squares, limit);
            if (count > mostNear) {
                matchAsPixels(rule, bytes, width - column);
            } else {
                resolveAmong(rule, pairs.reaching, count, bytes, width - column);
            }
        }
    }
}

#endif
