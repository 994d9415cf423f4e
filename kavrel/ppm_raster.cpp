#include <algorithm>
#include <cstring>
#include <string>

#include "kavrel/input_forms.h"
#include "kavrel/ppm_read.h"
#include "kavrel/simd_level.h"
#include "pam_header.h"
#include "tokens.h"

#if KAVREL_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

namespace kavrel {
namespace {

// The row being read, counted from 1, for messages.
std::string rowNumber(const PmStream& stream) { return std::to_string(stream.rowsRead + 1); }

Error rasterEndsError(const PmStream& stream) {
    return endOfInputError(stream, makeError(ErrorCode::rasterEnds, imageName(stream),
                                             rowNumber(stream), std::to_string(stream.height)));
}

// ---- raw rasters ----

// A row of Pixels is a flat array of 3 * width samples: the conversions
// below work on it as such, in loops the compiler can vectorise.
inline std::uint32_t* samplesOf(Pixel* row) { return &row->red; }

template <int bytesPerSample>
std::uint32_t sampleAt(const unsigned char* src, std::size_t index) {
    if constexpr (bytesPerSample == 1) return src[index];
    return static_cast<std::uint32_t>(src[2 * index]) << 8 | src[2 * index + 1];
}

template <int bytesPerSample>
void widenSamples(const unsigned char* src, std::uint32_t* dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) dst[i] = sampleAt<bytesPerSample>(src, i);
}

#if KAVREL_HAS_AVX2_PATHS
KAVREL_TARGET_AVX2 void widenBytesAvx2(const unsigned char* src, std::uint32_t* dst,
                                       std::size_t count) {
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        for (std::size_t k = 0; k < 32; k += 8) {
            __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i + k));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + k),
                                _mm256_cvtepu8_epi32(bytes));
        }
    }
    widenSamples<1>(src + i, dst + i, count - i);
}

// Two-byte samples, most significant byte first: swapped within each pair
// of bytes, then widened.
KAVREL_TARGET_AVX2 void widenPairsAvx2(const unsigned char* src, std::uint32_t* dst,
                                       std::size_t count) {
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_cvtepu16_epi32(_mm_shuffle_epi8(pairs, swap)));
    }
    widenSamples<2>(src + 2 * i, dst + i, count - i);
}
#endif

template <int bytesPerSample>
void widenRow(const unsigned char* src, std::uint32_t* dst, std::size_t count) {
#if KAVREL_HAS_AVX2_PATHS
    if (simdLevel() >= SimdLevel::avx2) {
        if constexpr (bytesPerSample == 1) {
            widenBytesAvx2(src, dst, count);
        } else {
            widenPairsAvx2(src, dst, count);
        }
        return;
    }
#endif
    widenSamples<bytesPerSample>(src, dst, count);
}

#if KAVREL_HAS_AVX2_PATHS
// The largest of count two-byte samples, most significant byte first,
// sixteen at a time: the most significant bytes' largest first, then the
// others' among the samples that have it.
KAVREL_TARGET_AVX2 std::uint32_t largestPairAvx2(const unsigned char* src, std::size_t count) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    __m256i largest = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
        largest = _mm256_max_epu16(largest, _mm256_shuffle_epi8(pairs, swap));
    }
    alignas(32) std::uint16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
    std::uint32_t result = 0;
    for (std::uint16_t lane : lanes) result = std::max<std::uint32_t>(result, lane);
    for (; i < count; ++i) result = std::max(result, sampleAt<2>(src, i));
    return result;
}
#endif

// Whether any of count samples exceeds maxval. Compared as signed 32-bit
// values (all samples fit), which plain SSE2 vectorises; two-byte samples
// with AVX2, sixteen at a time.
template <int bytesPerSample>
bool anyAbove(const unsigned char* src, std::size_t count, std::uint32_t maxval) {
    if (maxval >= (bytesPerSample == 1 ? 255u : 65535u)) return false;
#if KAVREL_HAS_AVX2_PATHS
    if constexpr (bytesPerSample == 2) {
        if (simdLevel() >= SimdLevel::avx2) return largestPairAvx2(src, count) > maxval;
    }
#endif
    auto limit = static_cast<std::int32_t>(maxval);
    int above = 0;
    for (std::size_t i = 0; i < count; ++i) {
        above |= static_cast<std::int32_t>(sampleAt<bytesPerSample>(src, i)) > limit;
    }
    return above != 0;
}

// The first of count samples above maxval, for the message.
template <int bytesPerSample>
std::uint32_t firstAbove(const unsigned char* src, std::size_t count, std::uint32_t maxval) {
    for (std::size_t s = 0; s < count; ++s) {
        if (sampleAt<bytesPerSample>(src, s) > maxval) return sampleAt<bytesPerSample>(src, s);
    }
    return 0;
}

// Converts count pixels of a raw pixmap or greymap. False at the first
// sample above maxval, which is returned in bad.
template <int samplesPerPixel, int bytesPerSample>
bool convertRaw(const unsigned char* src, Pixel* dst, std::size_t count, std::uint32_t maxval,
                std::uint32_t& bad) {
    std::size_t samples = count * samplesPerPixel;
    if (anyAbove<bytesPerSample>(src, samples, maxval)) {
        bad = firstAbove<bytesPerSample>(src, samples, maxval);
        return false;
    }
    if constexpr (samplesPerPixel == 3) {
        widenRow<bytesPerSample>(src, samplesOf(dst), samples);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t grey = sampleAt<bytesPerSample>(src, i);
            dst[i] = Pixel{grey, grey, grey};
        }
    }
    return true;
}

// Converts pixels pixels of a raw bitmap whose first pixel is the most
// significant bit of src[0].
bool convertBitmap(const unsigned char* src, Pixel* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t white = ((src[i / 8] >> (7 - i % 8)) & 1) ? 0 : bitmapWhite;
        dst[i] = Pixel{white, white, white};
    }
    return true;
}

#if KAVREL_HAS_AVX2_PATHS
// Four pixels of 8-bit red, green, blue and alpha at a time: the colours
// widened into Pixels, the alpha samples into alpha (when given). Returns
// the pixels done.
KAVREL_TARGET_AVX2 std::size_t splitAlphaAvx2(const unsigned char* src, Pixel* dst,
                                              std::uint16_t* alpha, std::size_t count) {
    const __m128i colours = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i alphas =
        _mm_setr_epi8(3, -1, 7, -1, 11, -1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    auto* out = reinterpret_cast<__m128i*>(&dst->red);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4, out += 3) {
        __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        __m128i rgb = _mm_shuffle_epi8(pixels, colours);
        _mm_storeu_si128(out, _mm_cvtepu8_epi32(rgb));
        _mm_storeu_si128(out + 1, _mm_cvtepu8_epi32(_mm_srli_si128(rgb, 4)));
        _mm_storeu_si128(out + 2, _mm_cvtepu8_epi32(_mm_srli_si128(rgb, 8)));
        if (alpha != nullptr) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha + i),
                             _mm_shuffle_epi8(pixels, alphas));
        }
    }
    return i;
}
#endif

// Converts count pixels of grey and alpha (2 samples) or RGB and alpha (4),
// the alpha samples into alpha when it is given. False at the first sample
// above maxval, which is returned in bad.
template <int samplesPerPixel, int bytesPerSample>
bool convertWithAlpha(const unsigned char* src, Pixel* dst, std::uint16_t* alpha, std::size_t count,
                      std::uint32_t maxval, std::uint32_t& bad) {
    const std::size_t samples = count * samplesPerPixel;
    if (anyAbove<bytesPerSample>(src, samples, maxval)) {
        bad = firstAbove<bytesPerSample>(src, samples, maxval);
        return false;
    }
    std::size_t i = 0;
#if KAVREL_HAS_AVX2_PATHS
    if constexpr (samplesPerPixel == 4 && bytesPerSample == 1) {
        if (simdLevel() >= SimdLevel::avx2) i = splitAlphaAvx2(src, dst, alpha, count);
    }
#endif
    for (std::size_t k = i; k < count; ++k) {
        const std::size_t at = k * samplesPerPixel;
        std::uint32_t first = sampleAt<bytesPerSample>(src, at);
        dst[k] = samplesPerPixel == 4 ? Pixel{first, sampleAt<bytesPerSample>(src, at + 1),
                                              sampleAt<bytesPerSample>(src, at + 2)}
                                      : Pixel{first, first, first};
        if (alpha != nullptr) {
            alpha[k] =
                static_cast<std::uint16_t>(sampleAt<bytesPerSample>(src, at + samplesPerPixel - 1));
        }
    }
    return true;
}

struct RawLayout {
    std::size_t unitBytes;   // bytes converted together
    std::size_t unitPixels;  // pixels they hold (the last unit of a bitmap row may hold fewer)
};

bool convertUnits(const FormatEntry& format, int samplesPerPixel, std::uint32_t maxval,
                  const unsigned char* src, Pixel* dst, std::uint16_t* alpha, std::size_t pixels,
                  std::uint32_t& bad) {
    bool wide = maxval > 255;
    if (format.bitmap) return convertBitmap(src, dst, pixels);
    if (samplesPerPixel == 4) {
        return wide ? convertWithAlpha<4, 2>(src, dst, alpha, pixels, maxval, bad)
                    : convertWithAlpha<4, 1>(src, dst, alpha, pixels, maxval, bad);
    }
    if (samplesPerPixel == 2) {
        return wide ? convertWithAlpha<2, 2>(src, dst, alpha, pixels, maxval, bad)
                    : convertWithAlpha<2, 1>(src, dst, alpha, pixels, maxval, bad);
    }
    if (samplesPerPixel == 3) {
        return wide ? convertRaw<3, 2>(src, dst, pixels, maxval, bad)
                    : convertRaw<3, 1>(src, dst, pixels, maxval, bad);
    }
    return wide ? convertRaw<1, 2>(src, dst, pixels, maxval, bad)
                : convertRaw<1, 1>(src, dst, pixels, maxval, bad);
}

Error readRawRow(PmStream& stream, const FormatEntry& format, int samplesPerPixel, Pixel* row,
                 std::uint16_t* alpha, std::size_t width, std::uint32_t maxval) {
    RawLayout layout =
        format.bitmap
            ? RawLayout{1, 8}
            : RawLayout{static_cast<std::size_t>(samplesPerPixel) * (maxval > 255 ? 2 : 1), 1};
    std::size_t done = 0;  // pixels converted
    std::uint32_t bad = 0;
    auto converted = [&](const unsigned char* src, std::size_t units) -> Error {
        std::size_t pixels = std::min(units * layout.unitPixels, width - done);
        if (!convertUnits(format, samplesPerPixel, maxval, src, row + done,
                          alpha != nullptr ? alpha + done : nullptr, pixels, bad)) {
            return makeError(ErrorCode::sampleAboveMaxval, imageName(stream), std::to_string(bad),
                             rowNumber(stream), std::to_string(maxval));
        }
        done += pixels;
        return {};
    };
    while (done < width) {
        std::size_t unitsLeft = (width - done + layout.unitPixels - 1) / layout.unitPixels;
        std::size_t available = static_cast<std::size_t>(stream.end - stream.pos);
        if (available >= layout.unitBytes) {
            std::size_t units = std::min(available / layout.unitBytes, unitsLeft);
            const unsigned char* src = stream.pos;
            stream.pos += units * layout.unitBytes;
            if (Error error = converted(src, units)) return error;
            continue;
        }
        // A pixel split across two refills: gather it first.
        unsigned char unit[8];
        std::size_t have = available;
        std::memcpy(unit, stream.pos, have);
        stream.pos = stream.end;
        while (have < layout.unitBytes) {
            if (!refill(stream)) return rasterEndsError(stream);
            std::size_t take = std::min(layout.unitBytes - have,
                                        static_cast<std::size_t>(stream.end - stream.pos));
            std::memcpy(unit + have, stream.pos, take);
            stream.pos += take;
            have += take;
        }
        if (Error error = converted(unit, 1)) return error;
    }
    return {};
}

// ---- plain rasters ----

// False with error set when the sample is missing or bad. Every sample of a
// plain raster comes through here: the error is built only when there is one.
bool readPlainSample(PmStream& stream, std::uint32_t maxval, std::uint32_t& sample, Error& error) {
    skipSeparators(stream);
    if (peekByte(stream) < 0) {
        error = rasterEndsError(stream);
        return false;
    }
    std::uint64_t value = 0;
    std::string token;
    if (!readDecimal(stream, value, token)) {
        error = makeError(ErrorCode::badPlainSample, imageName(stream), token, rowNumber(stream));
        return false;
    }
    if (value > maxval) {
        error = makeError(ErrorCode::sampleAboveMaxval, imageName(stream), numberText(value, token),
                          rowNumber(stream), std::to_string(maxval));
        return false;
    }
    sample = static_cast<std::uint32_t>(value);
    return true;
}

Error readPlainRow(PmStream& stream, const FormatEntry& format, Pixel* row, std::size_t width,
                   std::uint32_t maxval) {
    Error error;
    for (std::size_t i = 0; i < width; ++i) {
        if (format.bitmap) {
            skipSeparators(stream);
            int c = getByte(stream);
            if (c < 0) return rasterEndsError(stream);
            if (c != '0' && c != '1') {
                return makeError(ErrorCode::badBitmapDigit, imageName(stream),
                                 std::string(1, static_cast<char>(c)), rowNumber(stream));
            }
            std::uint32_t white = c == '0' ? bitmapWhite : 0;
            row[i] = Pixel{white, white, white};
            continue;
        }
        std::uint32_t samples[3];
        for (int s = 0; s < format.samplesPerPixel; ++s) {
            if (!readPlainSample(stream, maxval, samples[s], error)) return error;
        }
        row[i] = format.samplesPerPixel == 3 ? Pixel{samples[0], samples[1], samples[2]}
                                             : Pixel{samples[0], samples[0], samples[0]};
    }
    return {};
}

}  // namespace

Error readRow(PmStream& stream, Pixel* row, std::int32_t width, std::uint32_t maxval,
              std::int32_t format) {
    return readRowWithAlpha(stream, row, nullptr, width, maxval, format);
}

Error readRowWithAlpha(PmStream& stream, Pixel* row, std::uint16_t* alpha, std::int32_t width,
                       std::uint32_t maxval, std::int32_t format) {
    const FormatEntry* entry = findFormat(format & 0xFFFF);
    if (entry == nullptr) return makeError(ErrorCode::badMagic, imageName(stream));
    const int samplesPerPixel = isPam(format) ? depthOfPam(format) : entry->samplesPerPixel;
    std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
    // Black and white samples are 0 and 1 in the raster, checked as such,
    // and 0 and bitmapWhite once read.
    const bool blackAndWhite = isBlackAndWhitePam(format);
    Error error = entry->raw ? readRawRow(stream, *entry, samplesPerPixel, row, alpha, columns,
                                          blackAndWhite ? 1 : maxval)
                             : readPlainRow(stream, *entry, row, columns, maxval);
    if (error) return error;
    if (blackAndWhite) {
        for (std::size_t i = 0; i < columns; ++i) {
            row[i] = Pixel{row[i].red * bitmapWhite, row[i].green * bitmapWhite,
                           row[i].blue * bitmapWhite};
            if (alpha != nullptr) alpha[i] = static_cast<std::uint16_t>(alpha[i] * bitmapWhite);
        }
    }
    ++stream.rowsRead;
    return error;
}

int pixelBytesOfRows(std::int32_t format, std::uint32_t maxval) {
    const FormatEntry* entry = findFormat(format & 0xFFFF);
    if (entry == nullptr || !entry->raw || entry->bitmap || maxval > 65535) return 0;
    const int samples = isPam(format) ? depthOfPam(format) : entry->samplesPerPixel;
    if (maxval > 255) return samples == 3 ? 6 : 0;
    return samples == 3 || samples == 4 ? samples : 0;
}

Error readRowBytes(PmStream& stream, unsigned char* bytes, std::int32_t width, std::uint32_t maxval,
                   std::int32_t format) {
    const int pixelBytes = pixelBytesOfRows(format, maxval);
    if (pixelBytes == 0) return makeError(ErrorCode::badMagic, imageName(stream));
    const std::size_t size =
        static_cast<std::size_t>(pixelBytes) * static_cast<std::size_t>(std::max(width, 0));
    const bool wide = pixelBytes == 6;
    const auto unit = static_cast<std::size_t>(pixelBytes);
    // done: the bytes read; checked: those of whole pixels checked.
    std::size_t done = 0, checked = 0;
    while (done < size) {
        if (stream.pos == stream.end && !refill(stream)) return rasterEndsError(stream);
        const std::size_t take =
            std::min(size - done, static_cast<std::size_t>(stream.end - stream.pos));
        std::memcpy(bytes + done, stream.pos, take);
        stream.pos += take;
        done += take;
        // Checked a whole pixel at a time as they arrive, as readRow checks
        // them: a bad sample of a pixel before the raster ends is the error
        // told, one of a pixel that it ends within is not.
        const unsigned char* from = bytes + checked;
        const std::size_t whole = (done - checked) / unit * unit;
        const std::size_t samples = wide ? whole / 2 : whole;
        if (wide ? anyAbove<2>(from, samples, maxval) : anyAbove<1>(from, samples, maxval)) {
            const std::uint32_t bad =
                wide ? firstAbove<2>(from, samples, maxval) : firstAbove<1>(from, samples, maxval);
            return makeError(ErrorCode::sampleAboveMaxval, imageName(stream), std::to_string(bad),
                             rowNumber(stream), std::to_string(maxval));
        }
        checked += whole;
    }
    ++stream.rowsRead;
    return {};
}

bool formatHasAlpha(std::int32_t format) {
    return isPam(format) && (depthOfPam(format) == 2 || depthOfPam(format) == 4);
}

}  // namespace kavrel

void ppm_readppmrow(PmStream* stream, Pixel* row, std::int32_t width, std::uint32_t maxval,
                    std::int32_t format) {
    if (kavrel::Error error = kavrel::readRow(*stream, row, width, maxval, format)) {
        kavrel::failWith(error);
    }
}
