#include "kavrel/init.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kavrel/errors.h"

namespace {

// Buffered output that never reaches its file fails at the last flush, and
// some file systems report a failed write only when the file is closed:
// without this check the run would still end with status 0.
void closeStandardOutputAtExit() {
    if (kavrel::failing()) return;
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    failed = std::fclose(stdout) != 0 || failed;
    if (failed) {
        const char* reason = errno != 0 ? std::strerror(errno) : "unknown error";
        std::fprintf(stderr, "%s: %s\n", kavrel::programName().c_str(),
                     kavrel::errorMessage(kavrel::makeError(kavrel::ErrorCode::writeFailed, reason))
                         .c_str());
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
    if (*argc >= 1) kavrel::setProgramName(argv[0]);
}
