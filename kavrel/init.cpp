#include "kavrel/init.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kavrel/errors.h"

namespace {

// Buffered output that never reaches its file fails at the last flush inside
// exit(); without this check the run would still end with status 0.
void checkStandardOutputAtExit() {
    if (kavrel::failing()) return;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const char* reason = errno != 0 ? std::strerror(errno) : "unknown error";
        std::fprintf(stderr, "%s: %s\n", kavrel::programName().c_str(),
                     kavrel::errorMessage(kavrel::makeError(kavrel::ErrorCode::writeFailed, reason))
                         .c_str());
        std::_Exit(1);
    }
}

bool isOption(const char* arg, const char* name) {
    if (arg[0] != '-') return false;
    const char* rest = arg[1] == '-' ? arg + 2 : arg + 1;
    return std::strcmp(rest, name) == 0;
}

}  // namespace

void ppm_init(int* argc, char** argv) {
    static bool registered = false;
    if (!registered) {
        std::atexit(checkStandardOutputAtExit);
        registered = true;
    }
    if (*argc >= 1) kavrel::setProgramName(argv[0]);

    const kavrel::ProgramInfo& info = kavrel::programInfo;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (isOption(argv[i], "help")) {
            std::printf("%s\n%s", info.usage, info.help);
            std::exit(0);
        }
        if (isOption(argv[i], "version")) {
            std::printf("%s %s\n%s\n", info.name, info.version, info.description);
            std::exit(0);
        }
    }
}
