#pragma once

#include <string>

#include "arguments.h"

// Explains errors that come from a likely slip on the command line, in its
// own terms: an option brought from another image tool (from the start), a
// file name taken as a colour, a colour taken as the file name, a name of
// several words left unquoted (once the settings are read; they must
// outlive the run).
void explainOptionMistakes();
void explainErrorsByArguments(const RunSettings& settings);

// A word as the shell takes it: quoted where it holds more than plain
// characters, as a command line to paste would write it.
std::string shellWord(const std::string& text);
