#pragma once

// The texts people read, made from the definitions of the options
// (option_definitions.h), the colour forms and the input forms (the
// library's): --help, the manual's option and colour entries, and the
// README's tables, which a test holds to these.

#include <string>

// The input file's name in the usage line, the help and the manual.
inline constexpr const char* inputArgumentName = "IMAGE";
// What the program writes, in the help, the manual and the README.
inline constexpr const char* outputInWords =
    "a PPM image (a PAM where the input has transparency or a color is none)";

struct OptionDefinition;
// An option's line of --help and the manual's paragraph, its fixed set of
// words (where it has one) told after them.
std::string optionHelp(const OptionDefinition& option);
std::string optionDescription(const OptionDefinition& option);

std::string usageLine();
std::string helpText();  // everything of --help after the usage line

std::string manualOptions();  // roff: a tagged paragraph each
std::string manualColors();

std::string manualInputForms();  // roff: a sentence listing them

std::string markdownOptions();  // a table each
std::string markdownColors();
std::string markdownInputForms();

std::string colorDictionary();  // the colour forms' prefixes, for the fuzzer
std::string outputSentence();   // outputInWords, a line
