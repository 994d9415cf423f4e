// recolor_docs: prints the texts made from the program's definitions, for
// the build (the manual) and the tests (the README's tables).
//
//   recolor_docs manual TEMPLATE OUT   the template with its marker lines
//                                      (.\" recolor_docs: options, colors,
//                                      input forms)
//                                      and @RECOLOR_INPUT_FORMS@ filled in
//   recolor_docs markdown-options | markdown-colors | markdown-input-forms
//                | color-dictionary | help

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "generated_text.h"
#include "kavrel/input_forms.h"

namespace {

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
};

struct Marker {
    const char* line;
    std::string (*text)();
};

constexpr Marker markers[] = {
    {".\\\" recolor_docs: options", manualOptions},
    {".\\\" recolor_docs: colors", manualColors},
    {".\\\" recolor_docs: input forms", manualInputForms},
};

int writeManual(const char* templatePath, const char* outPath) {
    std::ifstream in(templatePath);
    if (!in) {
        std::fprintf(stderr, "recolor_docs: cannot read '%s'\n", templatePath);
        return 1;
    }
    std::ostringstream out;
    const std::string formsMark = "@RECOLOR_INPUT_FORMS@";
    for (std::string line; std::getline(in, line);) {
        bool replaced = false;
        for (const Marker& marker : markers) {
            if (line == marker.line) {
                out << marker.text();
                replaced = true;
            }
        }
        if (replaced) continue;
        for (std::size_t at = line.find(formsMark); at != std::string::npos;
             at = line.find(formsMark)) {
            line.replace(at, formsMark.size(), kavrel::inputFormNames());
        }
        out << line << '\n';
    }
    std::ofstream file(outPath, std::ios::binary);
    file << out.str();
    if (!file.flush()) {
        std::fprintf(stderr, "recolor_docs: cannot write '%s'\n", outPath);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int count, char** vector) {
    std::string verb = count > 1 ? vector[1] : "";
    if (verb == "manual" && count == 4) return writeManual(vector[2], vector[3]);
    for (const Section& section : sections) {
        if (count == 2 && verb == section.name) {
            std::fputs(section.text().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    std::fputs(
        "usage: recolor_docs manual TEMPLATE OUT | markdown-options | markdown-colors | "
        "color-dictionary | help\n",
        stderr);
    return 2;
}
