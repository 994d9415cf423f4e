#include "kavrel/output_stream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "descriptors.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavrel {
namespace {

// Large enough that a write costs little per byte and a pipe's reader gets
// big blocks; small beside two rows of a wide image.
constexpr std::size_t outputBufferSize = 256 * 1024;
static_assert(largestReservation <= outputBufferSize);

// A pipe's default 64 KiB wakes its reader for every 64 KiB; one of this
// size (the most Linux gives an unprivileged process by default) lets both
// sides work in large blocks.
constexpr int pipeBytes = 1024 * 1024;

// Aligned for the same reason as the input buffer: the system's copy out of
// it slows down when it starts just short of a page boundary.
struct alignas(64) OutputBuffer {
    unsigned char bytes[outputBufferSize];
    std::size_t used = 0;
    int failedErrno = 0;  // once set, nothing more is written
    bool pipeWidened = false;
};

// Asks for a larger pipe when standard output is one; a refusal leaves the
// pipe as it was, which works as well, only slower.
void widenPipe(OutputBuffer& buffer) {
    if (buffer.pipeWidened) return;
    buffer.pipeWidened = true;
#if defined(F_SETPIPE_SZ)
    struct stat status {};
    if (fstat(1, &status) == 0 && S_ISFIFO(status.st_mode)) (void)fcntl(1, F_SETPIPE_SZ, pipeBytes);
#endif
}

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
    if (size > 0) widenPipe(buffer);
    while (size > 0) {
        long written = writeSome(data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && wouldBlock(errno)) {
            waitUntilReady(1, true);
            continue;
        }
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

Error reserveOutput(std::size_t size, unsigned char*& room) {
    OutputBuffer& buffer = standardOutput();
    if (buffer.used + size > outputBufferSize) {
        if (Error error = flushOutput()) return error;
    }
    room = buffer.bytes + buffer.used;
    return {};
}

void commitOutput(std::size_t size) { standardOutput().used += size; }

Error flushOutput() {
    OutputBuffer& buffer = standardOutput();
    std::size_t size = buffer.used;
    buffer.used = 0;
    return writeAll(buffer, buffer.bytes, size);
}

}  // namespace kavrel
