#pragma once

// The option parser. An option is -name or --name, its value attached as
// -name=value or given as the next argument (taken even when it starts with
// "-", so "-closeness -10" works). A unique prefix of a name will do. Options
// may stand anywhere among the positional arguments; "--" ends them and a lone
// "-" is positional. A repeated option: the last one wins.

#include <cstdint>

#include "kavrel/errors.h"

enum OptionKind : std::int32_t {
    optionKindEnd = 0,      // marks the end of the table
    optionKindString = 2,   // destination: const char*, receives the value's text
    optionKindInteger = 3,  // destination: std::int32_t
};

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

// Stores each option's value at its destination and leaves argc - 1
// positional arguments in argv[1] onward, in their order.
Error parseOptions(int& argc, char** argv, const OptionDescription& description);

}  // namespace kavrel

// The same, ending the run with a message and a usage line on a mistake.
void optParseOptions2(int* argc, char** argv, OptionDescription description, std::uint32_t flags);
