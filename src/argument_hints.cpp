#include "argument_hints.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kavrel/color_parse.h"
#include "kavrel/input_stream.h"
#include "option_definitions.h"

namespace {

const RunSettings* runSettings = nullptr;  // once the arguments are read

bool namesAFile(const char* text) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(text, ignored);
}

bool isColor(const std::string& text) {
    Pixel unused{};
    return !kavrel::parseColor(text, 255, unused);
}

// An option from another image tool: what this program does instead.
void explainForeignOption(kavrel::Error& error) {
    const std::string& shown = error.args[0];
    std::size_t nameStart = shown.find_first_not_of('-');
    if (nameStart == std::string::npos) return;
    std::string dashes = shown.substr(0, nameStart), name = shown.substr(nameStart);
    for (const ForeignOption& foreign : foreignOptions) {
        if (name != foreign.name) continue;
        if (foreign.instead != nullptr) {
            error.hint = "; did you mean '" + dashes + foreign.instead + "'?";
        } else {
            error.hint = "; colors are given as pairs of arguments, OLDCOLOR NEWCOLOR, as in '";
            error.hint += foreign.example;
            error.hint += "'";
        }
    }
}

// The positional arguments in their order: the pairs, then the input file.
std::vector<std::string> positionals(const RunSettings& settings) {
    std::vector<std::string> all;
    for (std::int32_t i = 0; i < settings.pairCount; ++i) {
        all.push_back(settings.oldColorNames[i]);
        all.push_back(settings.newColorNames[i]);
    }
    if (std::strcmp(settings.inputName, "-") != 0) all.push_back(settings.inputName);
    return all;
}

// A name of several words typed without quotes: the shell made each word
// an argument of its own.
void explainUnquotedName(kavrel::Error& error, const RunSettings& settings) {
    constexpr std::size_t mostWords = 4;  // "light goldenrod yellow" has three
    const std::vector<std::string> words = positionals(settings);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != error.args[0]) continue;
        // The longest name: "light goldenrod yellow", not "light goldenrod".
        std::string joined = words[i], name;
        for (std::size_t j = i + 1; j < words.size() && j < i + mostWords; ++j) {
            joined += " " + words[j];
            if (isColor(joined)) name = joined;
        }
        if (!name.empty()) {
            error.hint = " (quote a name of several words: '" + kavrel::shownValue(name) + "')";
            return;
        }
    }
}

// A file's name among the colours: the count of arguments put it there.
kavrel::Error fileTakenAsColor(const std::string& text, const RunSettings& settings) {
    // Appended piece by piece: GCC 12 warns falsely about a chain of +.
    std::string message = "'";
    message += kavrel::shownValue(text);
    message += "' is a file, not a color ";
    message += std::strcmp(settings.inputName, "-") == 0
                   ? "(with an even number of arguments each one is a color and the image is "
                     "read from standard input; is an argument missing or one too many?)"
                   : "(with an odd number of arguments only the last one names the input file)";
    return kavrel::makeError(kavrel::ErrorCode::usageMessage, message);
}

// An image of another format: the conversion that makes it one of ours,
// as the README's pipelines write it.
void explainOtherFormat(kavrel::Error& error, const RunSettings& settings) {
    // A later image of a stream, named by its number, is no file to convert.
    if (error.args[0] != kavrel::inputDisplayName(settings.inputName)) return;
    std::string input = "-";
    if (std::strcmp(settings.inputName, "-") != 0) {
        input = kavrel::shownValue(shellWord(settings.inputName));
    }
    error.hint = "; convert it first: convert ";
    error.hint += input;
    error.hint += " ppm:- | recolor ... (pam:- in place of ppm:- keeps transparency)";
}

void addHint(kavrel::Error& error) {
    if (error.code == kavrel::ErrorCode::unknownOption) {
        explainForeignOption(error);
        return;
    }
    if (runSettings == nullptr) return;
    const RunSettings& settings = *runSettings;
    bool fromStandardInput = std::strcmp(settings.inputName, "-") == 0;
    if (error.code == kavrel::ErrorCode::cannotOpen && !fromStandardInput) {
        if (isColor(settings.inputName)) {
            error.hint =
                " (with an odd number of arguments the last one names the input file; is a "
                "color missing?)";
        }
        return;
    }
    if (error.code == kavrel::ErrorCode::otherImageFormat && settings.inputName != nullptr) {
        explainOtherFormat(error, settings);
        return;
    }
    if (error.code == kavrel::ErrorCode::unrecognizedColor && namesAFile(error.args[0].c_str())) {
        error = fileTakenAsColor(error.args[0], settings);
        return;
    }
    if (error.code == kavrel::ErrorCode::unrecognizedColor) {
        const std::string before = error.hint;
        explainUnquotedName(error, settings);
        if (error.hint != before) return;
    }
    bool hintedByLastArgument = error.code == kavrel::ErrorCode::unrecognizedColor ||
                                error.code == kavrel::ErrorCode::emptyInput ||
                                error.code == kavrel::ErrorCode::inputIsTerminal;
    if (!hintedByLastArgument || !fromStandardInput || settings.pairCount == 0) return;
    const char* last = settings.newColorNames[settings.pairCount - 1];
    if (namesAFile(last)) {
        error.hint =
            " (with an even number of arguments the image is read from standard "
            "input; '" +
            kavrel::shownValue(last) + "' was taken as a color)";
    }
}

}  // namespace

// A word as the shell takes it: quoted where it holds more than plain
// characters.
std::string shellWord(const std::string& text) {
    bool plain = !text.empty() && text.find_first_not_of(
                                      "abcdefghijklmnopqrstuvwxyz"
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-+"
                                      ",:@%=") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void explainOptionMistakes() { kavrel::setHintHook(addHint); }

void explainErrorsByArguments(const RunSettings& settings) {
    runSettings = &settings;
    kavrel::setHintHook(addHint);
}
