#pragma once

#include <cstdio>

#include "arguments.h"
#include "kavrel/errors.h"
#include "kavrel/input_stream.h"

// The filter's pass once the arguments are read, for each image: its
// header, every colour text converted at its maxval (so a bad one stops the
// run before any of that image's output), the tolerance, the output header,
// then each row read, recoloured and written. The first image only, unless
// settings.allImages: then every image in turn until the input ends, each
// flushed before the next is read. The first failure is returned; output
// written before it stays written.
kavrel::Error recolorImages(PmStream& input, std::FILE* output, const RunSettings& settings);
