#pragma once

// Row buffers, their size checked for overflow before anything is taken.

#include <cstddef>
#include <cstdint>

#include "kavrel/errors.h"

namespace kavrel {

// A buffer for count items of size bytes (at least one byte, so that a row
// of no pixels is still a buffer).
Error allocateRow(std::int32_t count, std::size_t size, void*& row);

}  // namespace kavrel

// The same, ending the run with a message when it fails.
void* pm_allocrow(std::int32_t count, std::size_t size);
