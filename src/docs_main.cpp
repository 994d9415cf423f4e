// recolor_docs: prints the texts made from the program's definitions, for
// the build (the manual) and the tests (the README's tables).
//
//   recolor_docs manual TEMPLATE OUT   the template with its marker lines
//                                      (.\" recolor_docs: options, colors,
//                                      input forms)
//                                      and %RECOLOR_INPUT_FORMS%,
//                                      %RECOLOR_INPUT_NAME% and
//                                      %RECOLOR_OUTPUT% filled in
//   recolor_docs markdown-options | markdown-colors | markdown-input-forms
//                | color-dictionary | help | output

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "generated_text.h"
#include "kavrel/input_forms.h"

namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The text is held as a function, so only the section asked for is built.
struct Section {
    const char* name;
    std::string (*text)();
};

constexpr Section sections[] = {
    {"markdown-options", markdownOptions},
    {"markdown-colors", markdownColors},
    {"markdown-input-forms", markdownInputForms},
    {"color-dictionary", colorDictionary},
    {"help", helpText},
    {"output", outputSentence},
};

struct Marker {
    const char* line;
    std::string (*text)();
};

// Each marker is itself a roff comment, and it must be the whole line: a trailing space would
// leave it in the manual as it stands.
constexpr Marker markers[] = {
    {".\\\" recolor_docs: options", manualOptions},
    {".\\\" recolor_docs: colors", manualColors},
    {".\\\" recolor_docs: input forms", manualInputForms},
};

// Gathers the whole manual in memory and opens outPath last, so a template that cannot be read
// leaves an existing output file untouched. The result is the exit status.
int writeManual(const char* templatePath, const char* outPath) {
    std::ifstream in(templatePath);
    if (!in) {
        std::fprintf(stderr, "recolor_docs: cannot read '%s'\n", templatePath);
        return 1;
    }
    std::ostringstream out;
    // Marked %...%, not @...@, which the build's configure step takes for its own.
    const std::pair<std::string, std::string> fills[] = {
        {"%RECOLOR_INPUT_FORMS%", kavrel::inputFormNames()},
        {"%RECOLOR_INPUT_NAME%", lowered(inputArgumentName)},
        {"%RECOLOR_OUTPUT%", outputInWords},
    };
    for (std::string line; std::getline(in, line);) {
        bool replaced = false;
        for (const Marker& marker : markers) {
            if (line == marker.line) {
                // The generated text brings its own line ends, and it skips the fills below.
                out << marker.text();
                replaced = true;
            }
        }
        if (replaced) continue;
        for (const auto& [mark, text] : fills) {
            // The search starts again from the front of the line after each replacement, so it
            // ends only while no fill text contains its own mark.
            for (std::size_t at = line.find(mark); at != std::string::npos; at = line.find(mark)) {
                line.replace(at, mark.size(), text);
            }
        }
        out << line << '\n';
    }
    std::ofstream file(outPath, std::ios::binary);
    file << out.str();
    // A failed open makes the write above do nothing and leaves the stream failed, so this one
    // check covers opening, writing and flushing.
    if (!file.flush()) {
        std::fprintf(stderr, "recolor_docs: cannot write '%s'\n", outPath);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int count, char** vector) {
    std::string verb = count > 1 ? vector[1] : "";
    // With any other count "manual" matches no section either and ends at the usage text.
    if (verb == "manual" && count == 4) return writeManual(vector[2], vector[3]);
    for (const Section& section : sections) {
        if (count == 2 && verb == section.name) {
            std::fputs(section.text().c_str(), stdout);
            // Output may still sit in the buffer; flushing here lets a failed write reach the exit
            // status.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    std::fputs(
        "usage: recolor_docs manual TEMPLATE OUT | markdown-options | markdown-colors | "
        "color-dictionary | help | output\n",
        stderr);
    // Status 2 marks a wrong call, 1 a failed read or write.
    return 2;
}
