#include "kavrel/options.h"

#include <cstring>
#include <string>
#include <string_view>

#include "kavrel/init.h"

namespace kavrel {
namespace {

bool parseInteger(const char* text, std::int32_t& value) {
    const char* p = text;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p == '\0') return false;
    std::int64_t magnitude = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > std::int64_t{2147483648}) return false;
    }
    std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > 2147483647) return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

// The entry that name (or a unique prefix of it) stands for.
Error findEntry(OptionEntry* table, std::string_view name, const std::string& shown,
                OptionEntry*& found) {
    found = nullptr;
    std::string candidates;
    int matches = 0;
    for (OptionEntry* entry = table; entry->kind != optionKindEnd; ++entry) {
        std::string_view entryName = entry->name;
        if (entryName == name) {
            found = entry;
            return {};
        }
        if (!name.empty() && entryName.substr(0, name.size()) == name) {
            found = entry;
            candidates += (matches++ > 0 ? ", -" : "-") + std::string(entryName);
        }
    }
    if (matches == 1) return {};
    found = nullptr;
    if (matches > 1) return makeError(ErrorCode::ambiguousOption, shown, candidates);
    return makeError(ErrorCode::unknownOption, shown);
}

Error store(const OptionEntry& entry, const char* value) {
    if (entry.kind == optionKindInteger) {
        std::int32_t number = 0;
        if (!parseInteger(value, number)) {
            return makeError(ErrorCode::badInteger, std::string("-") + entry.name, value);
        }
        *static_cast<std::int32_t*>(entry.destination) = number;
    } else {
        *static_cast<const char**>(entry.destination) = value;
    }
    return {};
}

}  // namespace

Error parseOptions(int& argc, char** argv, const OptionDescription& description) {
    if (argc < 1) return {};  // not even a program name: nothing to parse
    int kept = 1;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            argv[kept++] = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        const char* nameStart = arg[1] == '-' ? arg + 2 : arg + 1;
        const char* equals = std::strchr(nameStart, '=');
        std::string_view name(nameStart, equals != nullptr
                                             ? static_cast<std::size_t>(equals - nameStart)
                                             : std::strlen(nameStart));
        std::string shown(arg, static_cast<std::size_t>(nameStart - arg) + name.size());
        OptionEntry* entry = nullptr;
        if (Error error = findEntry(description.table, name, shown, entry)) return error;
        const char* value = nullptr;
        if (equals != nullptr) {
            value = equals + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return makeError(ErrorCode::missingValue, std::string("-") + entry->name);
        }
        if (Error error = store(*entry, value)) return error;
    }
    argc = kept;
    argv[kept] = nullptr;
    return {};
}

}  // namespace kavrel

void optParseOptions2(int* argc, char** argv, OptionDescription description,
                      std::uint32_t /*flags: reserved, 0*/) {
    if (kavrel::Error error = kavrel::parseOptions(*argc, argv, description)) {
        // A value the user typed wrongly needs no reminder of the syntax.
        bool syntaxMistake = error.code != kavrel::ErrorCode::badInteger;
        kavrel::failWith(error, syntaxMistake ? kavrel::programInfo.usage : nullptr);
    }
}
