#pragma once

// The program's options, one definition each: the parser's table, the
// defaults, the checks of their values, --help, the usage line and the
// manual are made from these. A new option is its definition and the code
// that uses its value.

#include <span>

#include "arguments.h"
#include "kavrel/errors.h"
#include "kavrel/options.h"

// What an option is before the arguments are read: a number option's
// number, a string option's text (null: not given); a flag is 0.
struct OptionDefault {
    double number = 0;
    const char* text = nullptr;
};

struct OptionDefinition {
    const char* name;
    OptionKind kind;
    const char* valueName;    // "PERCENT"; null for a flag
    const char* help;         // one line of --help
    const char* description;  // the manual's paragraph, plain text
    void* (*destination)(RunSettings& settings);
    OptionDefault byDefault = {};
    // A string option of a fixed set of words: the words, the first the
    // default; a value that is none of them is refused, and the texts list
    // them. Empty for any value.
    std::span<const char* const> choices = {};
    // Why a number option's value is refused ("is negative; a width is 0 or
    // more"), or null where it is taken.
    const char* (*refusal)(double value) = nullptr;
};

// The reasons that number options give.
inline const char* refusedIfNegativeWidth(double value) {
    return value < 0 ? "is negative; a width is 0 or more" : nullptr;
}

inline constexpr OptionDefinition optionDefinitions[] = {
    {"closeness", optionKindNumber, "PERCENT",
     "also match colors within PERCENT of the color cube's diagonal (default 0: exact matches "
     "only)",
     "Match every color within PERCENT of the color cube's diagonal of an old color, in "
     "Euclidean distance, the limit included. The default, 0, matches exactly. PERCENT is a "
     "decimal number such as 10 or 2.5, finer than one per cent where that matters (at 16 bits "
     "one per cent is 1,135 levels); values above 100 make every color match the first pair, "
     "and a negative value matches as its magnitude does.",
     [](RunSettings& s) -> void* { return &s.closeness; }},
    {"soft",
     optionKindNumber,
     "PERCENT",
     "fade matching out over PERCENT more of the diagonal, keeping shading (default 0)",
     "Soft matching: shading and smooth edges survive. A pixel within the closeness of a "
     "pair's old color moves by the pair's change of color (new minus old) instead of "
     "becoming the new color; beyond the closeness the move fades linearly, to nothing at the "
     "closeness plus PERCENT of the color cube's diagonal, into what the pixel becomes when it "
     "matches no pair (the remainder color, or itself); the blend is then kept within 0 to "
     "maxval. The first pair within that reach decides. Make the reach about the distance "
     "from the old color to the colors its edges fade into; every color within it moves "
     "partway. The default, 0, matches hard. A negative PERCENT is refused.",
     [](RunSettings& s) -> void* { return &s.soft; },
     {},
     {},
     refusedIfNegativeWidth},
    {"remainder", optionKindString, "COLOR", "paint every pixel that matches no pair with COLOR",
     "Paint every pixel that matches no pair with COLOR.",
     [](RunSettings& s) -> void* { return &s.remainderName; }},
    {"allimages", optionKindFlag, nullptr,
     "recolor every image of the input in turn, not the first only",
     "Recolor every image of the input in turn, until it ends, not the first only: a stream "
     "of video frames, say. Each image has its own width, height, maxval and form, and is "
     "written whole, and flushed, before the next is read. Images may follow one another "
     "directly or after whitespace. A bad image after the first ends the run with status 1 "
     "once every image before it is written, and its message names it (standard input, "
     "image 3: ...). Memory depends on the widest image only.",
     [](RunSettings& s) -> void* { return &s.allImages; }},
    {"verbose", optionKindFlag, nullptr,
     "after the run, say on standard error how many pixels each pair took",
     "After the run, say on standard error what matched: the image's size, maxval and form "
     "(with -allimages, the number of images and their pixels in all); for each pair, in "
     "order, its two colors as given, the pixels it took and their share of all, and with "
     "-soft how many of them it took only partly; for a pair that took none, the input's "
     "color nearest its old color (as rgb: hex at the image's maxval) and the least -closeness "
     "that reaches it, or, where pixels within its reach were all taken by earlier pairs, that "
     "nearest color and the pair that took it; and the pixels no pair took. The image written "
     "and the exit status are what they are without the option. The search for nearest colors "
     "takes at most 2 MiB, whatever the image holds.",
     [](RunSettings& s) -> void* { return &s.verbose; }},
};

// Options people bring from other image tools, and what this program does
// instead: an option of its own, or (null) the positional pairs, as in the
// example.
struct ForeignOption {
    const char* name;
    const char* instead;
    const char* example;
};

inline constexpr ForeignOption foreignOptions[] = {
    {"fuzz", "closeness", nullptr},
    {"fill", nullptr, "recolor red blue"},
    {"opaque", nullptr, "recolor red blue"},
    {"replace", nullptr, "recolor red blue"},
    {"transparent", nullptr, "recolor white none"},
};

// Each option's default, set before the arguments are read.
void setOptionDefaults(RunSettings& settings,
                       std::span<const OptionDefinition> definitions = optionDefinitions);
// The first option whose value its definition refuses, as a usage error.
kavrel::Error checkOptionValues(RunSettings& settings,
                                std::span<const OptionDefinition> definitions = optionDefinitions);
