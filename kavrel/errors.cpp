#include "kavrel/errors.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "kavrel/init.h"

namespace kavrel {
namespace {

struct MessageEntry {
    ErrorCode code;
    const char* text;  // %1 to %4 stand for the error's arguments
};

constexpr MessageEntry messages[] = {
    {ErrorCode::ok, "no error"},
    {ErrorCode::cannotOpen, "cannot open '%1': %2"},
    {ErrorCode::cannotOpenColorHint,
     "cannot open '%1': %2 (with an odd number of arguments the last one names the input "
     "file; is a color missing?)"},
    {ErrorCode::readFailed, "error reading %1: %2"},
    {ErrorCode::emptyInput, "%1 is empty"},
    {ErrorCode::badMagic, "%1 is not a PBM, PGM or PPM image"},
    {ErrorCode::pamUnsupported, "%1 is a PAM (P7) image, which is not supported"},
    {ErrorCode::headerEnds, "%1: header ends before the %2"},
    {ErrorCode::headerNotNumber, "%1: %2 in header is not a number: '%3'"},
    {ErrorCode::headerTooLarge, "%1: %2 %3 in header is above 2147483647"},
    {ErrorCode::maxvalOutOfRange, "%1: maxval %2 in header is outside 1 to 65535"},
    {ErrorCode::rasterEnds, "%1: image data ends in row %2 of %3"},
    {ErrorCode::fileTooShort,
     "%1 is too short: its header needs at least %2 bytes of image data, %3 follow"},
    {ErrorCode::sampleAboveMaxval, "%1: sample %2 in row %3 is above maxval %4"},
    {ErrorCode::badPlainSample, "%1: bad sample '%2' in row %3"},
    {ErrorCode::badBitmapDigit, "%1: bad bitmap digit '%2' in row %3 (expected 0 or 1)"},
    {ErrorCode::rowTooLarge, "a row of %1 pixels is too large"},
    {ErrorCode::outOfMemory, "out of memory for %1"},
    {ErrorCode::unrecognizedColor, "unrecognized color '%1'"},
    {ErrorCode::unrecognizedColorHint, "unrecognized color '%1'; did you mean '%2'?"},
    {ErrorCode::unknownOption, "unknown option '%1'"},
    {ErrorCode::ambiguousOption, "ambiguous option '%1' (%2)"},
    {ErrorCode::missingValue, "option '%1' needs a value"},
    {ErrorCode::badInteger, "option '%1': '%2' is not an integer from -2147483648 to 2147483647"},
    {ErrorCode::writeFailed, "error writing standard output: %1"},
    {ErrorCode::tooManyPairs, "too many color pairs (%1); at most 256"},
};

// Values come from hostile input: keep a message one printable line of
// bounded length whatever they hold.
constexpr std::size_t longestShownValue = 64;

std::string printable(const std::string& value) {
    std::string shown;
    std::size_t count = 0;
    for (char raw : value) {
        auto c = static_cast<unsigned char>(raw);
        if (++count > longestShownValue) {
            shown += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return shown;
}

std::string& storedProgramName() {
    static std::string name = programInfo.name;
    return name;
}

bool failingNow = false;

}  // namespace

Error makeError(ErrorCode code, std::string a, std::string b, std::string c, std::string d) {
    return Error{code, {std::move(a), std::move(b), std::move(c), std::move(d)}};
}

std::string errorMessage(const Error& error) {
    const char* text = "unknown error";
    for (const MessageEntry& entry : messages) {
        if (entry.code == error.code) text = entry.text;
    }
    std::string message;
    for (const char* p = text; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '4') {
            message += printable(error.args[p[1] - '1']);
            ++p;
        } else {
            message += *p;
        }
    }
    return message;
}

void setProgramName(const char* argv0) {
    if (argv0 == nullptr || *argv0 == '\0') return;
    std::string name = argv0;
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // On Windows argv[0] names the file; messages name the program.
    if (name.size() > 4) {
        std::string suffix = name.substr(name.size() - 4);
        for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (suffix == ".exe") name.erase(name.size() - 4);
    }
    if (!name.empty()) storedProgramName() = name;
}

const std::string& programName() { return storedProgramName(); }

bool failing() { return failingNow; }

void failWith(const Error& error, const char* extraLine) {
    failingNow = true;
    std::fprintf(stderr, "%s: %s\n", programName().c_str(), errorMessage(error).c_str());
    if (extraLine != nullptr) std::fprintf(stderr, "%s\n", extraLine);
    std::exit(1);
}

}  // namespace kavrel
