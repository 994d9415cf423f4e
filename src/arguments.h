#pragma once

#include <cstdint>

#include "kavrel/errors.h"
#include "kavrel/options.h"
#include "match_rule.h"

struct RunSettings {
    const char* inputName;                     // "-" for standard input
    std::int32_t pairCount;                    // 0 to maxColorPairs
    const char* oldColorNames[maxColorPairs];  // the colours to replace, in order
    const char* newColorNames[maxColorPairs];  // entry i replaces oldColorNames[i]
    double closeness;                          // percent of the colour cube's diagonal
    double soft;                               // percent beyond closeness over which matching fades
    const char* remainderName;                 // null when not given
    std::int32_t allImages;                    // 1: every image of the input, not the first only
    std::int32_t verbose;                      // 1: say what matched, after the run
};

// Fills settings from the arguments: the options, then colour pairs from the
// left; an odd number of positional arguments makes the last the input file.
void readArguments(int count, char** vector, RunSettings& settings);

// The steps of readArguments, for callers that handle errors themselves.
// optionTable sets the options' defaults and returns a table (from malloc)
// whose destinations are in settings; takePositionals reads what the option
// parser left (count - 1 arguments from vector[1]).
OptionEntry* optionTable(RunSettings& settings);
kavrel::Error takePositionals(int count, char** vector, RunSettings& settings);
