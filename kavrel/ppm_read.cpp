#include "kavrel/ppm_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace kavrel {
namespace {

struct FormatEntry {
    char digit;
    bool raw;
    bool bitmap;
    int samplesPerPixel;
};

constexpr FormatEntry formats[] = {
    {'1', false, true, 1}, {'2', false, false, 1}, {'3', false, false, 3},
    {'4', true, true, 1},  {'5', true, false, 1},  {'6', true, false, 3},
};

constexpr std::int32_t formatCode(char digit) { return ('P' << 8) | digit; }

const FormatEntry* findFormat(std::int32_t code) {
    for (const FormatEntry& entry : formats) {
        if (formatCode(entry.digit) == code) return &entry;
    }
    return nullptr;
}

// Width and height are signed 32-bit numbers for the program.
constexpr std::uint64_t largestDimension = 2147483647;
// Larger samples do not fit the two-byte raw encoding.
constexpr std::uint64_t largestMaxval = 65535;
// Numbers are read saturating here: anything larger is too large either way.
constexpr std::uint64_t numberCeiling = 10'000'000'000ULL;
// A bad token is shown this long at most; the message shortens it further.
constexpr std::size_t longestToken = 80;

bool isWhitespace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Skips a comment up to, not including, the LF or CR that ends it.
void skipComment(PmStream& stream) {
    ++stream.pos;
    for (int c = peekByte(stream); c >= 0 && c != '\n' && c != '\r'; c = peekByte(stream)) {
        ++stream.pos;
    }
}

void skipSeparators(PmStream& stream) {
    for (int c = peekByte(stream);; c = peekByte(stream)) {
        if (c == '#') {
            skipComment(stream);
        } else if (isWhitespace(c)) {
            ++stream.pos;
        } else {
            return;
        }
    }
}

bool endsToken(int c) { return c < 0 || c == '#' || isWhitespace(c); }

// Adds c to a token kept for a message; a long one keeps its start and end.
void keepInToken(std::string& token, int c) {
    if (token.size() == longestToken) token.erase(longestToken / 2, 1);
    token += static_cast<char>(c);
}

// Reads an unsigned decimal token. False when it holds anything but digits;
// the token's text is kept for the message either way, a number's without
// the leading zeros that hide its value.
bool readDecimal(PmStream& stream, std::uint64_t& value, std::string& token) {
    value = 0;
    token.clear();
    std::size_t zerosDropped = 0;
    int c = peekByte(stream);
    for (; isDigit(c); c = peekByte(stream)) {
        value = std::min(value * 10 + static_cast<std::uint64_t>(c - '0'), numberCeiling);
        if (token.size() == 1 && token[0] == '0') {
            token.clear();
            ++zerosDropped;
        }
        keepInToken(token, c);
        ++stream.pos;
    }
    if (!token.empty() && endsToken(c)) return true;
    token.insert(0, std::min(zerosDropped, longestToken / 2), '0');
    for (; !endsToken(c) && token.size() < longestToken; c = peekByte(stream)) {
        token += static_cast<char>(c);
        ++stream.pos;
    }
    return false;
}

Error readHeaderNumber(PmStream& stream, const char* label, std::uint64_t& value,
                       std::string& token) {
    skipSeparators(stream);
    if (peekByte(stream) < 0) {
        return endOfInputError(stream, makeError(ErrorCode::headerEnds, stream.displayName, label));
    }
    if (!readDecimal(stream, value, token)) {
        return makeError(ErrorCode::headerNotNumber, stream.displayName, label, token);
    }
    return {};
}

Error readDimension(PmStream& stream, const char* label, std::int32_t& dimension) {
    std::uint64_t value = 0;
    std::string token;
    if (Error error = readHeaderNumber(stream, label, value, token)) return error;
    if (value > largestDimension) {
        return makeError(ErrorCode::headerTooLarge, stream.displayName, label, token);
    }
    dimension = static_cast<std::int32_t>(value);
    return {};
}

// Other formats often given by mistake, known by their first bytes: each
// part of a signature is a run of bytes at an offset.
struct SignaturePart {
    std::size_t offset;
    std::string_view bytes;
};
struct Signature {
    const char* format;
    SignaturePart parts[2];
};
using namespace std::string_view_literals;
constexpr Signature otherFormats[] = {
    {"PNG", {{0, "\x89PNG\r\n\x1a\n"sv}, {0, ""sv}}},
    {"JPEG", {{0, "\xff\xd8\xff"sv}, {0, ""sv}}},
    {"GIF", {{0, "GIF87a"sv}, {0, ""sv}}},
    {"GIF", {{0, "GIF89a"sv}, {0, ""sv}}},
    {"TIFF", {{0, "II*\0"sv}, {0, ""sv}}},
    {"TIFF", {{0, "MM\0*"sv}, {0, ""sv}}},
    {"BMP", {{0, "BM"sv}, {6, "\0\0\0\0"sv}}},  // the reserved words are zero
    {"WebP", {{0, "RIFF"sv}, {8, "WEBP"sv}}},
    {"QOI", {{0, "qoif"sv}, {0, ""sv}}},
};
constexpr std::size_t longestSignature = 12;

// The format whose signature starts bytes, or null.
const char* otherFormat(std::string_view bytes) {
    for (const Signature& signature : otherFormats) {
        bool matches = true;
        for (const SignaturePart& part : signature.parts) {
            matches = matches && bytes.substr(std::min(part.offset, bytes.size()))
                                         .substr(0, part.bytes.size()) == part.bytes;
        }
        if (matches) return signature.format;
    }
    return nullptr;
}

Error readMagic(PmStream& stream, const FormatEntry*& format) {
    int first = getByte(stream);
    if (first < 0)
        return endOfInputError(stream, makeError(ErrorCode::emptyInput, stream.displayName));
    int second = getByte(stream);
    int after = peekByte(stream);
    bool separated = after < 0 || after == '#' || isWhitespace(after);
    if (first == 'P' && second == '7' && separated) {
        return makeError(ErrorCode::pamUnsupported, stream.displayName);
    }
    format = nullptr;
    for (const FormatEntry& entry : formats) {
        if (first == 'P' && second == entry.digit && separated) format = &entry;
    }
    if (format != nullptr) return {};
    // Not an image of ours: what it is instead is worth the few bytes more.
    std::string start{static_cast<char>(first)};
    for (int c = second; c >= 0 && start.size() < longestSignature; c = getByte(stream)) {
        start += static_cast<char>(c);
    }
    if (const char* name = otherFormat(start)) {
        return makeError(ErrorCode::otherImageFormat, stream.displayName, name);
    }
    return endOfInputError(stream, makeError(ErrorCode::badMagic, stream.displayName));
}

// In the raw forms exactly one whitespace byte ends the header; a comment
// right after the last number runs to its LF or CR, which is that byte.
void skipHeaderEnd(PmStream& stream) {
    if (peekByte(stream) == '#') skipComment(stream);
    if (peekByte(stream) >= 0) ++stream.pos;
}

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// The fewest raster bytes an image with this header can have: a plain
// sample takes a digit and, but for the last, a separator; plain bitmap
// digits need no separators.
std::uint64_t fewestRasterBytes(const FormatEntry& format, const ImageHeader& header) {
    auto width = static_cast<std::uint64_t>(header.width);
    auto height = static_cast<std::uint64_t>(header.height);
    if (format.bitmap) {
        return saturatingProduct(format.raw ? (width + 7) / 8 : width, height);
    }
    std::uint64_t samples = saturatingProduct(saturatingProduct(width, height),
                                              static_cast<std::uint64_t>(format.samplesPerPixel));
    if (format.raw) return saturatingProduct(samples, header.maxval > 255 ? 2 : 1);
    return samples == 0 ? 0 : saturatingProduct(samples, 2) - 1;
}

// The row being read, counted from 1, for messages.
std::string rowNumber(const PmStream& stream) { return std::to_string(stream.rowsRead + 1); }

Error rasterEndsError(const PmStream& stream) {
    return endOfInputError(stream, makeError(ErrorCode::rasterEnds, stream.displayName,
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

// Whether any of count samples exceeds maxval. Compared as signed 32-bit
// values (all samples fit), which plain SSE2 vectorises.
template <int bytesPerSample>
bool anyAbove(const unsigned char* src, std::size_t count, std::uint32_t maxval) {
    if (maxval >= (bytesPerSample == 1 ? 255u : 65535u)) return false;
    auto limit = static_cast<std::int32_t>(maxval);
    int above = 0;
    for (std::size_t i = 0; i < count; ++i) {
        above |= static_cast<std::int32_t>(sampleAt<bytesPerSample>(src, i)) > limit;
    }
    return above != 0;
}

// Converts count pixels of a raw pixmap or greymap. False at the first
// sample above maxval, which is returned in bad.
template <int samplesPerPixel, int bytesPerSample>
bool convertRaw(const unsigned char* src, Pixel* dst, std::size_t count, std::uint32_t maxval,
                std::uint32_t& bad) {
    std::size_t samples = count * samplesPerPixel;
    if (anyAbove<bytesPerSample>(src, samples, maxval)) {
        for (std::size_t s = 0; s < samples; ++s) {
            if (sampleAt<bytesPerSample>(src, s) > maxval) {
                bad = sampleAt<bytesPerSample>(src, s);
                break;
            }
        }
        return false;
    }
    if constexpr (samplesPerPixel == 3) {
        widenSamples<bytesPerSample>(src, samplesOf(dst), samples);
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
        std::uint32_t white = ((src[i / 8] >> (7 - i % 8)) & 1) ? 0 : 1;
        dst[i] = Pixel{white, white, white};
    }
    return true;
}

struct RawLayout {
    std::size_t unitBytes;   // bytes converted together
    std::size_t unitPixels;  // pixels they hold (the last unit of a bitmap row may hold fewer)
};

bool convertUnits(const FormatEntry& format, std::uint32_t maxval, const unsigned char* src,
                  Pixel* dst, std::size_t pixels, std::uint32_t& bad) {
    bool wide = maxval > 255;
    if (format.bitmap) return convertBitmap(src, dst, pixels);
    if (format.samplesPerPixel == 3) {
        return wide ? convertRaw<3, 2>(src, dst, pixels, maxval, bad)
                    : convertRaw<3, 1>(src, dst, pixels, maxval, bad);
    }
    return wide ? convertRaw<1, 2>(src, dst, pixels, maxval, bad)
                : convertRaw<1, 1>(src, dst, pixels, maxval, bad);
}

Error readRawRow(PmStream& stream, const FormatEntry& format, Pixel* row, std::size_t width,
                 std::uint32_t maxval) {
    RawLayout layout =
        format.bitmap
            ? RawLayout{1, 8}
            : RawLayout{static_cast<std::size_t>(format.samplesPerPixel) * (maxval > 255 ? 2 : 1),
                        1};
    std::size_t done = 0;  // pixels converted
    std::uint32_t bad = 0;
    auto converted = [&](const unsigned char* src, std::size_t units) -> Error {
        std::size_t pixels = std::min(units * layout.unitPixels, width - done);
        if (!convertUnits(format, maxval, src, row + done, pixels, bad)) {
            return makeError(ErrorCode::sampleAboveMaxval, stream.displayName, std::to_string(bad),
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

Error readPlainSample(PmStream& stream, std::uint32_t maxval, std::uint32_t& sample) {
    skipSeparators(stream);
    if (peekByte(stream) < 0) return rasterEndsError(stream);
    std::uint64_t value = 0;
    std::string token;
    if (!readDecimal(stream, value, token)) {
        return makeError(ErrorCode::badPlainSample, stream.displayName, token, rowNumber(stream));
    }
    if (value > maxval) {
        return makeError(ErrorCode::sampleAboveMaxval, stream.displayName, token, rowNumber(stream),
                         std::to_string(maxval));
    }
    sample = static_cast<std::uint32_t>(value);
    return {};
}

Error readPlainRow(PmStream& stream, const FormatEntry& format, Pixel* row, std::size_t width,
                   std::uint32_t maxval) {
    for (std::size_t i = 0; i < width; ++i) {
        if (format.bitmap) {
            skipSeparators(stream);
            int c = getByte(stream);
            if (c < 0) return rasterEndsError(stream);
            if (c != '0' && c != '1') {
                return makeError(ErrorCode::badBitmapDigit, stream.displayName,
                                 std::string(1, static_cast<char>(c)), rowNumber(stream));
            }
            std::uint32_t white = c == '0' ? 1 : 0;
            row[i] = Pixel{white, white, white};
            continue;
        }
        std::uint32_t samples[3];
        for (int s = 0; s < format.samplesPerPixel; ++s) {
            if (Error error = readPlainSample(stream, maxval, samples[s])) return error;
        }
        row[i] = format.samplesPerPixel == 3 ? Pixel{samples[0], samples[1], samples[2]}
                                             : Pixel{samples[0], samples[0], samples[0]};
    }
    return {};
}

}  // namespace

Error readHeader(PmStream& stream, ImageHeader& header) {
    const FormatEntry* format = nullptr;
    if (Error error = readMagic(stream, format)) return error;
    ImageHeader read;
    read.format = formatCode(format->digit);
    if (Error error = readDimension(stream, "width", read.width)) return error;
    if (Error error = readDimension(stream, "height", read.height)) return error;
    read.maxval = 1;
    if (!format->bitmap) {
        std::uint64_t value = 0;
        std::string token;
        if (Error error = readHeaderNumber(stream, "maxval", value, token)) return error;
        if (value == 0 || value > largestMaxval) {
            return makeError(ErrorCode::maxvalOutOfRange, stream.displayName, token);
        }
        read.maxval = static_cast<std::uint32_t>(value);
    }
    if (format->raw) skipHeaderEnd(stream);
    // A file shorter than its header promises fails here, before anyone
    // allocates rows for a raster that is not there.
    if (stream.knownSize >= 0) {
        std::uint64_t left = static_cast<std::uint64_t>(stream.knownSize) - consumedBytes(stream);
        std::uint64_t needed = fewestRasterBytes(*format, read);
        if (needed > left) {
            return makeError(ErrorCode::fileTooShort, stream.displayName, std::to_string(needed),
                             std::to_string(left));
        }
    }
    stream.height = read.height;
    stream.rowsRead = 0;
    header = read;
    return {};
}

Error readRow(PmStream& stream, Pixel* row, std::int32_t width, std::uint32_t maxval,
              std::int32_t format) {
    const FormatEntry* entry = findFormat(format);
    if (entry == nullptr) return makeError(ErrorCode::badMagic, stream.displayName);
    std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
    Error error = entry->raw ? readRawRow(stream, *entry, row, columns, maxval)
                             : readPlainRow(stream, *entry, row, columns, maxval);
    if (!error) ++stream.rowsRead;
    return error;
}

Error allocateRow(std::int32_t count, std::size_t size, void*& row) {
    std::size_t items = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (size != 0 && items > SIZE_MAX / size) {
        return makeError(ErrorCode::rowTooLarge, std::to_string(count));
    }
    row = std::malloc(std::max<std::size_t>(items * size, 1));
    if (row == nullptr) {
        return makeError(ErrorCode::outOfMemory, " for a row of " + std::to_string(count) + " pixels");
    }
    return {};
}

}  // namespace kavrel

void ppm_readppminit(PmStream* stream, std::int32_t* width, std::int32_t* height,
                     std::uint32_t* maxval, std::int32_t* format) {
    kavrel::ImageHeader header;
    if (kavrel::Error error = kavrel::readHeader(*stream, header)) kavrel::failWith(error);
    *width = header.width;
    *height = header.height;
    *maxval = header.maxval;
    *format = header.format;
}

void ppm_readppmrow(PmStream* stream, Pixel* row, std::int32_t width, std::uint32_t maxval,
                    std::int32_t format) {
    if (kavrel::Error error = kavrel::readRow(*stream, row, width, maxval, format)) {
        kavrel::failWith(error);
    }
}

void* pm_allocrow(std::int32_t count, std::size_t size) {
    void* row = nullptr;
    if (kavrel::Error error = kavrel::allocateRow(count, size, row)) kavrel::failWith(error);
    return row;
}
