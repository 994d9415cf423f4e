// applyFoundBytes' steps for a hard rule in portable 16-byte vectors, for
// processors without AVX2: sixteen pixels a step made words (three bytes
// a pixel are split by channel and joined again with alpha), masked and
// completed by their pairs' words, and stored as the output's pixels.

#include <bit>
#include <cstdint>
#include <cstring>

#include "keying.h"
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
