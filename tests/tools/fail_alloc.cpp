// Loaded with LD_PRELOAD: makes the N-th allocation of the process fail
// (FAIL_ALLOC_AT=N, counting malloc, calloc and realloc from 1) and, with
// FAIL_ALLOC_COUNT=FILE, writes there how many allocations the run made.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "count_report.h"

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

long allocations = 0;

bool failThisOne() {
    static long failAt = [] {
        const char* text = std::getenv("FAIL_ALLOC_AT");
        return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
    }();
    if (++allocations != failAt) return false;
    errno = ENOMEM;
    return true;
}

__attribute__((destructor)) void reportAllocations() {
    reportCount("FAIL_ALLOC_COUNT", allocations, write);
}

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
    return failThisOne() ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    return failThisOne() ? nullptr : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) noexcept {
    return failThisOne() ? nullptr : __libc_realloc(block, size);
}
