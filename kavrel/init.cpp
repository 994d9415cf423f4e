#include "kavrel/init.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kavrel/errors.h"
#include "kavrel/output_stream.h"

namespace {

// Buffered output that never reaches its file fails at the last flush, and
// some file systems report a failed write only when the file is closed:
// without this check the run would still end with status 0.
void closeStandardOutputAtExit() {
    if (kavrel::failing()) return;
    kavrel::Error error = kavrel::flushOutput();
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    failed = std::fclose(stdout) != 0 || failed;
    if (!error && failed) {
        error = kavrel::makeError(kavrel::ErrorCode::writeFailed,
                                  errno != 0 ? std::strerror(errno) : "unknown error");
    }
    if (error) {
        kavrel::printError(error);
        std::_Exit(1);
    }
}

}  // namespace

void ppm_init(int* argc, char** argv) {
    static bool registered = false;
    if (!registered) {
        std::atexit(closeStandardOutputAtExit);
        registered = true;
    }
    // Any allocation that fails from here on, a string's as much as a row's,
    // ends the run with a message instead of an abort.
    (void)kavrel::programName();  // its first use allocates
    std::set_new_handler(kavrel::failOutOfMemory);
    if (*argc >= 1) kavrel::setProgramName(argv[0]);
}
