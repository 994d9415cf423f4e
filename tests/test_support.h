#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kavrel/errors.h"
#include "kavrel/input_forms.h"
#include "kavrel/pixel.h"
#include "kavrel/simd_level.h"

// The message for input in none of the forms.
inline std::string notAnInputForm(const std::string& input) {
    return input + " is not a " + kavrel::inputFormNames() + " image";
}

// Shows pixels as (r, g, b) in test failures.
inline void PrintTo(const Pixel& p, std::ostream* os) {
    *os << "(" << p.red << ", " << p.green << ", " << p.blue << ")";
}

// Every SIMD level this processor has, the baseline first.
std::vector<kavrel::SimdLevel> simdLevelsHere();

// Runs the library and recolorPixels at one SIMD level until the scope ends,
// passed or not.
struct ForcedSimdLevel {
    explicit ForcedSimdLevel(kavrel::SimdLevel level) { kavrel::forceSimdLevel(level); }
    ~ForcedSimdLevel() { kavrel::forceSimdLevel(kavrel::bestSimdLevel()); }
};

// An image read entirely, for comparisons.
struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t maxval = 0;
    std::vector<Pixel> pixels;
};

// Reads every row of the image in bytes with the library's reader, as from a
// regular file (sizeKnown) or from a pipe.
kavrel::Error decodeImage(const std::string& bytes, Image& image, bool sizeKnown = true);

// Whether the image in bytes carries alpha, and its alpha samples, row by
// row, as the library's reader reads them (empty when it has none or fails).
bool hasAlpha(const std::string& bytes);
std::vector<std::uint16_t> alphaSamples(const std::string& bytes);

// Writes image with the library's writer (plain = 0 for P6) into a string.
std::string encodeImage(const Image& image, int plain);

// The result of running the recolor binary.
struct RunResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct RunOptions {
    bool outputToTerminal = false;   // a pseudo-terminal, whose output is not kept
    bool inputFromPipe = false;      // a pipe that stdinData is written into at once
    bool inputFromTerminal = false;  // a pseudo-terminal that nobody types into
    std::string programName;         // argv[0]; the binary's path when empty
};

// Runs recolor with args, standard input read from stdinData (a file,
// unless options say otherwise).
RunResult runRecolor(const std::vector<std::string>& args, const std::string& stdinData,
                     const RunOptions& options);
inline RunResult runRecolor(const std::vector<std::string>& args, const std::string& stdinData = {},
                            bool outputToTerminal = false) {
    RunOptions options;
    options.outputToTerminal = outputToTerminal;
    return runRecolor(args, stdinData, options);
}

// Starts recolor with args, reading the pipe toChild and writing the pipe
// fromChild, whose other ends stay with the caller; returns its process.
int startRecolor(const std::vector<std::string>& args, const int (&toChild)[2],
                 const int (&fromChild)[2]);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// A fresh path in the test's temporary directory, which is removed when the
// test program ends.
std::string temporaryPath(const std::string& name);
