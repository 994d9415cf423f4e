#pragma once

#include <cstdint>

constexpr int maxColorPairs = 256;

struct RunSettings {
    const char* inputName;                     // "-" for standard input
    std::int32_t pairCount;
    const char* oldColorNames[maxColorPairs];  // the colours to replace, in order
    const char* newColorNames[maxColorPairs];  // entry i replaces oldColorNames[i]
    std::int32_t closeness;                    // percent of the colour cube's diagonal
    const char* remainderName;                 // null when not given
};

// Fills settings from the arguments: the options, then colour pairs from the
// left; an odd number of positional arguments makes the last the input file.
void readArguments(int count, char** vector, RunSettings& settings);
