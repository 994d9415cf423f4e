#include "arguments.h"

#include <cstdlib>
#include <iterator>
#include <string>

#include "option_definitions.h"

namespace {

// Room for many more options than the program has, as the family's
// programs reserve, so that adding one never means resizing.
constexpr std::size_t optionTableCapacity = 100;
static_assert(std::size(optionDefinitions) + 1 <= optionTableCapacity,
              "every option and the end marker fit the table");

}  // namespace

OptionEntry* optionTable(RunSettings& settings) {
    auto* table = static_cast<OptionEntry*>(std::malloc(optionTableCapacity * sizeof(OptionEntry)));
    if (table == nullptr) {
        kavrel::failWith(
            kavrel::makeError(kavrel::ErrorCode::outOfMemory, " for the option table"));
    }
    std::size_t filled = 0;
    for (const OptionDefinition& option : optionDefinitions) {
        table[filled++] = OptionEntry{0, option.name, option.kind, option.destination(settings), 0};
    }
    table[filled].kind = optionKindEnd;
    setOptionDefaults(settings);
    return table;
}

kavrel::Error takePositionals(int count, char** vector, RunSettings& settings) {
    if (count < 1) count = 1;  // a vector without even the program name: no arguments
    settings.inputName = count % 2 == 0 ? vector[count - 1] : "-";

    if (kavrel::Error error = checkOptionValues(settings)) return error;
    // Dropping pairs past the last slot would leave pixels the user asked to
    // change untouched, so too many pairs end the run instead.
    int requestedPairs = (count - 1) / 2;
    if (requestedPairs > maxColorPairs) {
        return kavrel::makeError(kavrel::ErrorCode::usageMessage,
                                 "too many color pairs (" + std::to_string(requestedPairs) +
                                     "); at most " + std::to_string(maxColorPairs));
    }
    settings.pairCount = 0;
    for (int i = 1; i + 1 < count; i += 2) {
        settings.oldColorNames[settings.pairCount] = vector[i];
        settings.newColorNames[settings.pairCount] = vector[i + 1];
        ++settings.pairCount;
    }
    return {};
}

void readArguments(int count, char** vector, RunSettings& settings) {
    // Kept, reachable, until the process ends; a later call (only tests make
    // one) replaces it.
    static OptionEntry* table = nullptr;
    std::free(table);
    table = optionTable(settings);
    optParseOptions2(&count, vector, OptionDescription{0, 0, table}, 0);
    if (kavrel::Error error = takePositionals(count, vector, settings)) kavrel::failWith(error);
}
