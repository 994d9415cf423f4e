// The texts made from the definitions: each definition shows up in each
// text once, and --help keeps to a terminal's width.

#include "generated_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kavrel/color_parse.h"
#include "kavrel/input_forms.h"
#include "keying.h"
#include "option_definitions.h"

namespace {

// Each search resumes one character past the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(GeneratedText, TheInputFormsAreNamedOnceEach) {
    EXPECT_EQ(kavrel::inputFormNames(), "PBM, PGM, PPM or PAM");
}

TEST(GeneratedText, EveryOptionAndColorFormIsInEveryText) {
    std::string help = helpText(), manual = manualOptions() + manualColors();
    std::string markdown = markdownOptions() + markdownColors();
    for (const OptionDefinition& option : optionDefinitions) {
        std::string dashed = std::string("-") + option.name;
        // The newline, indent and closing space tie the match to the start of an entry, so neither
        // a mention inside a description nor a longer name with the same beginning is counted.
        EXPECT_EQ(occurrences(help, "\n  " + dashed + " "), 1u) << option.name;
        // An option is set either with .BI and something after it or with .B alone on its line.
        // The sum must be 1, so an option given both ways fails as surely as one left out.
        EXPECT_EQ(occurrences(manual, "\n.BI \\" + dashed + " ") +
                      occurrences(manual, "\n.B \\" + dashed + "\n"),
                  1u)
            << option.name;
        // Nothing closes the name here or in the usage line, so an option whose name begins
        // another option's name would count twice.
        EXPECT_EQ(occurrences(markdown, "| `" + dashed), 1u) << option.name;
        EXPECT_EQ(occurrences(usageLine(), "[" + dashed), 1u) << option.name;
    }
    for (const kavrel::ColorForm& form : kavrel::colorForms()) {
        EXPECT_EQ(occurrences(help, std::string("\n  ") + form.syntax + " "), 1u) << form.syntax;
        EXPECT_EQ(occurrences(markdown, std::string("| `") + form.syntax + "` |"), 1u)
            << form.syntax;
        EXPECT_NE(manual.find(form.description), std::string::npos) << form.syntax;
    }
    // The words for no colour, after the forms.
    EXPECT_EQ(occurrences(help, std::string("\n  ") + noColorSyntax + " "), 1u);
    EXPECT_EQ(occurrences(markdown, std::string("| `") + noColorWords[0] + "`"), 1u);
    EXPECT_NE(manual.find(std::string(".B ") + noColorSyntax + "\nNo color at all"),
              std::string::npos);
    // One .TP for each colour form and one more for the entry for no colour.
    EXPECT_EQ(occurrences(manualColors(), ".TP\n"), kavrel::colorForms().size() + 1);
}

TEST(GeneratedText, HelpKeepsToATerminalsWidth) {
    std::istringstream lines(helpText());
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 79u) << line;
        // On an empty line find_last_not_of gives npos, and adding 1 wraps it to 0, which equals
        // the line's size, so blank lines pass.
        EXPECT_EQ(line.find_last_not_of(' ') + 1, line.size()) << "trailing space: " << line;
    }
}

}  // namespace
