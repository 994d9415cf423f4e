// The option parser together with argument interpretation: the input is the
// argument vector, its texts separated by NUL bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "kavrel/options.h"

// Runs parseOptions and then takePositionals over arguments cut from the input, with "recolor"
// always first. When both accept them, it traps unless the count, the closing null, the number of
// pairs and the names kept in the settings hold together.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> texts{"recolor"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    // The last text needs no NUL after it, so empty input still gives one empty argument.
    texts.push_back(current);
    std::vector<char*> vector;
    // Pointers are taken once texts has stopped growing, as growth could move the strings.
    for (std::string& text : texts) vector.push_back(text.data());
    vector.push_back(nullptr);
    // The parser gets a writable vector, so the pointers are saved before it runs.
    const std::vector<char*> original = vector;

    static RunSettings settings;
    OptionEntry* table = optionTable(settings);
    int count = static_cast<int>(texts.size());
    kavrel::OptionRequest request = kavrel::OptionRequest::none;
    if (!kavrel::parseOptions(count, vector.data(), OptionDescription{0, 0, table}, request) &&
        request == kavrel::OptionRequest::none &&
        !takePositionals(count, vector.data(), settings)) {
        if (count < 1 || count > static_cast<int>(texts.size()) ||
            vector[static_cast<std::size_t>(count)] != nullptr || settings.pairCount < 0 ||
            settings.pairCount > maxColorPairs || settings.inputName == nullptr) {
            __builtin_trap();
        }
        // Every text handed on is one of the arguments, never a copy.
        auto isArgument = [&](const char* text) {
            for (char* arg : original) {
                // The end is included, so an empty tail of an argument still counts.
                if (arg != nullptr && text >= arg && text <= arg + std::strlen(arg)) return true;
            }
            return std::strcmp(text, "-") == 0;
        };
        for (int i = 0; i < settings.pairCount; ++i) {
            if (!isArgument(settings.oldColorNames[i]) || !isArgument(settings.newColorNames[i])) {
                __builtin_trap();
            }
        }
        if (settings.remainderName != nullptr && !isArgument(settings.remainderName)) {
            __builtin_trap();
        }
    }
    std::free(table);
    return 0;
}
