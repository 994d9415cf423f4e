#include "kavrel/output_checks.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kavrel {
namespace {

bool isTerminal(std::FILE* file) {
#if defined(_WIN32)
    // The run-time's isatty is true for every character device, NUL
    // included; only a console has a console mode.
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode) != 0;
#else
    return isatty(fileno(file)) != 0;
#endif
}

}  // namespace

bool isInteractive(std::FILE* file) { return isTerminal(file); }

Error checkInputNotTerminal(const PmStream& input) {
    if (input.file == stdin && isTerminal(stdin)) return makeError(ErrorCode::inputIsTerminal);
    return {};
}

Error checkNotTerminal(std::FILE* output) {
    if (isTerminal(output)) return makeError(ErrorCode::outputIsTerminal);
    return {};
}

Error checkDistinctFiles(const PmStream& input, std::FILE* output) {
#if defined(_WIN32)
    // The run-time has no file identity to compare (its inode numbers are
    // all 0), so the check would refuse every file.
    (void)input;
    (void)output;
#else
    // With standard output closed, the input may have been given its
    // descriptor; writing will fail, which is the error to report.
    if (input.file == nullptr || fileno(input.file) == fileno(output)) return {};
    struct stat in;
    struct stat out;
    if (fstat(fileno(input.file), &in) == 0 && fstat(fileno(output), &out) == 0 &&
        S_ISREG(in.st_mode) && S_ISREG(out.st_mode) && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino) {
        // "> a.ppm" truncated it before the program started: the image is
        // already lost, and the user should know that too.
        return makeError(in.st_size == 0 ? ErrorCode::sameFileEmptied : ErrorCode::sameFileAsOutput,
                         input.displayName);
    }
#endif
    return {};
}

}  // namespace kavrel

void pm_checkterminal(std::FILE* output) {
    if (kavrel::Error error = kavrel::checkNotTerminal(output)) kavrel::failWith(error);
}

void pm_checkinputterminal(const PmStream* input) {
    if (kavrel::Error error = kavrel::checkInputNotTerminal(*input)) kavrel::failWith(error);
}

void pm_checksamefile(const PmStream* input, std::FILE* output) {
    if (kavrel::Error error = kavrel::checkDistinctFiles(*input, output)) kavrel::failWith(error);
}
