#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <iterator>
#include <new>

#include "kavrel/simd_level.h"
#include "match_strategies.h"
#include "vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace {

std::int32_t firstExact(Pixel p, std::int32_t pairCount, const Pixel* oldColors) {
    for (std::int32_t i = 0; i < pairCount; ++i) {
        if (p == oldColors[i]) return i;
    }
    return -1;
}

#if defined(__SSE2__) || KAVREL_HAS_AVX2_PATHS
// The samples of count pixels of colour c, in a row's order, for the
// vector paths; a processor with neither (ARM64) has no use for them.
void repeatColor(Pixel c, std::uint32_t* samples, int count) {
    for (int k = 0; k < count; ++k) {
        samples[3 * k] = c.red;
        samples[3 * k + 1] = c.green;
        samples[3 * k + 2] = c.blue;
    }
}
#endif

#if defined(__SSE2__)
// The twelve samples of four pixels of colour c, as three vectors.
void repeatFourTimes(Pixel c, __m128i vectors[3]) {
    std::uint32_t repeated[12];
    repeatColor(c, repeated, 4);
    for (int v = 0; v < 3; ++v) {
        vectors[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(repeated + 4 * v));
    }
}
#endif

#if KAVREL_HAS_AVX2_PATHS
// The 24 samples of eight pixels of colour c, as three vectors.
KAVREL_TARGET_AVX2 void repeatEightTimes(Pixel c, __m256i vectors[3]) {
    std::uint32_t repeated[24];
    repeatColor(c, repeated, 8);
    for (int v = 0; v < 3; ++v) {
        vectors[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(repeated + 8 * v));
    }
}

// Bit k: lane k of x equals lane k of y.
KAVREL_TARGET_AVX2 inline std::uint32_t equalLanes(__m256i x, __m256i y) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(x, y))));
}

// exactFew below, eight pixels at a time; returns the pixels done.
KAVREL_TARGET_AVX2 std::int32_t exactFewAvx2(const MatchRule& rule, const Pixel* in, Pixel* out,
                                             std::int32_t width) {
    const std::int32_t pairCount = rule.pairCount;
    const Pixel* oldColors = rule.oldColors;
    const Unmatched unmatched = rule.unmatched;
    __m256i patterns[fewPairs][3];
    for (std::int32_t i = 0; i < pairCount; ++i) repeatEightTimes(oldColors[i], patterns[i]);
    __m256i painted[3];
    if (unmatched.paint) repeatEightTimes(unmatched.color, painted);
    const auto* src = reinterpret_cast<const __m256i*>(&in->red);
    auto* dst = reinterpret_cast<__m256i*>(&out->red);
    std::int32_t column = 0;
    for (; column + 8 <= width; column += 8, src += 3, dst += 3) {
        __m256i a = _mm256_loadu_si256(src);
        __m256i b = _mm256_loadu_si256(src + 1);
        __m256i c = _mm256_loadu_si256(src + 2);
        _mm256_storeu_si256(dst, unmatched.paint ? painted[0] : a);
        _mm256_storeu_si256(dst + 1, unmatched.paint ? painted[1] : b);
        _mm256_storeu_si256(dst + 2, unmatched.paint ? painted[2] : c);
        // Most blocks have no sample equal to any old colour's: one test
        // clears them.
        __m256i anyEqual = _mm256_setzero_si256();
        for (std::int32_t i = 0; i < pairCount; ++i) {
            anyEqual = _mm256_or_si256(anyEqual, _mm256_cmpeq_epi32(a, patterns[i][0]));
            anyEqual = _mm256_or_si256(anyEqual, _mm256_cmpeq_epi32(b, patterns[i][1]));
            anyEqual = _mm256_or_si256(anyEqual, _mm256_cmpeq_epi32(c, patterns[i][2]));
        }
        if (_mm256_testz_si256(anyEqual, anyEqual)) continue;
        std::uint32_t whole = 0;
        for (std::int32_t i = 0; i < pairCount; ++i) {
            std::uint32_t equal = equalLanes(a, patterns[i][0]) |
                                  equalLanes(b, patterns[i][1]) << 8 |
                                  equalLanes(c, patterns[i][2]) << 16;
            // Bit 3k: all three samples of pixel k are equal.
            whole |= equal & (equal >> 1) & (equal >> 2) & 0x249249u;
        }
        while (whole != 0) {
            std::int32_t k = static_cast<std::int32_t>(_tzcnt_u32(whole)) / 3;
            whole &= whole - 1;
            out[column + k] = rule.newColors[firstExact(in[column + k], pairCount, oldColors)];
        }
    }
    return column;
}
#endif

}  // namespace

// A few pairs: a pass that finds, four or eight pixels at a time, whether
// any pixel equals any old colour; only those pixels are resolved one by one.
void exactFew(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    const std::int32_t pairCount = rule.pairCount;
    const Pixel* oldColors = rule.oldColors;
    const Pixel* newColors = rule.newColors;
    const Unmatched unmatched = rule.unmatched;
    std::int32_t column = 0;
#if KAVREL_HAS_AVX2_PATHS
    if (kavrel::simdLevel() >= kavrel::SimdLevel::avx2) {
        column = exactFewAvx2(rule, in, out, width);
        in += column;
        out += column;
        width -= column;
        column = 0;
    }
#endif
#if defined(__SSE2__)
    // Four pixels are twelve samples, three vectors; pattern i holds old
    // colour i repeated in the same phase.
    __m128i patterns[fewPairs][3];
    for (std::int32_t i = 0; i < pairCount; ++i) repeatFourTimes(oldColors[i], patterns[i]);
    __m128i painted[3];
    if (unmatched.paint) repeatFourTimes(unmatched.color, painted);
    const auto* src = reinterpret_cast<const __m128i*>(&in->red);
    auto* dst = reinterpret_cast<__m128i*>(&out->red);
    for (; column + 4 <= width; column += 4, src += 3, dst += 3) {
        __m128i a = _mm_loadu_si128(src);
        __m128i b = _mm_loadu_si128(src + 1);
        __m128i c = _mm_loadu_si128(src + 2);
        int whole = 0;
        for (std::int32_t i = 0; i < pairCount; ++i) {
            int equal = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, patterns[i][0]))) |
                        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(b, patterns[i][1]))) << 4 |
                        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(c, patterns[i][2]))) << 8;
            // Bit 3k: all three samples of pixel k are equal.
            whole |= equal & (equal >> 1) & (equal >> 2) & 0x249;
        }
        _mm_storeu_si128(dst, unmatched.paint ? painted[0] : a);
        _mm_storeu_si128(dst + 1, unmatched.paint ? painted[1] : b);
        _mm_storeu_si128(dst + 2, unmatched.paint ? painted[2] : c);
        if (whole != 0) {
            for (int k = 0; k < 4; ++k) {
                if (whole & (1 << (3 * k))) {
                    std::int32_t pair = firstExact(in[column + k], pairCount, oldColors);
                    out[column + k] = newColors[pair];
                }
            }
        }
    }
#endif
    for (; column < width; ++column) {
        std::int32_t pair = firstExact(in[column], pairCount, oldColors);
        out[column] = pair >= 0 ? newColors[pair] : unmatched.of(in[column]);
    }
}

namespace {

// Many pairs: an open-addressing table of the old colours, keeping the first
// index of each, built on the stack for this call. At most a quarter full,
// so most pixels meet an empty slot at once, and never full, so every probe
// ends.
constexpr std::size_t exactSlots = 4096;
static_assert(exactSlots >= 4 * maxColorPairs && (exactSlots & (exactSlots - 1)) == 0);
using SlotPairIndex = std::int16_t;  // -1 marks an empty slot
static_assert(maxColorPairs - 1 <= INT16_MAX, "a slot holds a pair's index in 16 bits");

std::size_t slotOf(Pixel p) {
    std::uint32_t h = p.red * 0x9E3779B1u ^ p.green * 0x85EBCA77u ^ p.blue * 0xC2B2AE3Du;
    h ^= h >> 15;
    return (h * 0x2C1B3C6Du >> 16) & (exactSlots - 1);
}

struct ExactTable {
    SlotPairIndex slots[exactSlots];

    ExactTable(std::int32_t pairCount, const Pixel* oldColors) {
        std::fill(std::begin(slots), std::end(slots), SlotPairIndex{-1});
        for (std::int32_t i = 0; i < pairCount; ++i) {
            std::size_t s = slotOf(oldColors[i]);
            while (slots[s] >= 0 && !(oldColors[slots[s]] == oldColors[i]))
                s = (s + 1) & (exactSlots - 1);
            if (slots[s] < 0)
                slots[s] = static_cast<SlotPairIndex>(i);  // an earlier equal pair wins
        }
    }

    // The first pair whose old colour is p, or -1.
    std::int32_t find(Pixel p, const Pixel* oldColors) const {
        std::size_t s = slotOf(p);
        while (slots[s] >= 0 && !(oldColors[slots[s]] == p)) s = (s + 1) & (exactSlots - 1);
        return slots[s];
    }
};

// A filter of one mark for each hash of a colour's samples packed in 24
// bits, set for every old colour: a pixel whose mark is clear matches none,
// and most pixels of a photograph are cleared so. Old colours of larger
// samples do not pack; other pixels' samples may, into false candidates
// that the table then rejects.
//
// 2^16 marks keep false candidates to one pixel in 256 when all pairs are
// set; narrow rows take fewer, as clearing the filter is paid for every row.
// A mark is a byte, not a bit: the vector pass reads eight with eight loads
// (below), where a bit would cost two instructions more a pixel, and 64 KiB
// still sit in the second-level cache beside the rows.
constexpr int mostFilterBits = 16;
constexpr int fewestFilterBits = 10;
constexpr std::uint32_t filterMultiplier = 0x9E3779B1u;

struct Filter {
    int shift;  // 32 minus the bits of an index
    std::uint8_t marks[std::size_t{1} << mostFilterBits];

    std::uint32_t indexOf(std::uint32_t key) const { return key * filterMultiplier >> shift; }
    bool holds(std::uint32_t index) const { return marks[index] != 0; }
};

std::uint32_t keyOf(Pixel p) { return p.red | p.green << 8 | p.blue << 16; }

bool buildFilter(Filter& filter, std::int32_t width, std::int32_t pairCount,
                 const Pixel* oldColors) {
    for (std::int32_t i = 0; i < pairCount; ++i) {
        if ((oldColors[i].red | oldColors[i].green | oldColors[i].blue) > 255) return false;
    }
    int bits = std::clamp(static_cast<int>(std::bit_width(static_cast<std::uint32_t>(width))) + 4,
                          fewestFilterBits, mostFilterBits);
    filter.shift = 32 - bits;
    std::fill(filter.marks, filter.marks + (std::size_t{1} << bits), std::uint8_t{0});
    for (std::int32_t i = 0; i < pairCount; ++i)
        filter.marks[filter.indexOf(keyOf(oldColors[i]))] = 1;
    return true;
}

// Resolves a candidate pixel with the table; a run of one candidate colour,
// common in drawings, is resolved once.
struct Candidates {
    const ExactTable& table;
    const Pixel* oldColors;
    const Pixel* newColors;
    Pixel last{~0u, ~0u, ~0u};  // no colour of any image
    std::int32_t lastPair = -1;

    void resolve(Pixel p, Pixel& out) {
        if (!(p == last)) {
            last = p;
            lastPair = table.find(p, oldColors);
        }
        if (lastPair >= 0) out = newColors[lastPair];
    }
};

#if KAVREL_HAS_AVX2_PATHS
KAVREL_TARGET_AVX2 inline __m256i loadHalves(const Pixel* low, const Pixel* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The filter's test of eight pixels given as their samples' bytes, the
// twelve of four pixels in each 128-bit half: whether any of them may be an
// old colour. Their keys are hashed together and the marks read one by
// one: on a Zen 2 a gather of eight costs about twice the eight loads
// (their pass over a photograph took 0.82 of the time).
struct FilterProbe {
    __m256i toKeys, multiplier;
    __m128i shift;
    const std::uint8_t* marks;
};

KAVREL_TARGET_AVX2 inline FilterProbe probeOf(const Filter& filter) {
    // Within each 128-bit half: the twelve bytes of four pixels, then a
    // zero byte after each pixel's three.
    return {_mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3,
                             4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1),
            _mm256_set1_epi32(static_cast<int>(filterMultiplier)), _mm_cvtsi32_si128(filter.shift),
            filter.marks};
}

KAVREL_TARGET_AVX2 inline bool anyMayHold(const FilterProbe& probe, __m256i bytes) {
    const __m256i keys = _mm256_shuffle_epi8(bytes, probe.toKeys);
    const __m256i index = _mm256_srl_epi32(_mm256_mullo_epi32(keys, probe.multiplier), probe.shift);
    unsigned any = 0;
#if defined(__x86_64__)
    // Two indices a word.
    std::uint64_t pairs[4];
    pairs[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(index)));
    pairs[1] = static_cast<std::uint64_t>(_mm256_extract_epi64(index, 1));
    pairs[2] = static_cast<std::uint64_t>(_mm256_extract_epi64(index, 2));
    pairs[3] = static_cast<std::uint64_t>(_mm256_extract_epi64(index, 3));
    for (std::uint64_t two : pairs) {
        any |= probe.marks[static_cast<std::uint32_t>(two)] | probe.marks[two >> 32];
    }
#else
    // 32-bit x86 has no 64-bit extracts.
    alignas(32) std::uint32_t each[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(each), index);
    for (std::uint32_t one : each) any |= probe.marks[one];
#endif
    return any != 0;
}

// The filter's pass eight pixels at a time: their keys packed and hashed
// together, the filter's marks read, and only candidates resolved.
// Returns the pixels done.
KAVREL_TARGET_AVX2 std::int32_t filteredAvx2(const Pixel* in, Pixel* out, std::int32_t width,
                                             Unmatched unmatched, const Filter& filter,
                                             Candidates& candidates) {
    __m256i painted[3];
    if (unmatched.paint) repeatEightTimes(unmatched.color, painted);
    const FilterProbe probe = probeOf(filter);
    std::int32_t column = 0;
    for (; column + 8 <= width; column += 8) {
        const Pixel* p = in + column;
        const auto* src = reinterpret_cast<const __m256i*>(p);
        auto* dst = reinterpret_cast<__m256i*>(out + column);
        for (int v = 0; v < 3; ++v) {
            _mm256_storeu_si256(dst + v,
                                unmatched.paint ? painted[v] : _mm256_loadu_si256(src + v));
        }
        // Pixels 0 to 3 in the low halves, 4 to 7 in the high ones.
        const auto* samples = reinterpret_cast<const std::uint32_t*>(p);
        __m256i x0 = loadHalves(p, p + 4);
        __m256i x1 = loadHalves(reinterpret_cast<const Pixel*>(samples + 4),
                                reinterpret_cast<const Pixel*>(samples + 16));
        __m256i x2 = loadHalves(reinterpret_cast<const Pixel*>(samples + 8),
                                reinterpret_cast<const Pixel*>(samples + 20));
        if (!anyMayHold(probe, _mm256_packus_epi16(_mm256_packus_epi32(x0, x1),
                                                   _mm256_packus_epi32(x2, x2)))) {
            continue;
        }
        for (std::int32_t k = 0; k < 8; ++k) {
            if (filter.holds(filter.indexOf(keyOf(p[k]))))
                candidates.resolve(p[k], out[column + k]);
        }
    }
    return column;
}
#endif

}  // namespace

void exactHashed(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    ExactTable table(rule.pairCount, rule.oldColors);
    eachPixel(rule, in, out, width,
              [&](Pixel p) -> std::int32_t { return table.find(p, rule.oldColors); });
}

struct ExactLookup {
    Filter filter;
    ExactTable table;

    explicit ExactLookup(const MatchRule& rule) : table(rule.pairCount, rule.oldColors) {}
};

void ExactLookupDelete::operator()(ExactLookup* lookup) const { delete lookup; }

ExactLookupOwner makeExactLookup(const MatchRule& rule) {
    if (!rule.fastWaysServe() || !rule.exact() || rule.pairCount <= fewPairs) return {};
    ExactLookupOwner lookup(new (std::nothrow) ExactLookup(rule));
    // Built once, the filter takes all its bits: it is never cleared again.
    if (lookup && !buildFilter(lookup->filter, INT32_MAX, rule.pairCount, rule.oldColors)) {
        lookup.reset();
    }
    return lookup;
}

namespace {

bool filterWith(const MatchRule& rule, const Filter& filter, const ExactTable& table,
                const Pixel* in, Pixel* out, std::int32_t width) {
    Candidates candidates{table, rule.oldColors, rule.newColors};
    const Unmatched unmatched = rule.unmatched;
    std::int32_t column = 0;
#if KAVREL_HAS_AVX2_PATHS
    if (kavrel::simdLevel() >= kavrel::SimdLevel::avx2) {
        column = filteredAvx2(in, out, width, unmatched, filter, candidates);
    }
#endif
    for (; column < width; ++column) {
        Pixel p = in[column];
        out[column] = unmatched.of(p);
        if (filter.holds(filter.indexOf(keyOf(p)))) candidates.resolve(p, out[column]);
    }
    return true;
}

// The pixel at bytes, given the colour it becomes where the table holds it
// (else what it becomes unmatched).
void resolveBytes(Candidates& candidates, Pixel p, Unmatched unmatched, unsigned char* bytes) {
    Pixel now = unmatched.of(p);
    candidates.resolve(p, now);
    writePixelBytes(now, bytes);
}

#if KAVREL_HAS_AVX2_PATHS
// The filter's pass over a row of bytes, in place, eight pixels a step:
// their 24 bytes are the keys the filter hashes, once spread one to a lane.
// Returns the pixels done; 32 bytes are read a step, so it stops at least
// three pixels short of the end.
KAVREL_TARGET_AVX2 std::int32_t filteredBytesAvx2(unsigned char* bytes, std::int32_t width,
                                                  Unmatched unmatched, const Filter& filter,
                                                  Candidates& candidates) {
    unsigned char painted[24];
    for (int j = 0; j < 24; ++j) {
        painted[j] = static_cast<unsigned char>((&unmatched.color.red)[j % 3]);
    }
    // Pixels 0 to 3 in the low half, 4 to 7 in the high one.
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    const FilterProbe probe = probeOf(filter);
    std::int32_t column = 0;
    for (; column + 11 <= width; column += 8, bytes += 24) {
        if (!anyMayHold(probe,
                        _mm256_permutevar8x32_epi32(
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)), halves))) {
            if (unmatched.paint) std::copy(painted, painted + 24, bytes);
            continue;
        }
        for (std::int32_t k = 0; k < 8; ++k) {
            unsigned char* at = bytes + 3 * k;
            const Pixel p = pixelOfBytes(at);
            if (filter.holds(filter.indexOf(keyOf(p)))) {
                resolveBytes(candidates, p, unmatched, at);
            } else if (unmatched.paint) {
                std::copy(painted, painted + 3, at);
            }
        }
    }
    return column;
}
#endif

#if KAVREL_HAS_SHUFFLE_PATHS
// The filter's pass over a row of bytes, in place, in 16-byte vectors with
// byte shuffles: four pixels' twelve bytes spread one pixel to a lane are
// their keys, hashed at once. Returns the pixels done; 16 bytes are read a
// step, so it stops at least two pixels short of the end.
KAVREL_TARGET_SHUFFLES std::int32_t filteredBytesInVectors(unsigned char* bytes, std::int32_t width,
                                                           Unmatched unmatched,
                                                           const Filter& filter,
                                                           Candidates& candidates) {
    constexpr unsigned char none = 0x80;
    const Bytes16 spread{0, 1, 2, none, 3, 4, 5, none, 6, 7, 8, none, 9, 10, 11, none};
    std::int32_t column = 0;
    for (; column + 6 <= width; column += 4, bytes += 12) {
        const auto keys = (Words4)shuffleBytes(loadBytes16(bytes), spread);
        const Words4 indices = keys * filterMultiplier >> filter.shift;
        unsigned hits = 0;
        for (int k = 0; k < 4; ++k) hits |= unsigned{filter.marks[indices[k]]} << k;
        if (hits == 0 && !unmatched.paint) continue;
        for (int k = 0; k < 4; ++k) {
            unsigned char* at = bytes + 3 * k;
            if (hits >> k & 1) {
                resolveBytes(candidates, pixelOfBytes(at), unmatched, at);
            } else if (unmatched.paint) {
                writePixelBytes(unmatched.color, at);
            }
        }
    }
    return column;
}
#endif

}  // namespace

void exactFilteredBytes(const MatchRule& rule, unsigned char* bytes, std::int32_t width) {
    Candidates candidates{rule.exactLookup->table, rule.oldColors, rule.newColors};
    const Filter& filter = rule.exactLookup->filter;
    const Unmatched unmatched = rule.unmatched;
    std::int32_t column = 0;
#if KAVREL_HAS_AVX2_PATHS
    if (kavrel::simdLevel() >= kavrel::SimdLevel::avx2) {
        column = filteredBytesAvx2(bytes, width, unmatched, filter, candidates);
    }
#endif
#if KAVREL_HAS_SHUFFLE_PATHS
    if (column == 0 && kavrel::simdLevel() >= kavrel::SimdLevel::shuffles) {
        column = filteredBytesInVectors(bytes, width, unmatched, filter, candidates);
    }
#endif
    for (; column < width; ++column) {
        unsigned char* at = bytes + 3 * static_cast<std::size_t>(column);
        const Pixel p = pixelOfBytes(at);
        if (filter.holds(filter.indexOf(keyOf(p)))) {
            resolveBytes(candidates, p, unmatched, at);
        } else if (unmatched.paint) {
            writePixelBytes(unmatched.color, at);
        }
    }
}

bool exactFiltered(const MatchRule& rule, const Pixel* in, Pixel* out, std::int32_t width) {
    if (rule.exactLookup != nullptr) {
        return filterWith(rule, rule.exactLookup->filter, rule.exactLookup->table, in, out, width);
    }
    // Without one kept for the image, this call builds its own, with a
    // filter as small as the row allows, as clearing it is paid each time.
    static_assert(sizeof(Filter) + sizeof(ExactTable) <= stackForLookups);
    Filter filter;
    if (!buildFilter(filter, width, rule.pairCount, rule.oldColors)) return false;
    ExactTable table(rule.pairCount, rule.oldColors);
    return filterWith(rule, filter, table, in, out, width);
}
