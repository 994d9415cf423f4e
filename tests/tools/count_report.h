#pragma once

// For the fault shims: writes a count into the file that an environment
// variable names, allocating nothing (the shims may be failing allocation).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using WriteCall = ssize_t (*)(int, const void*, std::size_t);

inline void reportCount(const char* variable, long count, WriteCall writeCall) {
    const char* path = std::getenv(variable);
    if (path == nullptr) return;
    char text[32];
    int length = std::snprintf(text, sizeof text, "%ld\n", count);
    int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0) return;
    if (writeCall(file, text, static_cast<std::size_t>(length)) < 0) {
        // Nothing to do: the test that reads the count then fails.
    }
    close(file);
}
