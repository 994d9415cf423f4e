#pragma once

// The program's options, one definition each: the parser's table, --help,
// the usage line and the manual are made from these.

#include "arguments.h"
#include "kavrel/options.h"

struct OptionDefinition {
    const char* name;
    OptionKind kind;
    const char* valueName;    // "PERCENT"; null for a flag
    const char* help;         // one line of --help
    const char* description;  // the manual's paragraph, plain text
    void* (*destination)(RunSettings& settings);
};

inline constexpr OptionDefinition optionDefinitions[] = {
    {"closeness", optionKindInteger, "PERCENT",
     "also match colors within PERCENT of the color cube's diagonal (default 0: exact matches "
     "only)",
     "Match every color within PERCENT of the color cube's diagonal of an old color, in "
     "Euclidean distance, the limit included. The default, 0, matches exactly. PERCENT is a "
     "whole number; values above 100 make every color match the first pair, and a negative "
     "value matches as its magnitude does.",
     [](RunSettings& s) -> void* { return &s.closeness; }},
    {"remainder", optionKindString, "COLOR", "paint every pixel that matches no pair with COLOR",
     "Paint every pixel that matches no pair with COLOR.",
     [](RunSettings& s) -> void* { return &s.remainderName; }},
};

// Each option's default, set before the arguments are read.
void setOptionDefaults(RunSettings& settings);
