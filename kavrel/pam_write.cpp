/*
 * Writes images as raw PAM with four samples a pixel: the header as text, then rows whose colours
 * and alpha, held in separate arrays, are interleaved into bytes. A row goes out in pieces of
 * bounded size, built in reserved output space for stdout and in a stack buffer for other files.
 * The header must be written first, and its maxval must be the one given for each row, since
 * maxval above 255 makes samples two bytes wide.
 */
#include <algorithm>
#include <cstdio>

#include "kavrel/output_stream.h"
#include "kavrel/ppm_write.h"
#include "kavrel/simd_level.h"

#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace kavrel {
namespace {

// Pixels are interleaved with their alpha in pieces of this many bytes.
constexpr std::size_t chunkBytes = largestReservation;

#if KAVREL_HAS_AVX2_PATHS
// interleave<1> below, four pixels at a time; returns the pixels done.
KAVREL_TARGET_AVX2 std::size_t interleaveAvx2(const Pixel* row, const std::uint16_t* alpha,
                                              unsigned char* dst, std::size_t count) {
    // Index -1 makes a zero byte, so the colours leave every fourth byte clear for alpha and the
    // two shuffles can simply be ORed.
    const __m128i colours = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alphas =
        _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
    const auto* in = reinterpret_cast<const __m128i*>(&row->red);
    std::size_t i = 0;
    // Four pixels are twelve 32-bit samples, exactly three vectors, which relies on Pixels lying
    // in memory as a flat run of samples. Up to three pixels remain for the caller.
    for (; i + 4 <= count; i += 4, in += 3) {
        // Samples are at most 255 here, so the saturating packs narrow them exactly.
        __m128i low = _mm_packs_epi32(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
        __m128i high = _mm_packs_epi32(_mm_loadu_si128(in + 2), _mm_setzero_si128());
        __m128i rgb = _mm_packus_epi16(low, high);
        __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + i));
        a = _mm_packus_epi16(a, a);
        __m128i pixels = _mm_or_si128(_mm_shuffle_epi8(rgb, colours), _mm_shuffle_epi8(a, alphas));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), pixels);
    }
    return i;
}
#endif

// Each pixel's red, green, blue and alpha, most significant byte first.
template <int bytesPerSample>
void interleave(const Pixel* row, const std::uint16_t* alpha, unsigned char* dst,
                std::size_t count) {
    std::size_t i = 0;
#if KAVREL_HAS_AVX2_PATHS
    if constexpr (bytesPerSample == 1) {
        if (simdLevel() >= SimdLevel::avx2) i = interleaveAvx2(row, alpha, dst, count);
    }
#endif
    // Takes up where the vector path stopped: of 10 pixels it does 8, leaving 2 here; without it,
    // i is 0 and all are done here.
    for (; i < count; ++i) {
        const std::uint32_t samples[4] = {row[i].red, row[i].green, row[i].blue, alpha[i]};
        unsigned char* at = dst + i * 4 * bytesPerSample;
        for (int k = 0; k < 4; ++k) {
            if constexpr (bytesPerSample == 2) {
                at[2 * k] = static_cast<unsigned char>(samples[k] >> 8);
                at[2 * k + 1] = static_cast<unsigned char>(samples[k]);
            } else {
                at[k] = static_cast<unsigned char>(samples[k]);
            }
        }
    }
}

}  // namespace

// The longest possible numbers still leave the text under 100 characters, so it is never truncated
// and length is exactly what was stored.
Error writePamHeader(std::FILE* file, std::int32_t width, std::int32_t height,
                     std::uint32_t maxval) {
    char header[128];
    int length = std::snprintf(header, sizeof header,
                               "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %u\nTUPLTYPE RGB_ALPHA\n"
                               "ENDHDR\n",
                               width, height, maxval);
    return writeOutput(file, header, static_cast<std::size_t>(length));
}

// A width of zero or less writes nothing and succeeds. An error ends the row at once, with earlier
// pieces already handed on.
Error writeRowWithAlpha(std::FILE* file, const Pixel* row, const std::uint16_t* alpha,
                        std::int32_t width, std::uint32_t maxval) {
    const std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
    const std::size_t bytesPerSample = maxval > 255 ? 2 : 1;
    // Counted in whole pixels of 4 or 8 bytes, so no pixel straddles two pieces.
    const std::size_t pixelsPerChunk = chunkBytes / (4 * bytesPerSample);
    unsigned char chunk[chunkBytes];
    for (std::size_t start = 0; start < columns; start += pixelsPerChunk) {
        const std::size_t count = std::min(pixelsPerChunk, columns - start);
        const std::size_t bytes = count * 4 * bytesPerSample;
        unsigned char* dst = chunk;
        if (file == stdout) {
            if (Error error = reserveOutput(bytes, dst)) return error;
        }
        if (bytesPerSample == 1) {
            interleave<1>(row + start, alpha + start, dst, count);
        } else {
            interleave<2>(row + start, alpha + start, dst, count);
        }
        // Committed only after interleave has filled the reserved bytes.
        if (file == stdout) {
            commitOutput(bytes);
        } else if (Error error = writeOutput(file, chunk, bytes)) {
            return error;
        }
    }
    return {};
}

}  // namespace kavrel
