#pragma once

// Refusals made before anything is read or written: an image sprayed over
// a terminal, awaited from one, or written over the file it is being read
// from, helps nobody.

#include <cstdio>

#include "kavrel/errors.h"
#include "kavrel/input_stream.h"

namespace kavrel {

// Whether file is an interactive terminal (a console on Windows).
bool isInteractive(std::FILE* file);

// inputIsTerminal when the input is standard input and that is a terminal:
// nobody types an image, and a wait for one looks like a hang.
Error checkInputNotTerminal(const PmStream& input);

// outputIsTerminal when output is an interactive terminal.
Error checkNotTerminal(std::FILE* output);

// sameFileAsOutput when input and output are one regular file. Devices and
// pipes may well be both (/dev/null), and are not refused.
Error checkDistinctFiles(const PmStream& input, std::FILE* output);

}  // namespace kavrel

// The same checks, ending the run with a message when they fail.
void pm_checkterminal(std::FILE* output);
void pm_checksamefile(const PmStream* input, std::FILE* output);
void pm_checkinputterminal(const PmStream* input);
