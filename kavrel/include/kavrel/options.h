#pragma once

// The option parser. An option is -name or --name, its value attached as
// -name=value or given as the next argument (taken even when it starts with
// "-", so "-closeness -10" works). A unique prefix of a name will do. Options
// may stand anywhere among the positional arguments; "--" ends them and a lone
// "-" is positional. A repeated option: the last one wins. A flag takes no
// value, so the next argument is never its. Besides the
// table's options the parser knows "help" and "version", which take no value
// and follow the same rules.

#include <cstdint>
#include <span>

#include "kavrel/errors.h"

enum OptionKind : std::int32_t {
    optionKindEnd = 0,      // marks the end of the table
    optionKindFlag = 1,     // destination: std::int32_t, set to 1; the option takes no value
    optionKindString = 2,   // destination: const char*, receives the value's text
    optionKindInteger = 3,  // destination: std::int32_t
    optionKindNumber = 4,   // destination: double; a decimal such as 10 or 2.5
};

namespace kavrel {
// The largest magnitude an optionKindNumber value may have. Programs scale
// these values (a percentage into a distance, say) by factors of up to about
// 10^20 and must stay finite in single precision; no quantity people type
// into an option comes near it.
inline constexpr double largestOptionNumber = 1e15;
}  // namespace kavrel

struct OptionEntry {
    char shortName;  // reserved: 0
    const char* name;
    std::int32_t kind;  // an OptionKind
    void* destination;
    std::uint32_t flags;  // reserved: 0
};

struct OptionDescription {
    unsigned char reserved1;  // 0
    unsigned char reserved2;  // 0
    OptionEntry* table;       // ends with an optionKindEnd entry
};

namespace kavrel {

enum class OptionRequest { none, help, version };

// The options every program of the family answers, beside its table's.
struct BuiltInOption {
    const char* name;
    OptionRequest request;
    const char* help;      // one line
    const char* shortest;  // a prefix that names it even where a program's option shares it
};
std::span<const BuiltInOption> builtInOptions();

// Stores each option's value at its destination and leaves argc - 1
// positional arguments in argv[1] onward, in their order. A help or version
// option anywhere (not as an option's value, not after "--") sets request
// and wins over any mistake; otherwise the first mistake is returned.
Error parseOptions(int& argc, char** argv, const OptionDescription& description,
                   OptionRequest& request);

}  // namespace kavrel

// The same, printing help or the version to standard output and ending the
// run with status 0 when asked, or with a message on a mistake.
void optParseOptions2(int* argc, char** argv, OptionDescription description, std::uint32_t flags);
