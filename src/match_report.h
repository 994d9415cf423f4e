#pragma once

#include <string>

#include "arguments.h"
#include "match_tally.h"

// The report of -verbose: a line for what was read, one for each pair, in
// order, and one for the pixels no pair took; each line ends in a newline
// and begins with the program's name.
std::string matchReport(const MatchTally& tally, const RunSettings& settings);

// The least closeness, in hundredths, that reaches a colour at the squared
// distance given from the old colour oldText names at maxval, with the
// settings' soft width: given back to -closeness, it reaches it.
std::string closenessReaching(const RunSettings& settings, const char* oldText,
                              std::uint32_t maxval, std::int64_t squared);
