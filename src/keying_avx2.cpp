// Keying eight pixels a step, with AVX2, after finding. Rows of bytes: each
// pixel's bytes spread to a word, its pair's code from the finding's bytes,
// and the code's words of KeyWords applied; a step whose pixels share a code
// (most steps: a backdrop, or colours no pair reaches) takes its words once,
// a mixed step gathers them. Rows of Pixels: the pairs' colours gathered by
// the indices finding left, and the soft rule's weights, blends and alpha
// in double precision, as keyPixels computes them pixel by pixel.

#include <algorithm>
#include <bit>

#include "kavrel/simd_level.h"
#include "keying.h"
#include "match_strategies.h"

#if KAVREL_HAS_AVX2_PATHS
#include "bytes_avx2.h"
#include "keying_avx2.h"
#include "match_avx2.h"

namespace {

// The words are written red first, as the output's bytes.
static_assert(std::endian::native == std::endian::little, "AVX2 processors are little-endian");

// Takes the largest of each colour's three channels, so one sample over the limit fails the whole
// list, and an empty list passes. The callers use it before packing colours into bytes or words,
// where a larger sample would spill into its neighbour or be cut.
bool samplesWithin(const Pixel* colors, std::int32_t count, std::uint32_t largest) {
    return std::all_of(colors, colors + count, [largest](Pixel c) {
        return std::max({c.red, c.green, c.blue}) <= largest;
    });
}

// Colours packed as words, red in the low byte, unpacked to channels.
KAVREL_TARGET_AVX2 inline Channels unpacked(__m256i words) {
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    // The masks drop the top byte, so a word may carry alpha or a none mark there without
    // disturbing its colour: 0xFF302010 gives red 0x10, green 0x20 and blue 0x30.
    return {_mm256_and_si256(words, lowByte),
            _mm256_and_si256(_mm256_srli_epi32(words, 8), lowByte),
            _mm256_and_si256(_mm256_srli_epi32(words, 16), lowByte)};
}

}  // namespace

// Eight pixels' pairs as finding in bytes leaves them, (pair, 0, 0) or (0,
// 1, 0) for none: the pair's index, or maxColorPairs for none.
KAVREL_TARGET_AVX2 inline __m256i codesOfFound(const unsigned char* found) {
    const __m256i finding = wordsOfThreeBytes(found);
    // The shift leaves only the second and third bytes, so a pair's bytes (5, 0, 0) give 0 and
    // keep code 5, while (0, 1, 0) gives 1 and takes maxColorPairs. Without this test, no pair
    // would be read as pair 0, as both have a first byte of 0.
    const __m256i none = _mm256_cmpgt_epi32(_mm256_srli_epi32(finding, 8), _mm256_setzero_si256());
    return _mm256_blendv_epi8(_mm256_and_si256(finding, _mm256_set1_epi32(0xFF)),
                              _mm256_set1_epi32(maxColorPairs), none);
}

// Keys pixels from the index from in steps of eight and returns the index of the first pixel left
// undone, which is from itself when no step fits. Each output word is the unmatched word masked by
// the code's kept word, with its set word laid over. Both tables are also read at maxColorPairs,
// the code of no pair, so they need that one entry more than there are pairs.
KAVREL_TARGET_AVX2 std::size_t keyBytesAvx2Steps(const KeyWords& words, std::uint32_t maxval,
                                                 const unsigned char* in, int inPixelBytes,
                                                 const unsigned char* found, unsigned char* out,
                                                 int outPixelBytes, std::size_t from,
                                                 std::size_t count, std::uint64_t* counts) {
    // A step loads 32 bytes at its first pixel: the last step ends 8 bytes
    // early in rows of three (32 of 8 pixels' 24), so it must leave 3 pixels.
    const std::size_t lastStart = count >= 11 ? count - 11 : 0;
    const __m256i alphaOnly = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(maxval << 24));
    const __m256i painted = _mm256_set1_epi32(static_cast<int>(words.painted));
    const auto* kept = reinterpret_cast<const int*>(words.kept);
    const auto* set = reinterpret_cast<const int*>(words.set);
    std::size_t i = from;
    // The test of count is needed beside lastStart, which is 0 for short rows and would still
    // admit a step at 0. With from 0 and count 20, lastStart is 9: steps run at 0 and 8, the
    // second loading bytes 24 to 55 of 60, and 16 is returned with four pixels left.
    for (; i <= lastStart && count >= 11; i += 8) {
        const __m256i code = codesOfFound(found + 3 * i);
        const __m256i first = _mm256_permutevar8x32_epi32(code, _mm256_setzero_si256());
        // Lane 0's code is copied to every lane and compared. A mask of -1 means that all 32 bytes
        // agree, so the eight codes are one.
        const bool shared = _mm256_movemask_epi8(_mm256_cmpeq_epi32(code, first)) == -1;
        const int firstCode = _mm256_cvtsi256_si32(code);
        if (counts != nullptr) {
            if (shared) {
                // Pixels without a pair are counted too, at counts[maxColorPairs], so the array
                // needs that entry.
                counts[firstCode] += 8;
            } else {
                alignas(32) std::int32_t codes[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(codes), code);
                // Several lanes can name the same counter, so the codes are counted one at a time
                // and no increment is lost.
                for (std::int32_t c : codes) ++counts[c];
            }
        }
        __m256i pixel, unmatched;
        // What a pixel becomes if no pair claims it. Four-byte input keeps its own alpha even when
        // painted over, which relies on words.painted having a clear top byte, as the two are
        // joined by OR. Three-byte input has no alpha and takes maxval in the top byte, 0xFF000000
        // for a maxval of 255.
        if (inPixelBytes == 4) {
            pixel = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
            unmatched =
                words.paint ? _mm256_or_si256(painted, _mm256_and_si256(pixel, alphaOnly)) : pixel;
        } else {
            pixel = wordsOfThreeBytes(in + 3 * i);
            unmatched = _mm256_or_si256(words.paint ? painted : pixel, opaque);
        }
        // The gathers scale by 4 because the codes count 32-bit words. A step that shares its code
        // needs one plain load from each table, with the same result.
        const __m256i keptWords =
            shared ? _mm256_set1_epi32(kept[firstCode]) : _mm256_i32gather_epi32(kept, code, 4);
        const __m256i setWords =
            shared ? _mm256_set1_epi32(set[firstCode]) : _mm256_i32gather_epi32(set, code, 4);
        // Kept bits come from the unmatched pixel and the rest from the pair. A kept word of
        // 0xFF000000 with a set word of 0x00332211 replaces the colour and holds the alpha;
        // 0xFFFFFFFF with 0 passes the unmatched pixel through; 0 with 0 clears all four bytes.
        const __m256i word = _mm256_or_si256(_mm256_and_si256(unmatched, keptWords), setWords);
        if (outPixelBytes == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), word);
        } else {
            storeThreeBytes(word, out + 3 * i);
        }
    }
    return i;
}

// applyFoundBytes' steps for a soft rule of 8-bit colours: each pixel's
// pair's colours taken by its code (at once for a step that shares one),
// and the pixel keyed softly as keyPixels keys it; without none, its alpha
// is its own, and its colour the soft blend.
KAVREL_TARGET_AVX2 std::size_t keySoftBytesSteps(const MatchRule& rule, const Keying& keying,
                                                 std::uint32_t maxval, const unsigned char* in,
                                                 int inPixelBytes, const unsigned char* found,
                                                 unsigned char* out, int outPixelBytes,
                                                 std::size_t from, std::size_t count) {
    // Each pair's colours as words, a pair of none marked in the new
    // colour's top bit; the code of no pair takes the last, unused.
    alignas(32) int oldWords[maxColorPairs + 1] = {}, newWords[maxColorPairs + 1] = {};
    // Entries past pairCount stay zero from the initialisers. The last one is read by gathers for
    // lanes without a pair, so it has to exist, though the matched mask discards what it gives.
    for (std::int32_t i = 0; i < rule.pairCount; ++i) {
        const Pixel o = rule.oldColors[i], n = rule.newColors[i];
        oldWords[i] = static_cast<int>(wordOf(o.red, o.green, o.blue, 0));
        // The mark fills the top byte, and so the sign bit, which the step later spreads over a
        // lane by an arithmetic shift.
        newWords[i] =
            static_cast<int>(wordOf(n.red, n.green, n.blue, keying.pairNone[i] ? 0xFF : 0));
    }
    const SoftConstants constants = softConstants(rule);
    const __m256d fullLimit = _mm256_set1_pd(static_cast<double>(rule.soft.fullLimit));
    const Channels painted = broadcast(rule.unmatched.color);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(maxval));
    const __m256i opaque = _mm256_slli_epi32(top, 24);
    const __m256i noPair = _mm256_set1_epi32(maxColorPairs);
    // A step loads 32 bytes at its first pixel's finding: 8 more than its
    // 24, so the last must leave 3 pixels.
    const std::size_t lastStart = count >= 11 ? count - 11 : 0;
    std::size_t i = from;
    for (; i <= lastStart && count >= 11; i += 8) {
        const __m256i code = codesOfFound(found + 3 * i);
        // Codes below maxColorPairs are real pairs. The code of no pair equals it and so compares
        // false.
        const __m256i matched = _mm256_cmpgt_epi32(noPair, code);
        // Three-byte pixels are given maxval as alpha here, so that the rest of the step can treat
        // both input layouts alike.
        const __m256i v = inPixelBytes == 4
                              ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i))
                              : _mm256_or_si256(wordsOfThreeBytes(in + 3 * i), opaque);
        const Channels p = unpacked(v);
        // Kept is the colour a pixel has where no pair claims it, and also the colour a soft blend
        // fades towards.
        const Channels& kept = rule.unmatched.paint ? painted : p;
        const __m256i inAlpha = _mm256_srli_epi32(v, 24);
        const __m256i unmatchedAlpha = keying.remainderNone ? _mm256_setzero_si256() : inAlpha;
        Channels color = kept;
        __m256i alpha = unmatchedAlpha;
        // When no lane has a pair, the unmatched colour and alpha set above are already the
        // answer, and the table reads and double precision work are skipped.
        if (!_mm256_testz_si256(matched, matched)) {
            const int first = _mm256_cvtsi256_si32(code);
            const bool shared =
                _mm256_movemask_epi8(_mm256_cmpeq_epi32(code, _mm256_set1_epi32(first))) == -1;
            const __m256i oldWord = shared ? _mm256_set1_epi32(oldWords[first])
                                           : _mm256_i32gather_epi32(oldWords, code, 4);
            const __m256i newWord = shared ? _mm256_set1_epi32(newWords[first])
                                           : _mm256_i32gather_epi32(newWords, code, 4);
            const Channels olds = unpacked(oldWord), news = unpacked(newWord);
            if (keying.any) {
                // The shift turns the new word's sign bit into a full lane of ones or zeros. A
                // pair of none thus loses its place in the coloured lanes and has a pair alpha of
                // 0 in the call below, while its lane stays in matched so that its alpha still
                // fades.
                const __m256i none = _mm256_and_si256(_mm256_srai_epi32(newWord, 31), matched);
                keyedSoftStep(constants, fullLimit, keying.remainderNone, p, kept, olds, news,
                              matched, _mm256_andnot_si256(none, matched),
                              _mm256_andnot_si256(none, inAlpha), unmatchedAlpha, top, color,
                              alpha);
            } else {
                // Nothing keyed: the soft blend, alpha kept.
                const __m256i squared = squaredDistances(packed(p), packed(olds));
                color = select(kept, softBlend(constants, p, kept, olds, news, squared, matched),
                               matched);
            }
        }
        // Each channel is shifted into place without a mask, so each has to fit in eight bits.
        // This is why the caller refuses a maxval or a rule colour above 255.
        const __m256i words = _mm256_or_si256(
            _mm256_or_si256(color.red, _mm256_slli_epi32(color.green, 8)),
            _mm256_or_si256(_mm256_slli_epi32(color.blue, 16), _mm256_slli_epi32(alpha, 24)));
        if (outPixelBytes == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), words);
        } else {
            storeThreeBytes(words, out + 3 * i);
        }
    }
    return i;
}

// Checks what the steps take for granted, then runs them. Returning from says that nothing was
// keyed, so a caller has to key the pixels from the returned index to count by other means,
// whether the steps were refused or merely ran out of room.
std::size_t keySoftBytesAvx2(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                             const unsigned char* in, int inPixelBytes, const unsigned char* found,
                             unsigned char* out, int outPixelBytes, std::size_t from,
                             std::size_t count) {
    // The colours must fit in bytes because the steps pack each into one word with the none mark
    // above it. The colour of the remainder is tested even if the rule doesn't paint with it.
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2 || maxval > 255 || !rule.fastWaysServe() ||
        !samplesWithin(rule.oldColors, rule.pairCount, 255) ||
        !samplesWithin(rule.newColors, rule.pairCount, 255) ||
        !samplesWithin(&rule.unmatched.color, 1, 255)) {
        return from;
    }
    return keySoftBytesSteps(rule, keying, maxval, in, inPixelBytes, found, out, outPixelBytes,
                             from, count);
}

// Unlike the soft way, this needs only the processor's support, since the rule is already worked
// out in the key words. Pixels from the returned index on are neither written nor counted.
std::size_t keyBytesAvx2(const KeyWords& words, std::uint32_t maxval, const unsigned char* in,
                         int inPixelBytes, const unsigned char* found, unsigned char* out,
                         int outPixelBytes, std::size_t from, std::size_t count,
                         std::uint64_t* counts) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2) return from;
    return keyBytesAvx2Steps(words, maxval, in, inPixelBytes, found, out, outPixelBytes, from,
                             count, counts);
}

KAVREL_TARGET_AVX2 std::size_t stripAlphaSteps(const unsigned char* in, unsigned char* rgb,
                                               std::size_t count) {
    // Each half's four pixels packed into its first 12 bytes, then the two
    // halves' 12 bytes made one run of 24; a step stores 32 bytes, so the
    // last one must leave 3 pixels.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // After the shuffle, words 0 to 2 and 4 to 6 hold colours, and words 3 and 7 hold zeros. This
    // order closes the gap between the halves and puts both zero words last.
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t i = 0;
    // Each store ends in 8 zero bytes, which land on the next pixels' place and are overwritten by
    // the next step or by whoever finishes the row. With count 11 one step runs, storing 32 of the
    // output's 33 bytes, and 8 is returned.
    for (; i + 11 <= count; i += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, pack), join);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgb + 3 * i), packed);
    }
    return i;
}

// Eight pixels' codes counted: at once where they share one, as most
// steps do.
KAVREL_TARGET_AVX2 inline void countCodes(__m256i code, std::uint64_t* counts) {
    const __m256i first = _mm256_permutevar8x32_epi32(code, _mm256_setzero_si256());
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(code, first)) == -1) {
        counts[_mm256_cvtsi256_si32(code)] += 8;
        return;
    }
    alignas(32) std::int32_t codes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(codes), code);
    for (std::int32_t c : codes) ++counts[c];
}

KAVREL_TARGET_AVX2 std::size_t countFoundSteps(const unsigned char* found, std::size_t count,
                                               std::uint64_t* counts) {
    std::size_t i = 0;
    // Finding is loaded 32 bytes at a time though only 24 are used, hence 11 pixels must remain
    // rather than 8.
    for (; i + 11 <= count; i += 8) countCodes(codesOfFound(found + 3 * i), counts);
    return i;
}

// Here finding is in Pixels, whose red sample holds the pair's index or, for none, all ones. The
// channels come out in lane order rather than row order, which makes no difference to counting.
KAVREL_TARGET_AVX2 std::size_t countFoundPixelSteps(const Pixel* found, std::size_t count,
                                                    std::uint64_t* counts) {
    const __m256i noPair = _mm256_set1_epi32(maxColorPairs);
    const __m256i none = _mm256_set1_epi32(-1);
    const auto* at = reinterpret_cast<const __m256i*>(&found->red);
    std::size_t i = 0;
    // Eight Pixels are 24 samples of 32 bits, exactly three vectors, so nothing is read past the
    // step and eight remaining pixels are enough.
    for (; i + 8 <= count; i += 8, at += 3) {
        const __m256i pair = channelsOf(_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1),
                                        _mm256_loadu_si256(at + 2))
                                 .red;
        // All ones would be the index -1, so it is changed to maxColorPairs before it is used to
        // address a counter.
        const __m256i code = _mm256_blendv_epi8(pair, noPair, _mm256_cmpeq_epi32(pair, none));
        countCodes(code, counts);
    }
    return i;
}

// Returns how many leading pixels were added to counts. The caller counts on from there; starting
// again at 0 would count the earlier ones twice.
std::size_t countFoundPixelsAvx2(const Pixel* found, std::size_t count, std::uint64_t* counts) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2) return 0;
    return countFoundPixelSteps(found, count, counts);
}

std::size_t countFoundBytesAvx2(const unsigned char* found, std::size_t count,
                                std::uint64_t* counts) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2) return 0;
    return countFoundSteps(found, count, counts);
}

std::size_t stripAlphaAvx2(const unsigned char* in, unsigned char* rgb, std::size_t count) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2) return 0;
    return stripAlphaSteps(in, rgb, count);
}

namespace {

// Offsets count samples, not colours, so the caller multiplies the pair's index by three: pair 2
// reads samples 6, 7 and 8 as its red, green and blue.
KAVREL_TARGET_AVX2 inline Channels gatheredColors(const Pixel* colors, __m256i offsets) {
    const auto* samples = reinterpret_cast<const int*>(&colors->red);
    return {_mm256_i32gather_epi32(samples, offsets, 4),
            _mm256_i32gather_epi32(samples + 1, offsets, 4),
            _mm256_i32gather_epi32(samples + 2, offsets, 4)};
}

// The pairs of a keyed rule as its steps gather them: whether each is of
// none, and colours of 8-bit samples as one word each, a pair of none
// marked in the new colour's top bit (two gathers a mixed step where there
// would be seven).
struct GatheredPairs {
    // Kept as -1 or 0 so that a gathered entry is at once a lane mask. It is filled for each of
    // the rule's pairs, whether or not the colours fit in words.
    alignas(32) int pairNone[maxColorPairs];
    alignas(32) int oldWords[maxColorPairs];
    alignas(32) int newWords[maxColorPairs];
    // One sample above 255 in any pair makes this false for the whole rule. The two word tables
    // are then left unfilled and must not be read.
    bool asWords;
    GatheredPairs(const MatchRule& rule, const Keying& keying)
        : asWords(samplesWithin(rule.oldColors, rule.pairCount, 255) &&
                  samplesWithin(rule.newColors, rule.pairCount, 255)) {
        for (std::int32_t i = 0; i < rule.pairCount; ++i) {
            pairNone[i] = keying.pairNone[i] ? -1 : 0;
            if (!asWords) continue;
            const Pixel o = rule.oldColors[i], n = rule.newColors[i];
            oldWords[i] = static_cast<int>(o.red | o.green << 8 | o.blue << 16);
            // The mark sits above the three colour bytes: a pair of none with the new colour 16,
            // 32, 48 becomes 0xFF302010, from which the step reads both the colour and, through
            // the sign bit, the none mask.
            newWords[i] = static_cast<int>(n.red | n.green << 8 | n.blue << 16 |
                                           (keying.pairNone[i] ? 0xFF000000u : 0u));
        }
    }
};

// Eight pixels' alpha, read in a row's order, in the channels' lanes;
// toRow (the same order, its own inverse) turns them back.
KAVREL_TARGET_AVX2 inline __m256i alphaInLanes(const std::uint16_t* alpha) {
    static_assert(pixelOfLane[1] == 3 && pixelOfLane[3] == 1,
                  "the lanes' order is its own inverse");
    // Reads just eight 16-bit values and widens them. Lane 1 then holds pixel 3's alpha and lane 3
    // pixel 1's, matching the channels that channelsOf makes.
    return _mm256_permutevar8x32_epi32(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha))),
        _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
}

// The steps of keyPixels, each pixel's pair index in out's red sample
// (noPairFound for none), for samples of up to 16 bits.
KAVREL_TARGET_AVX2 std::int32_t keyPixelSteps(const MatchRule& rule, const Keying& keying,
                                              std::uint32_t maxval, const Pixel* in,
                                              const std::uint16_t* inAlpha, Pixel* out,
                                              std::uint16_t* outAlpha, std::int32_t width,
                                              std::uint64_t* counts) {
    // The tables are built once for each call, before the loop, and entries past pairCount stay
    // unset. The steps index them only by pairs found, or by 0 in lanes whose result is masked
    // away.
    const GatheredPairs gathered(rule, keying);
    const int(&pairNone)[maxColorPairs] = gathered.pairNone;
    const int(&oldWords)[maxColorPairs] = gathered.oldWords;
    const int(&newWords)[maxColorPairs] = gathered.newWords;
    const bool asWords = gathered.asWords;
    const bool soft = rule.soft.width > 0;
    const SoftConstants constants = softConstants(rule);
    const __m256d fullLimit = _mm256_set1_pd(static_cast<double>(rule.soft.fullLimit));
    const Channels painted = broadcast(rule.unmatched.color);
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(static_cast<int>(maxval));
    const __m256i remainderNone = keying.remainderNone ? none : zero;
    const __m256i toRow = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const auto* src = reinterpret_cast<const __m256i*>(&in->red);
    std::int32_t column = 0;
    for (; column + lanes <= width; column += lanes, src += 3) {
        auto* dst = reinterpret_cast<__m256i*>(&out[column].red);
        // The finding is read from out before this step stores its colours over the same pixels,
        // so the order matters: once stored, the pair indices are gone.
        const __m256i pair = channelsOf(_mm256_loadu_si256(dst), _mm256_loadu_si256(dst + 1),
                                        _mm256_loadu_si256(dst + 2))
                                 .red;
        const __m256i matched = _mm256_xor_si256(_mm256_cmpeq_epi32(pair, none), none);
        if (counts != nullptr) {
            countCodes(_mm256_blendv_epi8(pair, _mm256_set1_epi32(maxColorPairs),
                                          _mm256_cmpeq_epi32(pair, none)),
                       counts);
        }
        const Channels p = channelsOf(_mm256_loadu_si256(src), _mm256_loadu_si256(src + 1),
                                      _mm256_loadu_si256(src + 2));
        const Channels& kept = rule.unmatched.paint ? painted : p;
        const __m256i alpha = inAlpha == nullptr ? top : alphaInLanes(inAlpha + column);
        // With remainderNone the mask is all ones and unmatched alpha becomes 0; otherwise alpha
        // passes unchanged.
        const __m256i unmatchedAlpha = _mm256_andnot_si256(remainderNone, alpha);
        Channels color = kept;
        __m256i alphaOut = unmatchedAlpha;
        if (!_mm256_testz_si256(matched, matched)) {
            // Lanes without a pair hold -1, which would gather from before the tables. They take
            // index 0 instead, and the matched mask later drops what that fetched.
            const __m256i index = _mm256_and_si256(pair, matched);
            const __m256i offsets = _mm256_mullo_epi32(index, three);
            // A step of one pair, as a region of a photograph mostly is,
            // takes its colours once; a mixed one gathers them.
            const int first = _mm256_cvtsi256_si32(pair);
            // A lane without a pair breaks the equality, so a step such as 2, 2, 2, 2, 2, 2, 2, -1
            // is gathered. A first index below 0 is ruled out because it is used directly to
            // address the tables.
            const bool onePair = first >= 0 && _mm256_movemask_epi8(_mm256_cmpeq_epi32(
                                                   pair, _mm256_set1_epi32(first))) == -1;
            const __m256i newGathered =
                asWords && !onePair ? _mm256_i32gather_epi32(newWords, index, 4) : zero;
            const Channels news = onePair   ? broadcast(rule.newColors[first])
                                  : asWords ? unpacked(newGathered)
                                            : gatheredColors(rule.newColors, offsets);
            // The none mask comes from whichever source this step already uses. The AND with
            // matched is needed because lanes without a pair looked at pair 0, and would pass for
            // none whenever pair 0 is.
            const __m256i noneHere =
                _mm256_and_si256(onePair   ? _mm256_set1_epi32(pairNone[first])
                                 : asWords ? _mm256_srai_epi32(newGathered, 31)
                                           : _mm256_i32gather_epi32(pairNone, index, 4),
                                 matched);
            const __m256i colored = _mm256_andnot_si256(noneHere, matched);
            const __m256i pairAlpha = _mm256_andnot_si256(noneHere, alpha);
            if (!soft) {
                color = select(kept, news, colored);
                // A hard rule swaps whole pixels. For an alpha of 200, a pair with a colour gives
                // its new colour and 200, a pair of none gives the kept colour and 0, and an
                // unmatched pixel gives the kept colour and its unmatched alpha.
                alphaOut = select(unmatchedAlpha, pairAlpha, matched);
            } else {
                const Channels olds = onePair ? broadcast(rule.oldColors[first])
                                      : asWords
                                          ? unpacked(_mm256_i32gather_epi32(oldWords, index, 4))
                                          : gatheredColors(rule.oldColors, offsets);
                keyedSoftStep(constants, fullLimit, keying.remainderNone, p, kept, olds, news,
                              matched, colored, pairAlpha, unmatchedAlpha, top, color, alphaOut);
            }
        }
        storeChannels(color, dst);
        const __m256i alphaRow = _mm256_permutevar8x32_epi32(alphaOut, toRow);
        // The packing has to be the unsigned kind: a signed one would cut an alpha of 65535 to
        // 32767.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outAlpha + column),
                         _mm_packus_epi32(halfOf(0, alphaRow), halfOf(1, alphaRow)));
    }
    return column;
}

// Finishes a row whose out already holds colours or marks. Marked pixels take the remainder's
// colour, or their own from in, and an alpha of 0; the others keep their colour and take the
// input's alpha, or maxval where inAlpha is null. Returns the number of pixels done.
KAVREL_TARGET_AVX2 std::int32_t keyedMarkSteps(const MatchRule& rule, std::uint32_t maxval,
                                               const Pixel* in, const std::uint16_t* inAlpha,
                                               Pixel* out, std::uint16_t* outAlpha,
                                               std::int32_t width) {
    // The remainder's colour as eight pixels of a row hold it.
    alignas(32) std::uint32_t paintedRow[3 * lanes];
    // Red, green and blue repeat over 24 samples, so vector v of this row lines up sample for
    // sample with vector v of eight pixels, and no channels need to be separated.
    for (int k = 0; k < 3 * lanes; ++k) paintedRow[k] = (&rule.unmatched.color.red)[k % 3];
    const auto* painted = reinterpret_cast<const __m256i*>(paintedRow);
    const bool paint = rule.unmatched.paint;
    const __m256i mark = _mm256_set1_epi32(-1);
    const __m128i opaque = _mm_set1_epi16(static_cast<std::int16_t>(maxval));
    // A marked pixel's samples are all keyedMark, and no colour's sample is:
    // each sample is tested and replaced on its own, and the red ones, in
    // pixelOfLane's order, say which pixels lose their alpha.
    const __m256i toRow = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    static_assert(pixelOfLane[1] == 3 && pixelOfLane[3] == 1,
                  "the lanes' order is its own inverse");
    std::int32_t column = 0;
    for (; column + lanes <= width; column += lanes) {
        auto* dst = reinterpret_cast<__m256i*>(&out[column].red);
        const auto* src = reinterpret_cast<const __m256i*>(&in[column].red);
        __m256i samples[3], marked[3];
        for (int v = 0; v < 3; ++v) {
            samples[v] = _mm256_loadu_si256(dst + v);
            marked[v] = _mm256_cmpeq_epi32(samples[v], mark);
        }
        __m128i alpha = inAlpha == nullptr
                            ? opaque
                            : _mm_loadu_si128(reinterpret_cast<const __m128i*>(inAlpha + column));
        const __m256i any = _mm256_or_si256(_mm256_or_si256(marked[0], marked[1]), marked[2]);
        // A step without marks leaves its colours unwritten, but its alpha must still be stored
        // below.
        if (!_mm256_testz_si256(any, any)) {
            for (int v = 0; v < 3; ++v) {
                const __m256i unmatched =
                    paint ? _mm256_load_si256(painted + v) : _mm256_loadu_si256(src + v);
                _mm256_storeu_si256(dst + v, _mm256_blendv_epi8(samples[v], unmatched, marked[v]));
            }
            // The red samples of eight pixels lie in lanes 0, 3 and 6 of the first vector, 1, 4
            // and 7 of the second (0x92) and 2 and 5 of the third (0x24). Together they fill one
            // vector, holding pixels 0, 3, 6, 1, 4, 7, 2, 5, which toRow puts in order.
            const __m256i reds = _mm256_permutevar8x32_epi32(
                _mm256_blend_epi32(_mm256_blend_epi32(marked[0], marked[1], 0x92), marked[2], 0x24),
                toRow);
            // Signed packing keeps a mask whole, as -1 stays -1 in 16 bits, and the and-not then
            // zeroes the alpha of marked pixels only.
            alpha = _mm_andnot_si128(_mm_packs_epi32(halfOf(0, reds), halfOf(1, reds)), alpha);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outAlpha + column), alpha);
    }
    return column;
}

}  // namespace

std::int32_t applyKeyedMarksAvx2(const MatchRule& rule, std::uint32_t maxval, const Pixel* in,
                                 const std::uint16_t* inAlpha, Pixel* out, std::uint16_t* outAlpha,
                                 std::int32_t width) {
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2) return 0;
    return keyedMarkSteps(rule, maxval, in, inAlpha, out, outAlpha, width);
}

std::int32_t keyPixelsAvx2(const MatchRule& rule, const Keying& keying, std::uint32_t maxval,
                           const Pixel* in, const std::uint16_t* inAlpha, Pixel* out,
                           std::uint16_t* outAlpha, std::int32_t width, std::uint64_t* counts) {
    // Samples and maxval are limited to 16 bits, the width the steps are made for and that of the
    // alpha they store. Colours above 255 are still served, by gathering channels instead of
    // words.
    if (kavrel::simdLevel() < kavrel::SimdLevel::avx2 || !rule.fastWaysServe() || maxval > 0xFFFF ||
        !samplesWithin(rule.oldColors, rule.pairCount, 0xFFFF) ||
        !samplesWithin(rule.newColors, rule.pairCount, 0xFFFF) ||
        !samplesWithin(&rule.unmatched.color, 1, 0xFFFF)) {
        // Nothing has been written at this point, so out still holds the pair indices and the
        // whole row can be keyed another way. After a partial run the same is true from the
        // returned column on.
        return 0;
    }
    return keyPixelSteps(rule, keying, maxval, in, inAlpha, out, outAlpha, width, counts);
}

#else

// Without the AVX2 paths these report no pixels done, the same answer as on a processor that lacks
// AVX2, so callers need no case of their own for such builds.
std::size_t stripAlphaAvx2(const unsigned char*, unsigned char*, std::size_t) { return 0; }
std::size_t countFoundBytesAvx2(const unsigned char*, std::size_t, std::uint64_t*) { return 0; }
std::size_t countFoundPixelsAvx2(const Pixel*, std::size_t, std::uint64_t*) { return 0; }

std::int32_t keyPixelsAvx2(const MatchRule&, const Keying&, std::uint32_t, const Pixel*,
                           const std::uint16_t*, Pixel*, std::uint16_t*, std::int32_t,
                           std::uint64_t*) {
    return 0;
}

std::int32_t applyKeyedMarksAvx2(const MatchRule&, std::uint32_t, const Pixel*,
                                 const std::uint16_t*, Pixel*, std::uint16_t*, std::int32_t) {
    return 0;
}

std::size_t keyBytesAvx2(const KeyWords&, std::uint32_t, const unsigned char*, int,
                         const unsigned char*, unsigned char*, int, std::size_t from, std::size_t,
                         std::uint64_t*) {
    // The byte ways return an index into the row rather than a number done, so nothing done is
    // from and not 0; returning 0 would send the caller back over pixels before from.
    return from;
}
std::size_t keySoftBytesAvx2(const MatchRule&, const Keying&, std::uint32_t, const unsigned char*,
                             int, const unsigned char*, unsigned char*, int, std::size_t from,
                             std::size_t) {
    return from;
}

#endif
