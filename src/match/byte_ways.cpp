// The portable ways over rows of bytes (the image's cells, the 16-byte
// steps), what each leaves to the ways of rows of Pixels, and the choice
// among the ways of bytes in the table. Rows so never pass through Pixels
// where a way of bytes serves: their four bytes a sample cost more to fill
// and empty than a few pairs or a filter cost to match.

#include "byte_ways.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>

#include "keying.h"
#include "match_strategies.h"
#include "match_ways.h"
#include "recolor_bytes_steps.h"
#include "recolor_row.h"

void recolorPixelBytes(const MatchRule& rule, unsigned char* bytes) {
    const Pixel p = pixelOfBytes(bytes);
    const std::int32_t pair = firstWithin(rule, p);
    writePixelBytes(pair < 0              ? rule.unmatched.of(p)
                    : rule.soft.width > 0 ? softPixel(rule, p, pair)
                                          : rule.newColors[pair],
                    bytes);
}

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

// Without AVX2 as with it, hard rules of many pairs under a limit that
// the image's cells pay for take rows of three bytes, and of six, in them;
// under any limit, those that the steps find too many pairs reach.
bool cellsTakeBytes(const MatchRule& rule, int pixelBytes, bool anyLimit) {
    const auto fits = [pixelBytes](Pixel p) {
        return std::max({p.red, p.green, p.blue}) <= (pixelBytes == 6 ? 0xFFFFu : 0xFFu);
    };
    return (pixelBytes == 3 || pixelBytes == 6) && rule.soft.width <= 0 && !rule.exact() &&
           (anyLimit ? cellsHoldBytes(rule, pixelBytes) : cellsServeBytes(rule, pixelBytes)) &&
           std::all_of(rule.newColors, rule.newColors + rule.pairCount, fits) &&
           fits(rule.unmatched.color);
}

void recolorBytesInCells(const MatchRule& rule, unsigned char* bytes, std::int32_t count,
                         int pixelBytes) {
    const std::int32_t done = withinCellsBytes(rule, bytes, count, pixelBytes);
    if (done < count) {
        recolorAsPixels(
            rule, bytes + static_cast<std::size_t>(pixelBytes) * static_cast<std::size_t>(done),
            count - done, pixelBytes);
    }
}

void recolorLeftBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t count,
                      int pixelBytes) {
    if (cellsTakeBytes(rule, pixelBytes, true)) {
        recolorBytesInCells(rule, bytes, count, pixelBytes);
    } else {
        recolorAsPixels(rule, bytes, count, pixelBytes);
    }
}

void recolorBytesStepwise(const MatchRule& rule, unsigned char* bytes, std::int32_t pixels,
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

bool recolorsBytes(const MatchRule& rule, int pixelBytes) {
    return wayFor(rule, RowForm::bytes, pixelBytes) != nullptr;
}

void recolorBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width,
                  std::int32_t rows, int pixelBytes) {
    const MatchWay* way = wayFor(rule, RowForm::bytes, pixelBytes);
    if (way != nullptr) {
        runBytesWay(*way, rule, bytes, width, rows, pixelBytes);
    } else {
        recolorAsPixels(rule, bytes, width * rows, pixelBytes);
    }
}

bool keysBytesAsRead(const MatchRule& rule) {
    return wayFor(rule, RowForm::keyedAsRead, 4) != nullptr;
}

void countPixelWords(const MatchRule& rule, const KeyWords& words, std::uint32_t maxval,
                     const unsigned char* in, int inPixelBytes, unsigned char* out,
                     int outPixelBytes, std::int32_t from, std::int32_t to, StepCounts counts) {
    for (std::int32_t column = from; column < to; ++column) {
        const unsigned char* p =
            in + static_cast<std::size_t>(inPixelBytes) * static_cast<std::size_t>(column);
        const Pixel pixel = pixelOfBytes(p);
        std::int32_t pair = -1;
        if (counts.taken == nullptr) {
            pair = firstWithin(rule, pixel);
        } else {
            for (std::int32_t i = 0; i < rule.pairCount; ++i) {
                const std::int64_t distance = rule.distance(pixel, rule.oldColors[i]);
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

std::int32_t pixelsPerBytesCall(const MatchRule& rule) {
    return rule.pairCount > fewPairs && !rule.exact() ? joinedBytePixels : 1;
}

#if !KAVREL_HAS_AVX2_PATHS

// Without the AVX2 paths, keyed and counted rows of bytes are done pixel
// by pixel.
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
