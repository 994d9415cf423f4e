#pragma once

#include "arguments.h"

// Explains errors that come from a likely slip in the positional arguments
// (a file name taken as a colour, a colour taken as the file name), in
// terms of those arguments. Called once the settings are read; they must
// outlive the run.
void explainErrorsByArguments(const RunSettings& settings);
