#pragma once

// Every failure the library can report, with one message table. Readers and
// parsers return an Error; only failWith() prints and ends the run.

#include <cstddef>
#include <string>

namespace kavrel {

// Each code has exactly one message, at the same place in the table in
// errors.cpp; the compiler checks that.
enum class ErrorCode {
    ok,
    cannotOpen,
    readFailed,
    emptyInput,
    badMagic,
    otherImageFormat,
    pamHeaderEnds,
    pamFieldMissing,
    pamFieldRepeated,
    pamUnknownLine,
    depthOfPamOutOfRange,
    pamUnknownTupleType,
    pamTupleTypeTooLong,
    pamNotRgb,
    depthOfPamMismatch,
    pamBlackAndWhiteMaxval,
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
    unknownOption,
    ambiguousOption,
    missingValue,
    unexpectedValue,
    badInteger,
    badNumber,
    numberTooLarge,
    numberTooSmall,
    writeFailed,
    outputIsTerminal,
    inputIsTerminal,
    sameFileAsOutput,
    sameFileEmptied,
    programMessage,  // the program's own text, in the first argument
    usageMessage,    // the same, about the command line
    codeCount,       // not an error: the number of codes
};

struct Error {
    ErrorCode code = ErrorCode::ok;
    std::string args[4];
    // Appended to the message as it stands, e.g. "; did you mean 'blue'?".
    std::string hint;
    // Put before the message, for an error that does not name its image
    // itself: "standard input, image 3".
    std::string context;

    explicit operator bool() const { return code != ErrorCode::ok; }
};

Error makeError(ErrorCode code, std::string a = {}, std::string b = {}, std::string c = {},
                std::string d = {});

// The same error at a line of a file the program reads beside the image (a
// list of pairs, say): its message then starts "FILE, line N: ".
Error atLineOf(Error error, const std::string& file, long long line);

// The message for an error, without the program name.
std::string errorMessage(const Error& error);

// A value from the input as a message shows it: one printable line of
// bounded length, its start and end kept.
std::string shownValue(const std::string& value);

// Names the program in every message: the base name of argv[0].
void setProgramName(const char* argv0);
const std::string& programName();

// The program's chance to explain an error in its own terms (a hint about
// its command line) before failWith() prints it.
using HintHook = void (*)(Error& error);
void setHintHook(HintHook hook);

// Whether the error is a mistake in the command line, whose message is
// followed by helpPointer().
bool aboutCommandLine(const Error& error);

// "Try '<program> -help' for more.", the line after every message about the
// command line.
std::string helpPointer();

// Prints "<program>: <message>" to standard error, one line, and the help
// pointer on a line of its own after a mistake in the command line.
void printError(const Error& error);

// True once failWith() has started ending the run.
bool failing();

// Lets the hint hook explain the error, prints it and ends the run with
// status 1.
[[noreturn]] void failWith(Error error);

// Ends the run with "<program>: out of memory" and status 1, allocating
// nothing on the way: the new-handler the library installs.
[[noreturn]] void failOutOfMemory();

}  // namespace kavrel
