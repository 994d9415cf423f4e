/*
 * Allocates a row of count elements with malloc, refusing a byte size that would overflow;
 * pm_allocrow hands failures to failWith.
 */
#include "kavrel/row_alloc.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kavrel {

Error allocateRow(std::int32_t count, std::size_t size, void*& row) {
    std::size_t items = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (size != 0 && items > SIZE_MAX / size) {
        return makeError(ErrorCode::rowTooLarge, std::to_string(count));
    }
    // Asks for at least one byte, because malloc(0) may return null and an empty row would then be
    // reported as out of memory.
    row = std::malloc(std::max<std::size_t>(items * size, 1));
    if (row == nullptr) {
        return makeError(ErrorCode::outOfMemory,
                         " for a row of " + std::to_string(count) + " pixels");
    }
    return {};
}

}  // namespace kavrel

void* pm_allocrow(std::int32_t count, std::size_t size) {
    void* row = nullptr;
    if (kavrel::Error error = kavrel::allocateRow(count, size, row)) kavrel::failWith(error);
    return row;
}
