#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "descriptors.h"
#include "kavrel/input_forms.h"
#include "kavrel/ppm_read.h"
#include "pam_header.h"
#include "tokens.h"

namespace kavrel {
namespace {

// Width and height are signed 32-bit numbers for the program.
constexpr std::uint64_t largestDimension = 2147483647;

Error readHeaderNumber(PmStream& stream, const char* label, std::uint64_t& value,
                       std::string& token) {
    skipSeparators(stream);
    if (peekByte(stream) < 0) {
        return endOfInputError(stream, makeError(ErrorCode::headerEnds, imageName(stream), label));
    }
    if (!readDecimal(stream, value, token)) {
        return makeError(ErrorCode::headerNotNumber, imageName(stream), label, token);
    }
    return {};
}

Error readDimension(PmStream& stream, const char* label, std::int32_t& dimension) {
    std::uint64_t value = 0;
    std::string token;
    if (Error error = readHeaderNumber(stream, label, value, token)) return error;
    if (value > largestDimension) {
        return makeError(ErrorCode::headerTooLarge, imageName(stream), label,
                         numberText(value, token));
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
            matches =
                matches &&
                bytes.substr(std::min(part.offset, bytes.size())).substr(0, part.bytes.size()) ==
                    part.bytes;
        }
        if (matches) return signature.format;
    }
    return nullptr;
}

// The format whose magic number first and second are, when the byte after
// them (negative at the input's end) lets them stand as one; else null.
const FormatEntry* formatOfMagic(int first, int second, int after) {
    if (first != 'P' || !endsToken(after)) return nullptr;
    for (const FormatEntry& entry : formats) {
        if (second == entry.digit) return &entry;
    }
    return nullptr;
}

Error readMagic(PmStream& stream, const FormatEntry*& format) {
    int first = getByte(stream);
    if (first < 0)
        return endOfInputError(stream, makeError(ErrorCode::emptyInput, imageName(stream)));
    int second = getByte(stream);
    format = formatOfMagic(first, second, peekByte(stream));
    if (format != nullptr) return {};
    // Not an image of ours: what it is instead is worth the few bytes more.
    std::string start{static_cast<char>(first)};
    for (int c = second; c >= 0 && start.size() < longestSignature; c = getByte(stream)) {
        start += static_cast<char>(c);
    }
    if (const char* name = otherFormat(start)) {
        return makeError(ErrorCode::otherImageFormat, imageName(stream), name);
    }
    return endOfInputError(stream, makeError(ErrorCode::badMagic, imageName(stream)));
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
    if (isPam(header.format)) {
        std::uint64_t samples =
            saturatingProduct(saturatingProduct(width, height),
                              static_cast<std::uint64_t>(depthOfPam(header.format)));
        return saturatingProduct(samples, header.maxval > 255 ? 2 : 1);
    }
    if (format.bitmap) {
        return saturatingProduct(format.raw ? (width + 7) / 8 : width, height);
    }
    std::uint64_t samples = saturatingProduct(saturatingProduct(width, height),
                                              static_cast<std::uint64_t>(format.samplesPerPixel));
    if (format.raw) return saturatingProduct(samples, header.maxval > 255 ? 2 : 1);
    return samples == 0 ? 0 : saturatingProduct(samples, 2) - 1;
}

Error readClassicHeader(PmStream& stream, const FormatEntry& format, ImageHeader& read);

}  // namespace

Error readHeader(PmStream& stream, ImageHeader& header) {
    ++stream.imagesBegun;
    const FormatEntry* format = nullptr;
    if (Error error = readMagic(stream, format)) return error;
    ImageHeader read;
    read.format = formatCode(format->digit);
    if (isPam(read.format)) {
        if (Error error = readPamHeader(stream, read)) return error;
    } else {
        if (Error error = readClassicHeader(stream, *format, read)) return error;
    }
    // A file shorter than its header promises fails here, before anyone
    // allocates rows for a raster that is not there.
    if (stream.knownSize >= 0) {
        std::uint64_t left = static_cast<std::uint64_t>(stream.knownSize) - consumedBytes(stream);
        std::uint64_t needed = fewestRasterBytes(*format, read);
        if (needed > left) {
            return makeError(ErrorCode::fileTooShort, imageName(stream), std::to_string(needed),
                             std::to_string(left));
        }
    }
    stream.height = read.height;
    stream.rowsRead = 0;
    header = read;
    return {};
}

namespace {

Error readClassicHeader(PmStream& stream, const FormatEntry& entry, ImageHeader& read) {
    const FormatEntry* format = &entry;
    if (Error error = readDimension(stream, "width", read.width)) return error;
    if (Error error = readDimension(stream, "height", read.height)) return error;
    read.maxval = bitmapWhite;
    if (!format->bitmap) {
        std::uint64_t value = 0;
        std::string token;
        if (Error error = readHeaderNumber(stream, "maxval", value, token)) return error;
        if (value == 0 || value > largestMaxval) {
            return makeError(ErrorCode::maxvalOutOfRange, imageName(stream),
                             numberText(value, token));
        }
        read.maxval = static_cast<std::uint32_t>(value);
    }
    if (format->raw) skipHeaderEnd(stream);
    return {};
}

}  // namespace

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

namespace kavrel {

Error skipToNextImage(PmStream& stream, bool& another) {
    int c = peekByte(stream);
    while (c >= 0 && isWhitespace(c)) {
        ++stream.pos;
        c = peekByte(stream);
    }
    another = c >= 0;
    if (!another && stream.readErrno != 0) return endOfInputError(stream, {});
    return {};
}

bool anotherImageArrives(PmStream& stream, int waitMilliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    // The first three bytes past whitespace: a magic number and what
    // follows it. A refill replaces the buffer, so they are kept here.
    std::string start;
    for (;;) {
        for (; stream.pos != stream.end && start.size() < 3; ++stream.pos) {
            if (!start.empty() || !isWhitespace(*stream.pos))
                start += static_cast<char>(*stream.pos);
        }
        if (start.size() == 3 || stream.file == nullptr) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !readableWithin(stream.descriptor, static_cast<int>(left))) break;
        if (!refill(stream)) break;  // the end of the input, or an error: no image
    }
    if (start.size() < 2) return false;
    const auto byte = [&start](std::size_t i) { return static_cast<unsigned char>(start[i]); };
    return formatOfMagic(byte(0), byte(1), start.size() > 2 ? byte(2) : -1) != nullptr;
}

}  // namespace kavrel
