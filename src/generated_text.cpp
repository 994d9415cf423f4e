/*
 * Builds the help text, the manual's passages and the README's tables from the same definitions of
 * options, colour forms and input formats, so a changed definition shows up in all of them. Small
 * helpers turn a definition into its syntax, its help or its description; the public functions
 * join these with the markup of their target. Plain help goes through filled for line breaks,
 * while manual text goes through roff for escaping. Everything is returned as a string, and
 * nothing is printed here.
 */
#include "generated_text.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

#include "kavrel/color_parse.h"
#include "kavrel/input_forms.h"
#include "kavrel/wording.h"
#include "keying.h"
#include "option_definitions.h"

namespace {

constexpr std::size_t helpWidth = 79;   // a terminal's line, less the cursor
constexpr std::size_t helpColumn = 22;  // where each entry's text starts

// "-closeness PERCENT", or "-name" for a flag.
std::string optionSyntax(const OptionDefinition& option) {
    std::string syntax = std::string("-") + option.name;
    if (option.valueName != nullptr) syntax += std::string(" ") + option.valueName;
    return syntax;
}

// lead, padded to indent (alone on its line when that is too short), then
// text filled into lines of at most width, each further line after indent.
std::string filled(const std::string& lead, const std::string& text, std::size_t indent,
                   std::size_t width) {
    std::string out, line = lead;
    // The lead needs at least one space after it. With an indent of 22, a lead of 21 characters
    // still shares its line with the text, and one of 22 gets a line of its own.
    if (!lead.empty() && lead.size() + 1 > indent) {
        out = lead + "\n";
        line.clear();
    }
    if (line.size() < indent) line.resize(indent, ' ');
    bool bare = true;  // no word on the line yet
    for (std::size_t at = 0; at < text.size();) {
        // The last word has no space after it; min turns npos into the text's end, and at then
        // moves past it and ends the loop.
        std::size_t space = std::min(text.find(' ', at), text.size());
        std::string word = text.substr(at, space - at);
        at = space + 1;
        // The 1 counts the joining space: at width 79, a line of 60 takes a word of 18 but not one
        // of 19. A word too long for any line is still placed, since a bare line never breaks.
        if (!bare && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = std::string(indent, ' ');
            bare = true;
        }
        line += (bare ? "" : " ") + word;
        bare = false;
    }
    return out + line + "\n";
}

// The two spaces count toward the column, so a lead of up to 19 characters keeps its text beside
// it.
std::string helpEntry(const std::string& lead, const std::string& text) {
    return filled("  " + lead, text, helpColumn, helpWidth);
}

std::string lowered(const char* text) {
    std::string out = text;
    // tolower is undefined for negative values other than EOF, which a plain char may hold, hence
    // the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Plain text as a roff line: backslashes kept literal, a dash that starts
// a word (an option) a minus rather than a hyphen, and no line taken for a
// request.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && (out.empty() || out.back() == ' ')) {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // roff reads a leading dot or apostrophe as the start of a request; \& prints nothing but
    // takes that first place.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// A definition's paragraph with its value name in italics.
std::string roffWithValue(const std::string& text, const char* valueName) {
    // Escaping comes first: done after the font changes, it would turn their backslashes into
    // printed ones.
    std::string out = roff(text);
    if (valueName == nullptr) return out;
    // A value name of PERCENT is shown as \fIpercent\fR. The search then resumes after the
    // inserted text, so a replacement is not searched again.
    std::string name = valueName, shown = "\\fI" + lowered(valueName) + "\\fR";
    for (std::size_t at = out.find(name); at != std::string::npos;
         at = out.find(name, at + shown.size())) {
        out.replace(at, name.size(), shown);
    }
    return out;
}

// A form's syntax as a roff tag: what is typed as it stands in bold, the
// capitals that stand for the user's values in italics.
std::string roffSyntax(const std::string& syntax) {
    // Holds the stretches of capitals and of other characters in turn; at most sixteen are kept.
    std::string runs[16];
    std::size_t count = 0;
    bool firstIsValue = !syntax.empty() && std::isupper(static_cast<unsigned char>(syntax[0]));
    for (std::size_t i = 0; i < syntax.size() && count < std::size(runs);) {
        bool value = std::isupper(static_cast<unsigned char>(syntax[i])) != 0;
        std::size_t j = i;
        // Extends the run while the characters stay of the same kind, so neighbouring runs always
        // differ in kind.
        while (j < syntax.size() &&
               (std::isupper(static_cast<unsigned char>(syntax[j])) != 0) == value) {
            ++j;
        }
        runs[count++] =
            value ? lowered(syntax.substr(i, j - i).c_str()) : roff(syntax.substr(i, j - i));
        i = j;
    }
    // The two-font macros alternate between arguments, so a single run takes the plain .I or .B.
    if (count == 1) return std::string(firstIsValue ? ".I " : ".B ") + runs[0] + "\n";
    // The macro's first letter sets the font of the first run, and roff switches with each
    // argument, joining them without spaces. "rgb:R/G/B" becomes ".BI rgb: r / g / b".
    std::string out = firstIsValue ? ".IB" : ".BI";
    for (std::size_t i = 0; i < count; ++i) out += " " + runs[i];
    return out + "\n";
}

// Makes a short help phrase fit the manual's prose: "print this" becomes "Print this.", so the
// phrase itself should carry no final stop.
std::string sentence(const char* help) {
    std::string text = help;
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text + ".";
}

// "round or square".
std::string choiceWords(const OptionDefinition& option) {
    return kavrel::listInWords(
        std::vector<std::string>(option.choices.begin(), option.choices.end()), "or");
}

}  // namespace

// An option with choices gets them in brackets, as in "shape (round or square)"; the help and the
// README table both use this.
std::string optionHelp(const OptionDefinition& option) {
    if (option.choices.empty()) return option.help;
    return std::string(option.help) + " (" + choiceWords(option) + ")";
}

// The first choice is named as the default, so the order of choices matters: it has to agree with
// the default the program sets.
std::string optionDescription(const OptionDefinition& option) {
    if (option.choices.empty()) return option.description;
    return std::string(option.description) + " " + option.valueName + " is " + choiceWords(option) +
           "; " + option.choices.front() + " by default.";
}

// Follows the order of optionDefinitions, so reordering that table reorders the usage line too.
std::string usageLine() {
    std::string usage = "usage: recolor";
    for (const OptionDefinition& option : optionDefinitions) {
        usage += " [" + optionSyntax(option) + "]";
    }
    return usage + " [OLDCOLOR NEWCOLOR]... [" + inputArgumentName + "]";
}

std::string helpText() {
    std::string help =
        filled("",
               "Reads a " + kavrel::inputFormNames() + " image (" + inputArgumentName +
                   ", or standard input) and writes it to standard output as " + outputInWords +
                   " with every pixel of each OLDCOLOR made its NEWCOLOR; the first matching "
                   "pair wins and pairs never chain.",
               0, helpWidth);
    help += "\nOptions (one or two dashes; a unique prefix will do):\n";
    for (const OptionDefinition& option : optionDefinitions) {
        help += helpEntry(optionSyntax(option), optionHelp(option));
    }
    // These come from the library and not from optionDefinitions, so they need a loop of their
    // own, here and in the manual and the README table.
    for (const kavrel::BuiltInOption& option : kavrel::builtInOptions()) {
        help += helpEntry(std::string("-") + option.name, option.help);
    }
    help += "\nColors (case-insensitive):\n";
    for (const kavrel::ColorForm& form : kavrel::colorForms()) {
        help += helpEntry(form.syntax, std::string(form.summary) + ": " + form.example);
    }
    help += helpEntry(noColorSyntax, noColorSummary);
    help += "\nExample:\n  recolor -closeness 10 red blue photo.ppm > out.ppm\n";
    return help;
}

std::string manualOptions() {
    std::string out;
    for (const OptionDefinition& option : optionDefinitions) {
        out += ".TP\n";
        if (option.valueName == nullptr) {
            out += ".B \\-" + std::string(option.name) + "\n";
        } else {
            // The quotes keep the leading space inside the italic argument; without them .BI would
            // print the value right against the option's name.
            out +=
                ".BI \\-" + std::string(option.name) + " \" " + lowered(option.valueName) + "\"\n";
        }
        out += roffWithValue(optionDescription(option), option.valueName) + "\n";
    }
    for (const kavrel::BuiltInOption& option : kavrel::builtInOptions()) {
        // roff comes last, so that it sees the finished sentence, including its first character.
        out += ".TP\n.B \\-" + std::string(option.name) + "\n" + roff(sentence(option.help)) + "\n";
    }
    return out;
}

std::string manualColors() {
    std::string out;
    for (const kavrel::ColorForm& form : kavrel::colorForms()) {
        out += ".TP\n" + roffSyntax(form.syntax) + roff(form.description) + "\n";
    }
    // The word for no colour is not among colorForms, so each listing of colours adds it by hand.
    out += ".TP\n.B " + std::string(noColorSyntax) + "\n" + roff(noColorDescription) + "\n";
    return out;
}

// Gives one finished sentence ending in a line break, ready to stand in place of its marker line.
std::string manualInputForms() {
    std::vector<std::string> forms;
    for (const kavrel::FormatEntry& form : kavrel::formats) {
        forms.push_back(std::string("P") + form.digit + " (" + form.description + ")");
    }
    return "The input may be in any of these forms: " + kavrel::listInWords(forms, "and") + ".\n";
}

// Uses the same syntax and help as helpText, so the README table and the printed help say the
// same.
std::string markdownOptions() {
    std::string out = "| option | meaning |\n| --- | --- |\n";
    for (const OptionDefinition& option : optionDefinitions) {
        out += "| `" + optionSyntax(option) + "` | " + optionHelp(option) + " |\n";
    }
    for (const kavrel::BuiltInOption& option : kavrel::builtInOptions()) {
        out += "| `-" + std::string(option.name) + "` | " + option.help + " |\n";
    }
    return out;
}

std::string markdownColors() {
    std::string out = "| form | meaning | example |\n| --- | --- | --- |\n";
    for (const kavrel::ColorForm& form : kavrel::colorForms()) {
        out += "| `" + std::string(form.syntax) + "` | " + form.summary + " | `" + form.example +
               "` |\n";
    }
    // Shows exactly the first two entries of noColorWords; a further word would have to be added
    // here.
    out += "| `" + std::string(noColorWords[0]) + "`, `" + noColorWords[1] + "` | " +
           noColorSummary + " | `white none` |\n";
    return out;
}

std::string markdownInputForms() {
    std::string out = "| magic | form |\n| --- | --- |\n";
    for (const kavrel::FormatEntry& form : kavrel::formats) {
        out += std::string("| `P") + form.digit + "` | " + form.description + " (" + form.name +
               ") |\n";
    }
    return out;
}

std::string colorDictionary() {
    std::string out;
    for (const kavrel::ColorForm& form : kavrel::colorForms()) {
        // A form with an empty prefix has no fixed text to list.
        if (*form.prefix == '\0') continue;
        out += '"';
        out += form.prefix;
        out += "\"\n";
    }
    return out;
}

// The line break is added here because the manual puts outputInWords in the middle of a line.
std::string outputSentence() { return std::string(outputInWords) + "\n"; }
