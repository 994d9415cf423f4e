#pragma once

// The input handle: a named file, standard input or a block of memory, read
// through one large buffer so that the row readers never call stdio per sample.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "kavrel/errors.h"

// Frees a buffer allocated on a page boundary (see openInput).
struct PageAlignedDelete {
    void operator()(unsigned char* bytes) const;
};

struct PmStream {
    std::FILE* file = nullptr;  // null for a memory stream
    int descriptor = -1;        // file's, read directly
    bool ownsFile = false;
    std::string displayName;  // "'name'" or "standard input", as messages show it

    std::unique_ptr<unsigned char[], PageAlignedDelete> storage;
    std::size_t capacity = 0;
    const unsigned char* pos = nullptr;
    const unsigned char* end = nullptr;
    int readErrno = 0;   // set when the last refill failed with an error
    bool ended = false;  // a read found the end: a terminal is not asked twice

    // Bytes the stream holds from where reading started, when known (a
    // regular file or memory), else -1; and bytes delivered into the buffer.
    std::int64_t knownSize = -1;
    std::uint64_t fetched = 0;

    // Filled by the header reader; the row readers use them to name a row.
    std::int32_t height = 0;
    std::int64_t rowsRead = 0;
    std::int64_t imagesBegun = 0;  // headers started, this one included
};

namespace kavrel {

// How messages name the input of that name ("-" is standard input), and
// its first image.
std::string inputDisplayName(const char* name);

// Opens name ("-" is standard input) for reading.
Error openInput(const char* name, PmStream*& stream);

// A stream over caller-owned bytes, which must outlive it. With sizeKnown
// false it behaves like a pipe, whose length is learnt only at its end.
std::unique_ptr<PmStream> openMemory(const unsigned char* data, std::size_t size,
                                     bool sizeKnown = true,
                                     const char* displayName = "standard input");

// Bytes consumed so far.
inline std::uint64_t consumedBytes(const PmStream& stream) {
    return stream.fetched - static_cast<std::uint64_t>(stream.end - stream.pos);
}

void closeInput(PmStream* stream);

// Refills the buffer once its bytes are used up. False at the end of the
// input or on a read error (then readErrno is set).
bool refill(PmStream& stream);

// The next byte, or -1 at the end of the input.
inline int peekByte(PmStream& stream) {
    if (stream.pos == stream.end && !refill(stream)) return -1;
    return *stream.pos;
}

inline int getByte(PmStream& stream) {
    if (stream.pos == stream.end && !refill(stream)) return -1;
    return *stream.pos++;
}

// Whether the input can be read again from a position: a regular file or
// memory, not a pipe or terminal.
inline bool seekable(const PmStream& stream) { return stream.knownSize >= 0; }

// The current image as messages name it: the input, and from the second
// image of a stream on, which image ("standard input, image 3").
std::string imageName(const PmStream& stream);

// The error for input that stopped early: a read error, or else fallback.
Error endOfInputError(const PmStream& stream, Error fallback);

}  // namespace kavrel

// Opens the input or ends the run with a message.
PmStream* pm_openr(const char* name);
void pm_close(PmStream* stream);
