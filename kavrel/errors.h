#pragma once

// Every failure the library can report, with one message table. Readers and
// parsers return an Error; only failWith() prints and ends the run.

#include <string>
#include <string_view>

namespace kavrel {

enum class ErrorCode {
    ok,
    cannotOpen,
    cannotOpenColorHint,
    readFailed,
    emptyInput,
    badMagic,
    pamUnsupported,
    headerEnds,
    headerNotNumber,
    headerTooLarge,
    maxvalOutOfRange,
    rasterEnds,
    fileTooShort,
    sampleAboveMaxval,
    badPlainSample,
    badBitmapDigit,
    rowTooLarge,
    outOfMemory,
    unrecognizedColor,
    unrecognizedColorHint,
    unknownOption,
    ambiguousOption,
    missingValue,
    badInteger,
    writeFailed,
    tooManyPairs,
};

struct Error {
    ErrorCode code = ErrorCode::ok;
    std::string args[4];

    explicit operator bool() const { return code != ErrorCode::ok; }
};

Error makeError(ErrorCode code, std::string a = {}, std::string b = {}, std::string c = {},
                std::string d = {});

// The message for an error, without the program name.
std::string errorMessage(const Error& error);

// Names the program in every message: the base name of argv[0].
void setProgramName(const char* argv0);
const std::string& programName();

// True once failWith() has started ending the run.
bool failing();

// Prints "<program>: <message>" (and an extra line when given) to standard
// error and ends the run with status 1.
[[noreturn]] void failWith(const Error& error, const char* extraLine = nullptr);

}  // namespace kavrel
