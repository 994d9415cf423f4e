#include "kavrel/input_stream.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "descriptors.h"
#include "kavrel/output_stream.h"

namespace kavrel {
namespace {

// Large enough that a refill costs little per byte, small enough to be
// negligible beside two rows of a wide image.
constexpr std::size_t inputBufferSize = 256 * 1024;

// The system copies a file's cached pages into the buffer; on some
// processors (AMD's, measured) that copy runs four times slower when the
// buffer starts a few bytes past a page boundary, as a large allocation
// does. Reads of whole buffers from a file's start keep both sides on a
// page boundary.
constexpr std::size_t inputBufferAlignment = 4096;
static_assert(inputBufferSize % inputBufferAlignment == 0);

// The input is read with the system's own calls, not stdio: one call returns
// what has arrived, so a row is passed on as soon as its bytes are there,
// even while the writer keeps its end of the pipe open.
#if defined(_WIN32)
using FileStatus = struct _stat64;
int statusOf(int descriptor, FileStatus& status) { return _fstat64(descriptor, &status); }
std::int64_t seekBy(int descriptor, std::int64_t offset, int whence) {
    return _lseeki64(descriptor, offset, whence);
}
std::int64_t readSome(int descriptor, unsigned char* buffer, std::size_t size) {
    return _read(descriptor, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}
#else
using FileStatus = struct stat;
int statusOf(int descriptor, FileStatus& status) { return fstat(descriptor, &status); }
std::int64_t seekBy(int descriptor, std::int64_t offset, int whence) {
    return lseek(descriptor, static_cast<off_t>(offset), whence);
}
std::int64_t readSome(int descriptor, unsigned char* buffer, std::size_t size) {
    return read(descriptor, buffer, std::min<std::size_t>(size, SSIZE_MAX));
}
#endif

// The bytes left in a regular file from its current position, else -1: a
// pipe or terminal has no length to check a header against. 64-bit sizes
// and offsets on every system, so an image over 4 GiB is measured whole.
std::int64_t regularFileBytesLeft(int descriptor) {
    FileStatus status;
    if (statusOf(descriptor, status) != 0 || (status.st_mode & S_IFMT) != S_IFREG) return -1;
    std::int64_t offset = seekBy(descriptor, 0, SEEK_CUR);
    auto size = static_cast<std::int64_t>(status.st_size);
    if (offset < 0 || offset > size) return -1;
    return size - offset;
}

}  // namespace

}  // namespace kavrel

void PageAlignedDelete::operator()(unsigned char* bytes) const {
    ::operator delete[](bytes, std::align_val_t{kavrel::inputBufferAlignment});
}

namespace kavrel {

std::string inputDisplayName(const char* name) {
    if (std::strcmp(name, "-") == 0) return "standard input";
    // Appended piece by piece: GCC 12 warns falsely about a chain of +.
    std::string shown = "'";
    shown += name;
    shown += "'";
    return shown;
}

Error openInput(const char* name, PmStream*& stream) {
    auto opened = std::make_unique<PmStream>();
    if (std::strcmp(name, "-") == 0) {
        opened->file = stdin;
        opened->displayName = inputDisplayName(name);
    } else {
        errno = 0;
        opened->file = std::fopen(name, "rb");
        if (opened->file == nullptr) {
            const char* reason = errno != 0 ? std::strerror(errno) : "cannot open file";
            return makeError(ErrorCode::cannotOpen, name, reason);
        }
        opened->ownsFile = true;
        opened->displayName = inputDisplayName(name);
    }
    opened->storage.reset(static_cast<unsigned char*>(
        ::operator new[](inputBufferSize, std::align_val_t{inputBufferAlignment}, std::nothrow)));
    if (!opened->storage) {
        if (opened->ownsFile) std::fclose(opened->file);
        return makeError(ErrorCode::outOfMemory, " for the input buffer");
    }
    opened->capacity = inputBufferSize;
    opened->pos = opened->end = opened->storage.get();
    opened->descriptor = fileno(opened->file);
    opened->knownSize = regularFileBytesLeft(opened->descriptor);
    stream = opened.release();
    return {};
}

std::unique_ptr<PmStream> openMemory(const unsigned char* data, std::size_t size, bool sizeKnown,
                                     const char* displayName) {
    auto stream = std::make_unique<PmStream>();
    stream->displayName = displayName;
    stream->pos = data;
    stream->end = data + size;
    stream->fetched = size;
    stream->knownSize = sizeKnown ? static_cast<std::int64_t>(size) : -1;
    return stream;
}

void closeInput(PmStream* stream) {
    if (stream == nullptr) return;
    // Whoever reads the input next starts right after the image, as when
    // several images are read one after another from one file.
    if (stream->file != nullptr && stream->pos != stream->end) {
        seekBy(stream->descriptor, -static_cast<std::int64_t>(stream->end - stream->pos), SEEK_CUR);
    }
    if (stream->ownsFile) std::fclose(stream->file);
    delete stream;
}

bool refill(PmStream& stream) {
    if (stream.file == nullptr || stream.readErrno != 0 || stream.ended) return false;
    // What is recoloured goes out before a read that would wait, so that a
    // consumer has every row whose bytes have arrived, even from a producer
    // that sends a row at a time and keeps the pipe open. A write error
    // stays in the output buffer, to be reported by the next write.
    if (!seekable(stream) && !readableNow(stream.descriptor)) (void)flushOutput();
    std::int64_t got = 0;
    for (;;) {
        got = readSome(stream.descriptor, stream.storage.get(), stream.capacity);
        if (got >= 0) break;
        if (errno == EINTR) continue;
        if (!wouldBlock(errno)) break;
        waitUntilReady(stream.descriptor, false);
    }
    if (got < 0) stream.readErrno = errno != 0 ? errno : EIO;
    if (got == 0) stream.ended = true;
    std::size_t bytes = got > 0 ? static_cast<std::size_t>(got) : 0;
    stream.pos = stream.storage.get();
    stream.end = stream.pos + bytes;
    stream.fetched += bytes;
    return bytes > 0;
}

std::string imageName(const PmStream& stream) {
    if (stream.imagesBegun <= 1) return stream.displayName;
    return stream.displayName + ", image " + std::to_string(stream.imagesBegun);
}

Error endOfInputError(const PmStream& stream, Error fallback) {
    if (stream.readErrno != 0) {
        return makeError(ErrorCode::readFailed, stream.displayName,
                         std::strerror(stream.readErrno));
    }
    return fallback;
}

}  // namespace kavrel

PmStream* pm_openr(const char* name) {
    PmStream* stream = nullptr;
    if (kavrel::Error error = kavrel::openInput(name, stream)) kavrel::failWith(error);
    return stream;
}

void pm_close(PmStream* stream) { kavrel::closeInput(stream); }
