#include "kavrel/input_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>


namespace kavrel {
namespace {

// Large enough that a refill costs little per byte, small enough to be
// negligible beside two rows of a wide image.
constexpr std::size_t inputBufferSize = 256 * 1024;

// The bytes left in a regular file from its current position, else -1: a
// pipe or terminal has no length to check a header against.
std::int64_t regularFileBytesLeft(std::FILE* file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    long offset = std::ftell(file);
    if (offset < 0 || offset > status.st_size) return -1;
    return static_cast<std::int64_t>(status.st_size) - offset;
}

}  // namespace

Error openInput(const char* name, PmStream*& stream) {
    auto opened = std::make_unique<PmStream>();
    if (std::strcmp(name, "-") == 0) {
        opened->file = stdin;
        opened->displayName = "standard input";
    } else {
        errno = 0;
        opened->file = std::fopen(name, "rb");
        if (opened->file == nullptr) {
            const char* reason = errno != 0 ? std::strerror(errno) : "cannot open file";
            return makeError(ErrorCode::cannotOpen, name, reason);
        }
        opened->ownsFile = true;
        opened->displayName = std::string("'") + name + "'";
    }
    opened->storage.reset(new (std::nothrow) unsigned char[inputBufferSize]);
    if (!opened->storage) {
        if (opened->ownsFile) std::fclose(opened->file);
        return makeError(ErrorCode::outOfMemory, " for the input buffer");
    }
    opened->capacity = inputBufferSize;
    opened->pos = opened->end = opened->storage.get();
    opened->knownSize = regularFileBytesLeft(opened->file);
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
    if (stream->ownsFile) std::fclose(stream->file);
    delete stream;
}

bool refill(PmStream& stream) {
    if (stream.file == nullptr || stream.readErrno != 0) return false;
    errno = 0;
    std::size_t got = std::fread(stream.storage.get(), 1, stream.capacity, stream.file);
    if (got == 0 && std::ferror(stream.file)) stream.readErrno = errno != 0 ? errno : EIO;
    stream.pos = stream.storage.get();
    stream.end = stream.pos + got;
    stream.fetched += got;
    return got > 0;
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
