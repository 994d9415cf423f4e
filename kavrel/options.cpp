/*
 * Turns a command line into stored option values in one walk over argv: each dashed argument is
 * resolved to a table entry or a built-in, and a value is parsed and written through the entry's
 * destination. Positional arguments are moved toward the front of argv on the way. The first
 * mistake is kept while the scan goes on, so a help or version request further along still wins
 * over it. optParseOptions2 wraps this for programs, ending the run on a mistake or once the help
 * or version text is printed.
 */
#include "kavrel/options.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/init.h"
#include "suggest.h"

namespace kavrel {
namespace {

using BuiltIn = BuiltInOption;
constexpr BuiltIn builtIns[] = {
    {"help", OptionRequest::help, "print this help and exit", "h"},
    // -v was -version's own prefix before any -v option of a program's; it
    // stays so, for the scripts that write it.
    {"version", OptionRequest::version, "print the version and exit", "v"},
};

enum class NumberText { ok, notNumber, tooLarge, tooSmall };

// from_chars takes a minus but no plus, so one leading plus is dropped first; "+-5" keeps its plus
// and fails. The whole text must be consumed, and 2147483648, one past the range, is refused.
// value counts only when the result is true: "12x" fails but leaves 12 in it.
bool parseInteger(std::string_view text, std::int32_t& value) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    const char* end = text.data() + text.size();
    auto [stop, problem] = std::from_chars(text.data(), end, value);
    return problem == std::errc{} && stop == end;
}

// What an option's name stands for: a table entry or a built-in.
struct Match {
    OptionEntry* entry = nullptr;
    const BuiltIn* builtIn = nullptr;
    const char* name = nullptr;
};

// The option that name (or a unique prefix of it) stands for; dashes are
// the dashes the user typed, to show names as they would be written.
Error findOption(OptionEntry* table, std::string_view name, std::string_view dashes, Match& found) {
    // Table entries come before the built-ins, so a program's own option with the full name
    // "version" is found first. The table must end with an optionKindEnd entry, or the loop runs
    // past it.
    std::vector<Match> known;
    for (OptionEntry* entry = table; entry->kind != optionKindEnd; ++entry) {
        known.push_back({entry, nullptr, entry->name});
    }
    for (const BuiltIn& builtIn : builtIns) known.push_back({nullptr, &builtIn, builtIn.name});

    // The one-letter forms are tried before the table's names, so -v asks for the version even
    // when the table has an option called "v" or starting with it.
    for (const BuiltIn& builtIn : builtIns) {
        if (builtIn.shortest != nullptr && name == builtIn.shortest) {
            found = {nullptr, &builtIn, builtIn.name};
            return {};
        }
    }
    std::string candidates;
    int matches = 0;
    for (const Match& option : known) {
        std::string_view optionName = option.name;
        // An exact name wins at once, even after longer names have matched as prefixes; otherwise
        // an option whose name begins another's could not be reached.
        if (optionName == name) {
            found = option;
            return {};
        }
        if (!name.empty() && optionName.substr(0, name.size()) == name) {
            found = option;
            candidates += (matches++ > 0 ? ", " : "") + std::string(dashes) + option.name;
        }
    }
    if (matches == 1) return {};
    std::string shown = std::string(dashes) + std::string(name);
    if (matches > 1) return makeError(ErrorCode::ambiguousOption, shown, candidates);
    Error error = makeError(ErrorCode::unknownOption, shown);
    if (const char* near = nearestName(name, known, [](const Match& m) { return m.name; })) {
        error.hint = "; did you mean '" + std::string(dashes) + near + "'?";
    }
    return error;
}

// A decimal number as people write one: an optional sign, digits, and
// digits after a point; no exponent, no infinity. One sign at most, taken
// without recursion: a value can hold any number of them.
NumberText parseNumber(std::string_view text, double& value) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Counting the characters first turns away what from_chars would accept or half read, such as
    // "inf" or a second minus. "1.5" passes, its 2 digits and 1 point making up all 3 characters;
    // "." has no digit and fails.
    std::size_t digits = 0, points = 0, wholeDigitsAboveZero = 0;
    for (char c : text) {
        digits += c >= '0' && c <= '9';
        points += c == '.';
        wholeDigitsAboveZero += points == 0 && c >= '1' && c <= '9';
    }
    if (digits == 0 || points > 1 || digits + points != text.size()) return NumberText::notNumber;
    const char* end = text.data() + text.size();
    double magnitude = 0;
    auto [stop, problem] = std::from_chars(text.data(), end, magnitude, std::chars_format::fixed);
    // from_chars reports overflow and underflow alike, so the digits before the point decide: a 1
    // with 400 zeros after it is too large, while "0." with 400 zeros and then a 1 is too small.
    if (problem == std::errc::result_out_of_range) {
        return wholeDigitsAboveZero > 0 ? NumberText::tooLarge : NumberText::tooSmall;
    }
    if (problem != std::errc{} || stop != end) return NumberText::notNumber;
    if (magnitude > largestOptionNumber) return NumberText::tooLarge;
    value = negative ? -magnitude : magnitude;
    return NumberText::ok;
}

// Parses value by the entry's kind and writes it through destination, whose real type must fit the
// kind, as the casts check nothing. A number that fails to parse leaves the destination as it was.
Error store(const OptionEntry& entry, std::string_view dashes, const char* value) {
    std::string shown = std::string(dashes) + entry.name;
    std::string_view text = value;
    bool parsed = false;
    switch (entry.kind) {
        case optionKindInteger: {
            std::int32_t number = 0;
            parsed = parseInteger(text, number);
            if (parsed) *static_cast<std::int32_t*>(entry.destination) = number;
            break;
        }
        case optionKindNumber: {
            double number = 0;
            NumberText read = parseNumber(text, number);
            if (read == NumberText::ok) *static_cast<double*>(entry.destination) = number;
            if (read == NumberText::tooLarge) {
                char largest[32];
                std::snprintf(largest, sizeof largest, "%.0f", largestOptionNumber);
                return makeError(ErrorCode::numberTooLarge, shown, value, largest);
            }
            if (read == NumberText::tooSmall)
                return makeError(ErrorCode::numberTooSmall, shown, value);
            parsed = read == NumberText::ok;
            break;
        }
        // The pointer itself is stored, not a copy of the text, so the text must outlive its use;
        // parseOptions passes pointers into argv.
        default:
            *static_cast<const char**>(entry.destination) = value;
            return {};
    }
    if (parsed) return {};
    Error error =
        makeError(entry.kind == optionKindInteger ? ErrorCode::badInteger : ErrorCode::badNumber,
                  shown, value);
    // "10%", as other image tools take a percentage.
    std::string_view bare = text.substr(0, text.empty() ? 0 : text.size() - 1);
    std::int32_t whole = 0;
    double number = 0;
    // The hint appears only if the text before the '%' would be accepted by itself: "10%" suggests
    // 10, "x%" suggests nothing.
    if (text.size() > 1 && text.back() == '%' &&
        (entry.kind == optionKindInteger ? parseInteger(bare, whole)
                                         : parseNumber(bare, number) == NumberText::ok)) {
        error.hint = "; write '" + shown + " " + std::string(bare) + "', without '%'";
    }
    return error;
}

}  // namespace

std::span<const BuiltInOption> builtInOptions() { return builtIns; }

// argc changes only on success, but destinations may already be written and argv's entries moved
// when a mistake or a help request returns.
Error parseOptions(int& argc, char** argv, const OptionDescription& description,
                   OptionRequest& request) {
    request = OptionRequest::none;
    if (argc < 1) return {};  // not even a program name: nothing to parse
    Error firstMistake;
    auto note = [&firstMistake](Error error) {
        if (error && !firstMistake) firstMistake = std::move(error);
    };
    // kept never passes i, so moving a positional argument down cannot overwrite one still to be
    // read.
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
        std::string_view dashes(arg, static_cast<std::size_t>(nameStart - arg));
        const char* equals = std::strchr(nameStart, '=');
        std::string_view name(nameStart, equals != nullptr
                                             ? static_cast<std::size_t>(equals - nameStart)
                                             : std::strlen(nameStart));
        Match match;
        if (Error error = findOption(description.table, name, dashes, match)) {
            // Its value, if it takes one, cannot be known: the scan goes on
            // from the next argument, so that a later help still counts.
            note(std::move(error));
            continue;
        }
        bool takesValue = match.builtIn == nullptr && match.entry->kind != optionKindFlag;
        if (!takesValue && equals != nullptr) {
            note(makeError(ErrorCode::unexpectedValue, std::string(dashes) + match.name));
            continue;
        }
        // Returning here drops any mistake noted before and leaves the later arguments unread.
        if (match.builtIn != nullptr) {
            request = match.builtIn->request;
            return {};
        }
        if (!takesValue) {
            *static_cast<std::int32_t*>(match.entry->destination) = 1;
            continue;
        }
        const char* value = nullptr;
        if (equals != nullptr) {
            value = equals + 1;
        } else if (i + 1 < argc) {
            // Stepping i past the value keeps the scan from reading it as an option; even "--" is
            // taken as a value here.
            value = argv[++i];
        } else {
            note(makeError(ErrorCode::missingValue, std::string(dashes) + match.name));
            continue;
        }
        note(store(*match.entry, dashes, value));
    }
    if (firstMistake) return firstMistake;
    argc = kept;
    argv[kept] = nullptr;
    return {};
}

}  // namespace kavrel

void optParseOptions2(int* argc, char** argv, OptionDescription description,
                      std::uint32_t /*flags: reserved, 0*/) {
    kavrel::OptionRequest request = kavrel::OptionRequest::none;
    if (kavrel::Error error = kavrel::parseOptions(*argc, argv, description, request)) {
        kavrel::failWith(error);
    }
    const kavrel::ProgramInfo& info = kavrel::programInfo;
    // Both requests end the run here, so the calling program goes on only with parsed options.
    if (request == kavrel::OptionRequest::help) {
        std::printf("%s\n%s", info.usage().c_str(), info.help().c_str());
        std::exit(0);
    }
    if (request == kavrel::OptionRequest::version) {
        std::printf("%s %s\n%s\n", info.name, info.version, info.description);
        std::exit(0);
    }
}
