#pragma once

// Standard output, written through one large buffer of the library's with
// the system's own write call: far fewer calls than stdio's small buffer
// makes, and every failure seen where it happens. Other streams (tests
// write to memory) go through stdio.

#include <cstddef>
#include <cstdio>

#include "kavrel/errors.h"

namespace kavrel {

// Appends size bytes for file; for standard output they are written once
// the buffer is full or at flushOutput().
Error writeOutput(std::FILE* file, const void* data, std::size_t size);

// The most bytes reserveOutput gives at once: a row is converted in pieces
// of this size, straight into standard output's buffer.
constexpr std::size_t largestReservation = 64 * 1024;

// Room for size bytes (at most largestReservation) at the end of standard
// output's buffer, which is written first if they would not fit; the bytes
// count once commitOutput(size) is called.
Error reserveOutput(std::size_t size, unsigned char*& room);
void commitOutput(std::size_t size);

// Writes what standard output's buffer holds. After a failure nothing more
// is written, and the failure is returned again.
Error flushOutput();

}  // namespace kavrel
