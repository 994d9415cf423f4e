/*
 * Writes PPM headers and pixel rows to a C stream, in raw (P6) or plain decimal (P3) form. Raw
 * rows are converted piece by piece, one byte per sample for a maxval up to 255 and two above it,
 * by AVX2 or more portable loops that give the same bytes for samples within maxval. Functions in
 * the namespace return an Error, which the ppm_ functions at the end hand to failWith. No position
 * is kept between calls, so the caller must write the header first and then the rows from top to
 * bottom.
 */
#include "kavrel/ppm_write.h"

#include <algorithm>
#include <cstring>

#include "kavrel/output_stream.h"
#include "kavrel/simd_level.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace kavrel {
namespace {

// Counts the characters of a line without its newline.
constexpr std::size_t longestPlainLine = 70;
// Rows are converted in pieces of this size, into standard output's buffer
// or, for other streams, a buffer on the stack.
constexpr std::size_t chunkBytes = largestReservation;

Error writeBytes(std::FILE* file, const void* data, std::size_t size) {
    return writeOutput(file, data, size);
}

// A row of Pixels is a flat array of 3 * width samples; narrowing it in
// plain loops lets the compiler vectorise them.
void narrowSamples(const std::uint32_t* src, unsigned char* dst, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Samples are at most 255 here, so two saturating packs narrow them exactly.
    for (; i + 16 <= count; i += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(src + i);
        __m128i low = _mm_packs_epi32(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
        __m128i high = _mm_packs_epi32(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(low, high));
    }
#endif
    // Takes the last samples, fewer than 16 after the vector loop, or the whole row where SSE2 is
    // not compiled in.
    for (; i < count; ++i) dst[i] = static_cast<unsigned char>(src[i]);
}

// Stores the high byte first, as PPM requires whatever the machine's byte order: 1000 (0x03E8)
// becomes 3, 232.
void splitSamples(const std::uint32_t* src, unsigned char* dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        dst[2 * i] = static_cast<unsigned char>(src[i] >> 8);
        dst[2 * i + 1] = static_cast<unsigned char>(src[i]);
    }
}

#if KAVREL_HAS_AVX2_PATHS
KAVREL_TARGET_AVX2 void narrowSamplesAvx2(const std::uint32_t* src, unsigned char* dst,
                                          std::size_t count) {
    std::size_t i = 0;
    // The packs work within each 128-bit half; the permutation puts the
    // four-byte groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 32 <= count; i += 32) {
        const auto* in = reinterpret_cast<const __m256i*>(src + i);
        __m256i low = _mm256_packs_epi32(_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1));
        __m256i high = _mm256_packs_epi32(_mm256_loadu_si256(in + 2), _mm256_loadu_si256(in + 3));
        // After the packs the four-byte groups start at samples 0, 8, 16, 24, 4, 12, 20, 28;
        // taking them in the order 0, 4, 1, 5, 2, 6, 3, 7 restores 0, 4, 8, 12 and so on.
        __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), bytes);
    }
    narrowSamples(src + i, dst + i, count - i);
}

// Samples of at most 65535, as two bytes each, most significant first.
KAVREL_TARGET_AVX2 void splitSamplesAvx2(const std::uint32_t* src, unsigned char* dst,
                                         std::size_t count) {
    // The byte shuffle also works within each 128-bit half, so the same sixteen indices appear
    // twice.
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto* in = reinterpret_cast<const __m256i*>(src + i);
        // The pack works within each 128-bit half; the permutation puts
        // the halves' quarters back in order.
        __m256i pairs = _mm256_packus_epi32(_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1));
        // 0xD8 selects quarters 0, 2, 1, 3: the pack leaves samples 0-3, 8-11, 4-7, 12-15, and
        // this swaps the middle two.
        pairs = _mm256_permute4x64_epi64(pairs, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * i),
                            _mm256_shuffle_epi8(pairs, swap));
    }
    splitSamples(src + i, dst + 2 * i, count - i);
}
#endif

void splitRow(const std::uint32_t* src, unsigned char* dst, std::size_t count) {
#if KAVREL_HAS_AVX2_PATHS
    // Tested at run time because the AVX2 function is compiled for instructions the CPU may lack;
    // calling it unchecked could stop the program with an illegal instruction.
    if (simdLevel() >= SimdLevel::avx2) {
        splitSamplesAvx2(src, dst, count);
        return;
    }
#endif
    splitSamples(src, dst, count);
}

void narrowRow(const std::uint32_t* src, unsigned char* dst, std::size_t count) {
#if KAVREL_HAS_AVX2_PATHS
    if (simdLevel() >= SimdLevel::avx2) {
        narrowSamplesAvx2(src, dst, count);
        return;
    }
#endif
    narrowSamples(src, dst, count);
}

Error writeRawRow(std::FILE* file, const Pixel* row, std::size_t width, std::uint32_t maxval) {
    if (width == 0) return {};  // the row may then be any pointer, even null
    unsigned char chunk[chunkBytes];
    const bool wide = maxval > 255;
    const std::size_t bytesPerSample = wide ? 2 : 1;
    const std::size_t samplesPerChunk = chunkBytes / bytesPerSample;
    const std::uint32_t* samples = &row->red;
    const std::size_t total = 3 * width;
    for (std::size_t start = 0; start < total; start += samplesPerChunk) {
        // The last piece may be shorter. A piece may also end inside a pixel, which does no harm
        // because samples are converted independently.
        std::size_t count = std::min(samplesPerChunk, total - start);
        std::size_t bytes = count * bytesPerSample;
        unsigned char* dst = chunk;
        if (file == stdout) {
            if (Error error = reserveOutput(bytes, dst)) return error;
        }
        if (wide) {
            splitRow(samples + start, dst, count);
        } else {
            narrowRow(samples + start, dst, count);
        }
        // Committed only once the bytes are filled in, and with the same count that was reserved;
        // other streams get the stack buffer instead.
        if (file == stdout) {
            commitOutput(bytes);
        } else if (Error error = writeBytes(file, chunk, bytes)) {
            return error;
        }
    }
    return {};
}

Error writePlainRow(std::FILE* file, const Pixel* row, std::size_t width) {
    if (width == 0) return {};
    char chunk[chunkBytes];
    std::size_t used = 0;
    std::size_t lineLength = 0;
    for (std::size_t i = 0; i < width; ++i) {
        for (std::uint32_t sample : {row[i].red, row[i].green, row[i].blue}) {
            char digits[16];
            int length = std::snprintf(digits, sizeof digits, "%u", sample);
            std::size_t size = static_cast<std::size_t>(length);
            // The 2 leaves room for a separator before this sample and for the newline after the
            // loop, which is stored without a check of its own. Flushing leaves lineLength alone,
            // since the text line continues in the next chunk.
            if (used + size + 2 > chunkBytes) {
                if (Error error = writeBytes(file, chunk, used)) return error;
                used = 0;
            }
            // With five-digit samples, eleven take 11 * 5 + 10 = 65 characters; a twelfth would
            // make 71, so it starts a new line.
            if (lineLength > 0 && lineLength + 1 + size > longestPlainLine) {
                chunk[used++] = '\n';
                lineLength = 0;
            } else if (lineLength > 0) {
                chunk[used++] = ' ';
                ++lineLength;
            }
            std::memcpy(chunk + used, digits, size);
            used += size;
            lineLength += size;
        }
    }
    chunk[used++] = '\n';
    return writeBytes(file, chunk, used);
}

}  // namespace

Error writeHeader(std::FILE* file, std::int32_t width, std::int32_t height, std::uint32_t maxval,
                  int plain) {
    // The longest text is 38 characters, with two 11-character dimensions and a 10-digit maxval,
    // so snprintf never truncates and length is the true size.
    char header[64];
    int length = std::snprintf(header, sizeof header, "%s\n%d %d\n%u\n", plain ? "P3" : "P6", width,
                               height, maxval);
    return writeBytes(file, header, static_cast<std::size_t>(length));
}

Error writeRow(std::FILE* file, const Pixel* row, std::int32_t width, std::uint32_t maxval,
               int plain) {
    // A negative width counts as zero, and then neither form writes anything, not even a newline.
    std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
    return plain ? writePlainRow(file, row, columns) : writeRawRow(file, row, columns, maxval);
}

// Passes on bytes that are already in their output form, without conversion or checks against a
// maxval.
Error writeRowBytes(std::FILE* file, const unsigned char* bytes, std::size_t size) {
    if (size == 0) return {};
    return writeBytes(file, bytes, size);
}

}  // namespace kavrel

void ppm_writeppminit(std::FILE* file, std::int32_t width, std::int32_t height,
                      std::uint32_t maxval, int plain) {
    if (kavrel::Error error = kavrel::writeHeader(file, width, height, maxval, plain)) {
        kavrel::failWith(error);
    }
}

void ppm_writeppmrow(std::FILE* file, const Pixel* row, std::int32_t width, std::uint32_t maxval,
                     int plain) {
    if (kavrel::Error error = kavrel::writeRow(file, row, width, maxval, plain)) {
        kavrel::failWith(error);
    }
}
