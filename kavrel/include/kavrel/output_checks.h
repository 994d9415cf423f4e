#pragma once

// Refusals made before anything is written: an image sprayed over a
// terminal, or written over the file it is being read from, helps nobody.

#include <cstdio>

#include "kavrel/errors.h"
#include "kavrel/input_stream.h"

namespace kavrel {

// outputIsTerminal when output is an interactive terminal.
Error checkNotTerminal(std::FILE* output);

// sameFileAsOutput when input and output are one regular file. Devices and
// pipes may well be both (/dev/null), and are not refused.
Error checkDistinctFiles(const PmStream& input, std::FILE* output);

}  // namespace kavrel

// The same checks, ending the run with a message when they fail.
void pm_checkterminal(std::FILE* output);
void pm_checksamefile(const PmStream* input, std::FILE* output);
