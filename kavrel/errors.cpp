/*
 * Turns error codes into one-line messages and ends the program when an error cannot be handled.
 * makeError and atLineOf build an Error, errorMessage fills the code's template from the messages
 * table with cleaned and shortened arguments, and printError writes the result to standard error
 * under the program's name. failWith joins these steps in a fixed order: mark the program as
 * failing, flush output, run the hint hook, print, exit with status 1. The program name, the
 * failing flag and the hook are state shared by the whole process and are set here without
 * locking.
 */
#include "kavrel/errors.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "kavrel/init.h"
#include "kavrel/input_forms.h"
#include "kavrel/output_stream.h"

namespace kavrel {
namespace {

// A mistake in the command line, whose message points to the help; an
// error of the input or output, which the help would not mend.
enum class Kind { run, usage };
constexpr Kind usage = Kind::usage;

// An entry that names no kind is a run error, and so is printed without the pointer to the help.
struct MessageEntry {
    ErrorCode code;
    const char* text;  // %1 to %4 stand for the error's arguments, %F for the input forms
    Kind kind = Kind::run;
};

// Indexed directly by the numeric value of the code, so each entry must stand at its code's
// position; the static_assert below stops the build otherwise.
constexpr MessageEntry messages[] = {
    {ErrorCode::ok, "no error"},
    {ErrorCode::cannotOpen, "cannot open '%1': %2"},
    {ErrorCode::readFailed, "error reading %1: %2"},
    {ErrorCode::emptyInput, "%1 is empty"},
    {ErrorCode::badMagic, "%1 is not a %F image"},
    {ErrorCode::otherImageFormat, "%1 is a %2 image, not a %F image"},
    {ErrorCode::pamHeaderEnds, "%1: header ends before ENDHDR"},
    {ErrorCode::pamFieldMissing, "%1: header has no %2 line"},
    {ErrorCode::pamFieldRepeated, "%1: header gives %2 twice"},
    {ErrorCode::pamUnknownLine, "%1: unknown header line '%2'"},
    {ErrorCode::depthOfPamOutOfRange, "%1: DEPTH %2 in header is outside 1 to 4"},
    {ErrorCode::pamUnknownTupleType, "%1: unknown TUPLTYPE '%2'"},
    {ErrorCode::pamTupleTypeTooLong, "%1: TUPLTYPE lines join to more than %2 bytes"},
    {ErrorCode::pamNotRgb,
     "%1: TUPLTYPE %2 is not RGB or grey, which are what is recoloured; convert the image to RGB "
     "first (ImageMagick: -colorspace sRGB before pam:-)"},
    {ErrorCode::depthOfPamMismatch, "%1: DEPTH %2 does not fit TUPLTYPE %3, which has depth %4"},
    {ErrorCode::pamBlackAndWhiteMaxval, "%1: TUPLTYPE %2 needs MAXVAL 1, not %3"},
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
    {ErrorCode::outOfMemory, "out of memory%1"},
    {ErrorCode::unrecognizedColor, "unrecognized color '%1'", usage},
    {ErrorCode::unknownOption, "unknown option '%1'", usage},
    {ErrorCode::ambiguousOption, "ambiguous option '%1' (%2)", usage},
    {ErrorCode::missingValue, "option '%1' needs a value", usage},
    {ErrorCode::unexpectedValue, "option '%1' takes no value", usage},
    {ErrorCode::badInteger, "option '%1': '%2' is not an integer from -2147483648 to 2147483647",
     usage},
    {ErrorCode::badNumber, "option '%1': '%2' is not a number such as 10 or 2.5", usage},
    {ErrorCode::numberTooLarge, "option '%1': '%2' is too large; the largest allowed is %3", usage},
    {ErrorCode::numberTooSmall, "option '%1': '%2' is too small to tell from 0; write 0", usage},
    {ErrorCode::writeFailed, "error writing standard output: %1"},
    {ErrorCode::outputIsTerminal,
     "standard output is a terminal; redirect the image to a file or a pipe"},
    {ErrorCode::inputIsTerminal,
     "standard input is a terminal; name an image file or send one through a pipe"},
    {ErrorCode::sameFileAsOutput,
     "%1 is also standard output; write to another file, then rename it"},
    {ErrorCode::sameFileEmptied,
     "%1 is also standard output, and the redirection emptied it before the program started: "
     "the image it held is gone; next time write to another file, then rename it"},
    {ErrorCode::programMessage, "%1"},
    {ErrorCode::usageMessage, "%1", usage},
};

// Compares each position with its code, then the table's size with codeCount, so that a code added
// at the end without a message is caught too.
constexpr bool everyCodeInOrder() {
    for (std::size_t i = 0; i < std::size(messages); ++i) {
        if (static_cast<std::size_t>(messages[i].code) != i) return false;
    }
    return std::size(messages) == static_cast<std::size_t>(ErrorCode::codeCount);
}
static_assert(everyCodeInOrder(), "every error code needs one message, in the order of the codes");

// Values come from hostile input: a message stays one line of bounded
// length whatever they hold. The end of a long path or number says as much
// as its start, so both are kept.
constexpr std::size_t longestShownValue = 64;
// The 3 is the length of the \"...\" between the halves: (64 - 3) / 2 is 30, so a shortened value
// keeps 30 bytes from each end.
constexpr std::size_t shownEachSide = (longestShownValue - 3) / 2;

void appendPrintable(std::string& shown, const std::string& value, std::size_t from,
                     std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        // The cast matters where char is signed: a byte such as 0xe9 would otherwise be negative
        // and print with more than two hex digits.
        auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else {
            // An escape takes four characters and the closing zero, as in \\x0a for a newline.
            // UTF-8 text beyond ASCII is escaped byte by byte as well.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
}

// Built at the first call, starting from the built-in name, which stays in use until
// setProgramName stores another.
std::string& storedProgramName() {
    static std::string name = programInfo.name;
    return name;
}

// Set just before the flush on both exit paths and not cleared again, so code that runs during the
// flush or the exit can ask failing().
bool failingNow = false;
HintHook hintHook = nullptr;

}  // namespace

// Length is counted in bytes before escaping. A value of 64 bytes is shown whole, while one of 65
// loses the 5 in its middle. Escapes can make the result up to four times as long.
std::string shownValue(const std::string& value) {
    std::string shown;
    if (value.size() <= longestShownValue) {
        appendPrintable(shown, value, 0, value.size());
    } else {
        appendPrintable(shown, value, 0, shownEachSide);
        shown += "...";
        appendPrintable(shown, value, value.size() - shownEachSide, value.size());
    }
    return shown;
}

Error makeError(ErrorCode code, std::string a, std::string b, std::string c, std::string d) {
    return Error{code, {std::move(a), std::move(b), std::move(c), std::move(d)}, {}, {}};
}

Error atLineOf(Error error, const std::string& file, long long line) {
    error.context = file + ", line " + std::to_string(line);
    return error;
}

std::string errorMessage(const Error& error) {
    auto index = static_cast<std::size_t>(error.code);
    // Guards the table lookup below against a code beyond the table, such as codeCount itself.
    if (index >= std::size(messages)) return "unknown error";
    // The program's own text is not input and is shown whole.
    std::string message = error.context.empty() ? "" : shownValue(error.context) + ": ";
    // Returned before the template loop, so a percent sign in the program's own text is not taken
    // for a placeholder.
    if (error.code == ErrorCode::programMessage || error.code == ErrorCode::usageMessage) {
        return message + error.args[0] + error.hint;
    }
    // Walks the template and not the growing message, so a file named \"%2\" appears as it is and
    // is not expanded again. Looking at p[1] stays in bounds, as it is at worst the closing zero.
    // The extra step of p skips the character after the percent sign.
    for (const char* p = messages[index].text; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '4') {
            message += shownValue(error.args[p[1] - '1']);
            ++p;
        } else if (p[0] == '%' && p[1] == 'F') {
            message += inputFormNames();
            ++p;
        } else {
            message += *p;
        }
    }
    // The hint is appended as it stands, so whoever sets it must already have shortened and
    // escaped input quoted in it.
    return message + error.hint;
}

void setProgramName(const char* argv0) {
    // A program can be started with no argv[0] or an empty one; the name stored so far is then
    // kept.
    if (argv0 == nullptr || *argv0 == '\0') return;
    std::string name = argv0;
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // On Windows argv[0] names the file; messages name the program.
    if (name.size() > 4) {
        // Compared in lower case, so \"Tool.EXE\" becomes \"Tool\". The length test above leaves a
        // file called just \".exe\" with its name.
        std::string suffix = name.substr(name.size() - 4);
        for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (suffix == ".exe") name.erase(name.size() - 4);
    }
    // A link's name or exec -a can hold anything: shown as input is.
    if (!name.empty()) storedProgramName() = shownValue(name);
}

const std::string& programName() { return storedProgramName(); }

void setHintHook(HintHook hook) { hintHook = hook; }

bool failing() { return failingNow; }

// Avoids errorMessage and printError, whose string building may need memory that has run out, and
// passes the stored name and a literal to fputs. The hint hook is not called.
void failOutOfMemory() {
    failingNow = true;
    (void)flushOutput();
    std::fputs(programName().c_str(), stderr);
    std::fputs(": out of memory\n", stderr);
    std::exit(1);
}

// Decides whether printError adds the pointer to the help; a code outside the table counts as no
// usage error.
bool aboutCommandLine(const Error& error) {
    auto index = static_cast<std::size_t>(error.code);
    return index < std::size(messages) && messages[index].kind == Kind::usage;
}

std::string helpPointer() { return "Try '" + programName() + " -help' for more."; }

void printError(const Error& error) {
    std::fprintf(stderr, "%s: %s\n", programName().c_str(), errorMessage(error).c_str());
    if (aboutCommandLine(error)) std::fprintf(stderr, "%s\n", helpPointer().c_str());
}

// Does not return. The flag goes up first, so that the flush already runs with failing() true, and
// the result of the flush is dropped because the error in hand is the one to report.
void failWith(Error error) {
    failingNow = true;
    // What was written before the failure still reaches its reader.
    (void)flushOutput();
    // Runs before printing, so that a hint added to this copy of the error still reaches the
    // message.
    if (hintHook != nullptr) hintHook(error);
    printError(error);
    std::exit(1);
}

}  // namespace kavrel
