#include "kavrel/output_stream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kavrel {
namespace {

// Large enough that a write costs little per byte and a pipe's reader gets
// big blocks; small beside two rows of a wide image.
constexpr std::size_t outputBufferSize = 256 * 1024;

struct OutputBuffer {
    unsigned char bytes[outputBufferSize];
    std::size_t used = 0;
    int failedErrno = 0;  // once set, nothing more is written
};

OutputBuffer& standardOutput() {
    static OutputBuffer buffer;
    return buffer;
}

long writeSome(const unsigned char* data, std::size_t size) {
#if defined(_WIN32)
    return _write(1, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
#else
    return static_cast<long>(write(1, data, std::min<std::size_t>(size, SSIZE_MAX)));
#endif
}

Error failure(int number) { return makeError(ErrorCode::writeFailed, std::strerror(number)); }

// Writes all of size bytes, retrying short writes and interruptions.
Error writeAll(OutputBuffer& buffer, const unsigned char* data, std::size_t size) {
    if (buffer.failedErrno != 0) return failure(buffer.failedErrno);
    while (size > 0) {
        long written = writeSome(data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            buffer.failedErrno = written < 0 && errno != 0 ? errno : EIO;
            return failure(buffer.failedErrno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace

Error writeOutput(std::FILE* file, const void* data, std::size_t size) {
    if (file != stdout) {
        errno = 0;
        if (std::fwrite(data, 1, size, file) != size) {
            return makeError(ErrorCode::writeFailed,
                             errno != 0 ? std::strerror(errno) : "write failed");
        }
        return {};
    }
    OutputBuffer& buffer = standardOutput();
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (buffer.used + size > outputBufferSize) {
        if (Error error = flushOutput()) return error;
        // A block as large as the buffer gains nothing by a copy.
        if (size >= outputBufferSize) return writeAll(buffer, bytes, size);
    }
    std::memcpy(buffer.bytes + buffer.used, bytes, size);
    buffer.used += size;
    return {};
}

Error flushOutput() {
    OutputBuffer& buffer = standardOutput();
    std::size_t size = buffer.used;
    buffer.used = 0;
    return writeAll(buffer, buffer.bytes, size);
}

}  // namespace kavrel
