#include "kavrel/ppm_write.h"

#include <cerrno>
#include <cstring>

namespace kavrel {
namespace {

constexpr std::size_t longestPlainLine = 70;
// Rows are converted through a buffer of this size, so nothing is allocated.
constexpr std::size_t chunkBytes = 64 * 1024;

Error writeBytes(std::FILE* file, const void* data, std::size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, file) != size) {
        return makeError(ErrorCode::writeFailed,
                         errno != 0 ? std::strerror(errno) : "write failed");
    }
    return {};
}

Error writeRawRow(std::FILE* file, const Pixel* row, std::size_t width, std::uint32_t maxval) {
    unsigned char chunk[chunkBytes];
    const bool wide = maxval > 255;
    const std::size_t pixelBytes = wide ? 6 : 3;
    const std::size_t pixelsPerChunk = chunkBytes / pixelBytes;
    for (std::size_t start = 0; start < width; start += pixelsPerChunk) {
        std::size_t count = std::min(pixelsPerChunk, width - start);
        unsigned char* out = chunk;
        for (std::size_t i = start; i < start + count; ++i) {
            for (std::uint32_t sample : {row[i].red, row[i].green, row[i].blue}) {
                if (wide) *out++ = static_cast<unsigned char>(sample >> 8);
                *out++ = static_cast<unsigned char>(sample);
            }
        }
        if (Error error = writeBytes(file, chunk, static_cast<std::size_t>(out - chunk))) {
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
            if (used + size + 2 > chunkBytes) {
                if (Error error = writeBytes(file, chunk, used)) return error;
                used = 0;
            }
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

Error writeHeader(std::FILE* file, std::int32_t width, std::int32_t height,
                  std::uint32_t maxval, int plain) {
    char header[64];
    int length = std::snprintf(header, sizeof header, "%s\n%d %d\n%u\n", plain ? "P3" : "P6",
                               width, height, maxval);
    return writeBytes(file, header, static_cast<std::size_t>(length));
}

Error writeRow(std::FILE* file, const Pixel* row, std::int32_t width, std::uint32_t maxval,
               int plain) {
    std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
    return plain ? writePlainRow(file, row, columns) : writeRawRow(file, row, columns, maxval);
}

}  // namespace kavrel

void ppm_writeppminit(std::FILE* file, std::int32_t width, std::int32_t height,
                      std::uint32_t maxval, int plain) {
    if (kavrel::Error error = kavrel::writeHeader(file, width, height, maxval, plain)) {
        kavrel::failWith(error);
    }
}

void ppm_writeppmrow(std::FILE* file, const Pixel* row, std::int32_t width,
                     std::uint32_t maxval, int plain) {
    if (kavrel::Error error = kavrel::writeRow(file, row, width, maxval, plain)) {
        kavrel::failWith(error);
    }
}
