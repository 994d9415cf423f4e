// Loaded with LD_PRELOAD: makes the N-th read or write of the process (not
// to standard error; FAULT_AT=N, from 1) fail as FAULT_KIND says: eio,
// enospc, eintr, or short (one byte moved). With FAULT_COUNT=FILE, writes
// there how many such calls the run made. FAULT_KIND=close makes closing
// standard output fail with EIO, as some network file systems report a
// failed write only then.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "count_report.h"

namespace {

long calls = 0;

using Transfer = ssize_t (*)(int, void*, std::size_t);

enum class Fault { none, eio, enospc, eintr, shortCount };

Fault faultFor(int descriptor) {
    if (descriptor == 2) return Fault::none;
    static long faultAt = [] {
        const char* text = std::getenv("FAULT_AT");
        return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
    }();
    if (++calls != faultAt) return Fault::none;
    const char* kind = std::getenv("FAULT_KIND");
    if (kind == nullptr) return Fault::none;
    struct Named {
        const char* name;
        Fault fault;
    };
    const Named kinds[] = {{"eio", Fault::eio},
                           {"enospc", Fault::enospc},
                           {"eintr", Fault::eintr},
                           {"short", Fault::shortCount}};
    for (const Named& named : kinds) {
        if (std::strcmp(kind, named.name) == 0) return named.fault;
    }
    return Fault::none;
}

ssize_t transfer(Transfer real, int descriptor, void* data, std::size_t size) {
    switch (faultFor(descriptor)) {
        case Fault::eio:
            errno = EIO;
            return -1;
        case Fault::enospc:
            errno = ENOSPC;
            return -1;
        case Fault::eintr:
            errno = EINTR;
            return -1;
        case Fault::shortCount:
            return real(descriptor, data, size > 1 ? 1 : size);
        case Fault::none:
            break;
    }
    return real(descriptor, data, size);
}

__attribute__((destructor)) void reportCalls() {
    // The real write, so that the report is not itself counted.
    reportCount("FAULT_COUNT", calls, reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write")));
}

}  // namespace

extern "C" int fclose(std::FILE* file) {
    using Close = int (*)(std::FILE*);
    static auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
    const char* kind = std::getenv("FAULT_KIND");
    bool fail = file == stdout && kind != nullptr && std::strcmp(kind, "close") == 0;
    int result = real(file);
    if (!fail) return result;
    errno = EIO;
    return EOF;
}

extern "C" ssize_t read(int descriptor, void* data, std::size_t size) {
    static auto real = reinterpret_cast<Transfer>(dlsym(RTLD_NEXT, "read"));
    return transfer(real, descriptor, data, size);
}

extern "C" ssize_t write(int descriptor, const void* data, std::size_t size) {
    static auto real = reinterpret_cast<Transfer>(dlsym(RTLD_NEXT, "write"));
    return transfer(real, descriptor, const_cast<void*>(data), size);
}
