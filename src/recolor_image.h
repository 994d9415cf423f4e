#pragma once

#include <cstdio>

#include "arguments.h"
#include "kavrel/errors.h"
#include "kavrel/input_stream.h"

// The filter's one pass once the arguments are read: the input's header,
// every colour text converted at its maxval (so a bad one stops the run
// before any output), the tolerance, the output header, then each row read,
// recoloured and written. The first failure is returned; output written
// before it stays written.
kavrel::Error recolorImage(PmStream& input, std::FILE* output, const RunSettings& settings);
