// applyFoundBytes' steps in portable 16-byte vectors, for processors
// without AVX2: for a hard rule, sixteen pixels a step made words (three
// bytes a pixel are split by channel and joined again with alpha), masked
// and completed by their pairs' words, and stored as the output's pixels;
// for a soft one, four pixels a step blended, alpha too, as the estimate
// of soft_estimate.h takes them.

#include <bit>
#include <cstdint>
#include <cstring>

#include "keying.h"
#include "soft_estimate.h"
#include "vectors.h"

namespace {

constexpr std::size_t stepPixels = 16;

// Sixteen pixels as four vectors of four words, red in the low byte.
struct StepWords {
    Words4 of[4];
};

StepWords wordsOfPixels(const unsigned char* bytes, int pixelBytes, Bytes16 alpha) {
    StepWords words;
    unsigned char joined[4 * stepPixels];
    const unsigned char* from = bytes;
    if (pixelBytes == 3) {
        joinChannels4(splitChannels(bytes), alpha, joined);
        from = joined;
    }
    std::memcpy(words.of, from, sizeof words.of);
    return words;
}

void storeWords(const StepWords& words, unsigned char* bytes, int pixelBytes) {
    if (pixelBytes == 4) {
        std::memcpy(bytes, words.of, sizeof words.of);
        return;
    }
    Bytes16 alpha;
    unsigned char joined[4 * stepPixels];
    std::memcpy(joined, words.of, sizeof joined);
    joinChannels(splitChannels4(joined, alpha), bytes);
}

}  // namespace

std::size_t keyBytesInSteps(const KeyWords& words, std::uint32_t maxval, const unsigned char* in,
                            int inPixelBytes, const unsigned char* found, unsigned char* out,
                            int outPixelBytes, std::size_t from, std::size_t count,
                            std::uint64_t* counts) {
    // A pixel's bytes are its word's, red lowest, only where a word's low
    // byte comes first.
    if constexpr (std::endian::native != std::endian::little) return from;
    const Bytes16 opaque = bytes16Of(static_cast<unsigned char>(maxval));
    const Words4 alphaOnly = Words4{} + 0xFF000000u;
    const Words4 painted = Words4{} + words.painted;
    const auto inStep = static_cast<std::size_t>(inPixelBytes);
    const auto outStep = static_cast<std::size_t>(outPixelBytes);
    std::size_t i = from;
    for (; i + stepPixels <= count; i += stepPixels) {
        // Each pixel's code: its pair, or maxColorPairs where finding
        // left (0, 1, 0).
        const Channels16 finding = splitChannels(found + 3 * i);
        const bool none = !anyLane(maskOf(finding.of[1] == Bytes16{}));
        const bool shared = none || (!anyLane(finding.of[1]) &&
                                     !anyLane(finding.of[0] ^ bytes16Of(finding.of[0][0])));
        StepWords kept{}, set{};
        if (shared) {
            const std::size_t code = none ? maxColorPairs : finding.of[0][0];
            if (counts != nullptr) counts[code] += stepPixels;
            // A step its code leaves as it is (colours no pair reaches,
            // unpainted, as most of a row can be) is copied as it stands.
            if (inPixelBytes == outPixelBytes && !words.paint && words.kept[code] == 0xFFFFFFFFu &&
                words.set[code] == 0) {
                if (out != in)
                    std::memmove(out + outStep * i, in + inStep * i, inStep * stepPixels);
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                kept.of[k] = Words4{} + words.kept[code];
                set.of[k] = Words4{} + words.set[code];
            }
        } else {
            for (std::size_t k = 0; k < stepPixels; ++k) {
                const std::size_t code =
                    finding.of[1][k] != 0 ? maxColorPairs : std::size_t{finding.of[0][k]};
                if (counts != nullptr) ++counts[code];
                kept.of[k / 4][k % 4] = words.kept[code];
                set.of[k / 4][k % 4] = words.set[code];
            }
        }
        const StepWords pixel = wordsOfPixels(in + inStep * i, inPixelBytes, opaque);
        StepWords word;
        for (int k = 0; k < 4; ++k) {
            const Words4 unmatched =
                words.paint ? painted | (pixel.of[k] & alphaOnly) : pixel.of[k];
            word.of[k] = (unmatched & kept.of[k]) | set.of[k];
        }
        storeWords(word, out + outStep * i, outPixelBytes);
    }
    return i;
}

namespace {

// Four pixels a step keyed softly as keyedPixel keys them: a pixel with a
// pair of a colour takes its soft blend (its move kept within the cube
// where the remainder is none), one with a pair of none keeps what it is
// unmatched; alpha fades from the pair's side (none: 0) to the unmatched
// side's (the remainder's none: 0), each estimated where the rule's blend
// is, and a step near a rounding boundary keyed pixel by pixel.
inline std::size_t softSteps(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                             const unsigned char* in, int inPixelBytes, const unsigned char* found,
                             unsigned char* out, int outPixelBytes, std::size_t from,
                             std::size_t count) {
    const EstimateConstants k = estimateConstants(rule);
    const Pixel painted = rule.unmatched.color;
    const Ints4 top = Ints4{} + static_cast<std::int32_t>(maxval);
    const auto step = static_cast<std::size_t>(inPixelBytes);
    const auto outStep = static_cast<std::size_t>(outPixelBytes);
    std::size_t i = from;
    for (; i + 4 <= count; i += 4) {
        // The step is read whole before it is written: out may be in.
        const unsigned char* x[4] = {in + step * i, in + step * (i + 1), in + step * (i + 2),
                                     in + step * (i + 3)};
        const unsigned char* f = found + 3 * i;
        Ints4 p[3], kept[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = Ints4{x[0][c], x[1][c], x[2][c], x[3][c]};
            kept[c] = rule.unmatched.paint ? Ints4{} + static_cast<std::int32_t>((&painted.red)[c])
                                           : p[c];
        }
        const Ints4 inAlpha = inPixelBytes == 4 ? Ints4{x[0][3], x[1][3], x[2][3], x[3][3]} : top;
        // A pixel no pair reaches has (0, 1, 0): -1.
        const Ints4 pair = Ints4{f[0], f[3], f[6], f[9]} | -Ints4{f[1], f[4], f[7], f[10]};
        const Ints4 taken = pair >= 0;
        const Ints4 unmatchedAlpha = keying.remainderNone ? Ints4{} : inAlpha;
        Ints4 color[3] = {kept[0], kept[1], kept[2]}, alpha = unmatchedAlpha, near{};
        if (anyLane(taken)) {
            const StepPairs pairs = pairsOf(rule, pair);
            const Floats4 weight = estimatedWeights(k, p, pairs.olds);
            Ints4 none{};
            if (keying.any) {
                const Ints4 index = pair & ~(pair >> 31);
                for (int lane = 0; lane < 4; ++lane) {
                    none[lane] = keying.pairNone[index[lane]] ? -1 : 0;
                }
                none &= taken;
            }
            const Ints4 colored = taken & ~none;
            for (int c = 0; c < 3; ++c) {
                const Ints4 moved = p[c] + pairs.news[c] - pairs.olds[c];
                const Ints4 now = keying.remainderNone
                                      ? leastOf(greatestOf(moved, Ints4{}), top)
                                      : estimatedBlend(k, weight, moved, kept[c], near);
                color[c] = selected(colored, now, kept[c]);
            }
            if (keying.any) {
                const Ints4 pairAlpha = selected(none, Ints4{}, inAlpha);
                alpha = selected(taken, estimatedBlend(k, weight, pairAlpha, unmatchedAlpha, near),
                                 unmatchedAlpha);
            }
        }
        const bool exact = anyLane(near & taken);
        for (int lane = 0; lane < 4; ++lane) {
            Keyed keyed{{static_cast<std::uint32_t>(color[0][lane]),
                         static_cast<std::uint32_t>(color[1][lane]),
                         static_cast<std::uint32_t>(color[2][lane])},
                        static_cast<std::uint16_t>(alpha[lane])};
            if (exact && pair[lane] >= 0) {
                keyed = keyedPixel(rule, keying, maxval,
                                   Pixel{static_cast<std::uint32_t>(p[0][lane]),
                                         static_cast<std::uint32_t>(p[1][lane]),
                                         static_cast<std::uint32_t>(p[2][lane])},
                                   static_cast<std::uint16_t>(inAlpha[lane]),
                                   static_cast<std::uint32_t>(pair[lane]));
            }
            unsigned char* at = out + outStep * (i + static_cast<std::size_t>(lane));
            at[0] = static_cast<unsigned char>(keyed.color.red);
            at[1] = static_cast<unsigned char>(keyed.color.green);
            at[2] = static_cast<unsigned char>(keyed.color.blue);
            if (outPixelBytes == 4) at[3] = static_cast<unsigned char>(keyed.alpha);
        }
    }
    return i;
}

// The same compiled for SSE4.1 too, whose 32-bit multiplies, least and
// greatest SSE2 lacks.
KAVREL_TARGET_SHUFFLES __attribute__((flatten)) std::size_t softStepsByShuffles(
    const MatchRule& rule, const Keying& keying, std::uint32_t maxval, const unsigned char* in,
    int inPixelBytes, const unsigned char* found, unsigned char* out, int outPixelBytes,
    std::size_t from, std::size_t count) {
    return softSteps(rule, keying, maxval, in, inPixelBytes, found, out, outPixelBytes, from,
                     count);
}

}  // namespace

std::size_t keySoftBytesInSteps(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                                const unsigned char* in, int inPixelBytes,
                                const unsigned char* found, unsigned char* out, int outPixelBytes,
                                std::size_t from, std::size_t count) {
    if (maxval > 255 || !estimatesBlends(rule)) return from;
    return kavrel::shufflePathsRun() ? softStepsByShuffles(rule, keying, maxval, in, inPixelBytes,
                                                           found, out, outPixelBytes, from, count)
                                     : softSteps(rule, keying, maxval, in, inPixelBytes, found, out,
                                                 outPixelBytes, from, count);
}

std::size_t stripAlphaInSteps(const unsigned char* in, unsigned char* rgb, std::size_t from,
                              std::size_t count) {
    std::size_t i = from;
    for (; i + stepPixels <= count; i += stepPixels) {
        Bytes16 alpha;
        joinChannels(splitChannels4(in + 4 * i, alpha), rgb + 3 * i);
    }
    return i;
}
