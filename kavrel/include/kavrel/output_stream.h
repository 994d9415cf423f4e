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

// Writes what standard output's buffer holds. After a failure nothing more
// is written, and the failure is returned again.
Error flushOutput();

}  // namespace kavrel
