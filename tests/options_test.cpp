/*
 * Feeds made-up command lines to kavrel::parseOptions and checks the stored values, the arguments
 * left over, the error and the help or version request. The first three tests go through parse(),
 * which holds the option table and returns a copy of what came out; the flag test builds its own
 * table, as parse() has no flag entry. The parser works in place: after a success, the slots from
 * 1 up to the changed count hold the positionals, and a null pointer follows them. Stored string
 * values are plain pointers, so the argument vector has to outlive the checks.
 */
#include "kavrel/options.h"

#include <gtest/gtest.h>

#include "argv.h"

using kavrel::ErrorCode;

namespace {

struct Parsed {
    // No case passes -999, so finding it afterwards shows that the parser left the field alone.
    std::int32_t closeness = -999;
    // Null means not given, which differs from given but empty: "-remainder=" must store "".
    const char* remainder = nullptr;
    const char* reverse = nullptr;
    std::vector<std::string> positional;
    kavrel::Error error;
    kavrel::OptionRequest request = kavrel::OptionRequest::none;
};

// A table with two names sharing a prefix, to show ambiguity.
Parsed parse(std::vector<std::string> args) {
    static Parsed parsed;
    // The object is shared by successive calls. Without the reset, a closeness of 10 from one case
    // would still be there in the next, which expects -999.
    parsed = Parsed{};
    OptionEntry table[] = {
        {0, "closeness", optionKindInteger, &parsed.closeness, 0},
        {0, "remainder", optionKindString, &parsed.remainder, 0},
        {0, "reverse", optionKindString, &parsed.reverse, 0},
        {0, nullptr, optionKindEnd, nullptr, 0},
    };
    // Slot 0 stands for the program's name, as in main; the arguments proper start at 1.
    args.insert(args.begin(), "prog");
    // Static so that pointers into the arguments, copied out in the result, stay valid after the
    // return. The next call replaces the vector, so a result must be checked before parse() runs
    // again.
    static Argv argv({});
    argv = Argv(args);
    int count = argv.count();
    // count goes in as the number of arguments and is read below as the number the parser kept.
    parsed.error =
        kavrel::parseOptions(count, argv.vector(), OptionDescription{0, 0, table}, parsed.request);
    // After a mistake or a request the arguments are not examined, so positional stays empty.
    if (parsed.error || parsed.request != kavrel::OptionRequest::none) return parsed;
    for (int i = 1; i < count; ++i) parsed.positional.emplace_back(argv.vector()[i]);
    // The shortened vector must still end in a null pointer, as main's argv does.
    EXPECT_EQ(argv.vector()[count], nullptr);
    return parsed;
}

using Strings = std::vector<std::string>;

TEST(Options, ValuesAndPositionalsInEveryForm) {
    struct Case {
        Strings args;
        std::int32_t closeness;
        const char* remainder;
        Strings positional;
    };
    // A value is the next argument even if it begins with a dash, so "-remainder -closeness"
    // stores the text "-closeness". A repeated option keeps its last value: "-c 5 -c 6" gives 6.
    // The first "--" is dropped and ends the options, while a lone "-" is a positional. The lowest
    // integer is written as -2147483647 - 1 because 2147483648 does not fit an int.
    const Case cases[] = {
        {{}, -999, nullptr, {}},
        {{"a", "b", "c"}, -999, nullptr, {"a", "b", "c"}},
        {{"-closeness", "10", "a"}, 10, nullptr, {"a"}},
        {{"--closeness=10", "a"}, 10, nullptr, {"a"}},
        {{"a", "-closeness=-10", "b"}, -10, nullptr, {"a", "b"}},
        {{"-closeness", "-10"}, -10, nullptr, {}},
        {{"-close", "+5"}, 5, nullptr, {}},
        {{"-c", "5", "-c", "6"}, 6, nullptr, {}},
        {{"-rem", "red", "x"}, -999, "red", {"x"}},
        {{"-remainder="}, -999, "", {}},
        {{"-remainder", "-closeness"}, -999, "-closeness", {}},
        {{"-", "a"}, -999, nullptr, {"-", "a"}},
        {{"a", "--", "-closeness", "-"}, -999, nullptr, {"a", "-closeness", "-"}},
        {{"-closeness", "2147483647"}, 2147483647, nullptr, {}},
        {{"-closeness", "-2147483648"}, -2147483647 - 1, nullptr, {}},
        {{"--"}, -999, nullptr, {}},
        {{"--", "--help"}, -999, nullptr, {"--help"}},
    };
    for (const Case& c : cases) {
        Parsed parsed = parse(c.args);
        // ASSERT leaves the whole test here, since the fields mean nothing after an error; cases
        // further down are then not run.
        ASSERT_FALSE(parsed.error) << kavrel::errorMessage(parsed.error);
        EXPECT_EQ(parsed.closeness, c.closeness);
        // EXPECT_STREQ takes null as equal only to null, which keeps "not given" apart from "".
        EXPECT_STREQ(parsed.remainder, c.remainder);
        EXPECT_EQ(parsed.positional, c.positional);
    }
}

TEST(Options, MistakesNameTheOptionAndValue) {
    struct Case {
        Strings args;
        ErrorCode code;
        const char* message;
    };
    // Messages repeat an unknown option with the dashes it was typed with and without its
    // "=value", but give a known one its full name: "-v=1" is reported as '-version'. For "-close
    // 10%" the text also offers the value with the percent sign removed.
    const Case cases[] = {
        {{"-x"}, ErrorCode::unknownOption, "unknown option '-x'"},
        {{"--nope=3"}, ErrorCode::unknownOption, "unknown option '--nope'"},
        {{"-closenessx", "1"},
         ErrorCode::unknownOption,
         "unknown option '-closenessx'; did you mean '-closeness'?"},
        {{"--closnes", "1"},
         ErrorCode::unknownOption,
         "unknown option '--closnes'; did you mean '--closeness'?"},
        {{"-hlep"}, ErrorCode::unknownOption, "unknown option '-hlep'; did you mean '-help'?"},
        {{"--help=yes"}, ErrorCode::unexpectedValue, "option '--help' takes no value"},
        {{"-v=1"}, ErrorCode::unexpectedValue, "option '-version' takes no value"},
        {{"-=1"}, ErrorCode::unknownOption, "unknown option '-'"},
        {{"-re", "x"}, ErrorCode::ambiguousOption, "ambiguous option '-re' (-remainder, -reverse)"},
        {{"a", "-closeness"}, ErrorCode::missingValue, "option '-closeness' needs a value"},
        {{"-closeness", "ten"},
         ErrorCode::badInteger,
         "option '-closeness': 'ten' is not an integer from -2147483648 to 2147483647"},
        {{"-closeness="},
         ErrorCode::badInteger,
         "option '-closeness': '' is not an integer from -2147483648 to 2147483647"},
        {{"-closeness", "2147483648"},
         ErrorCode::badInteger,
         "option '-closeness': '2147483648' is not an integer from -2147483648 to 2147483647"},
        {{"-closeness", "-2147483649"},
         ErrorCode::badInteger,
         "option '-closeness': '-2147483649' is not an integer from -2147483648 to 2147483647"},
        {{"-closeness", "1.5"},
         ErrorCode::badInteger,
         "option '-closeness': '1.5' is not an integer from -2147483648 to 2147483647"},
        {{"-closeness", "-"},
         ErrorCode::badInteger,
         "option '-closeness': '-' is not an integer from -2147483648 to 2147483647"},
        {{"-closeness", "+-1"},
         ErrorCode::badInteger,
         "option '-closeness': '+-1' is not an integer from -2147483648 to 2147483647"},
        {{"-close", "10%"},
         ErrorCode::badInteger,
         "option '-closeness': '10%' is not an integer from -2147483648 to 2147483647; write "
         "'-closeness 10', without '%'"},
        // The first mistake is reported, not a later one.
        {{"-x", "-closeness", "y"}, ErrorCode::unknownOption, "unknown option '-x'"},
    };
    for (const Case& c : cases) {
        Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.error.code, c.code) << c.args[0];
        EXPECT_EQ(kavrel::errorMessage(parsed.error), c.message);
    }
}

// Help and version are options like the table's: prefixes, one or two
// dashes; never an option's value nor after "--"; and they win over mistakes.
TEST(Options, HelpAndVersionFollowTheParsersRules) {
    using kavrel::OptionRequest;
    struct Case {
        Strings args;
        OptionRequest request;
    };
    // Whether a word counts as an option depends on what stands before it. In "-remainder --
    // --help" the "--" is consumed as the remainder's value, so it does not end the options and
    // --help still counts. In "-q --help" the parser has to look past the unknown option to find
    // the request.
    const Case cases[] = {
        {{"-h"}, OptionRequest::help},
        {{"--he"}, OptionRequest::help},
        {{"a", "-help", "b"}, OptionRequest::help},
        {{"-v"}, OptionRequest::version},
        {{"--vers"}, OptionRequest::version},
        {{"-closeness", "-help"}, OptionRequest::none},
        {{"-remainder", "-version", "red", "blue"}, OptionRequest::none},
        {{"-remainder", "--", "--help"}, OptionRequest::help},
        {{"--", "--help"}, OptionRequest::none},
        {{"-q", "--help"}, OptionRequest::help},
        {{"-closeness", "x", "-version"}, OptionRequest::version},
        {{"-help=1", "-version"}, OptionRequest::version},
    };
    for (const Case& c : cases) {
        Parsed parsed = parse(c.args);
        // The number of arguments tells apart cases that begin with the same word, such as the two
        // with "-closeness".
        EXPECT_EQ(parsed.request, c.request) << c.args[0] << " " << c.args.size();
    }
}

}  // namespace

// A flag takes no value: the next argument stays positional, and "=value"
// is refused.
TEST(Options, FlagsTakeNoValue) {
    struct Case {
        Strings args;
        std::int32_t flag;
        Strings positional;
        // Null: the parse must succeed, and flag and positional are compared instead.
        const char* error;
    };
    // A repeated flag stays 1, so it is set and not counted.
    const Case cases[] = {
        {{"a"}, 0, {"a"}, nullptr},
        {{"-every", "a", "b"}, 1, {"a", "b"}, nullptr},
        {{"a", "--ev"}, 1, {"a"}, nullptr},
        {{"-every", "-every"}, 1, {}, nullptr},
        {{"-every=1"}, 0, {}, "option '-every' takes no value"},
    };
    for (const Case& c : cases) {
        std::int32_t flag = 0;
        const char* value = nullptr;
        OptionEntry table[] = {
            {0, "every", optionKindFlag, &flag, 0},
            {0, "value", optionKindString, &value, 0},
            {0, nullptr, optionKindEnd, nullptr, 0},
        };
        Strings args = c.args;
        args.insert(args.begin(), "prog");
        Argv argv(args);
        int count = argv.count();
        kavrel::OptionRequest request = kavrel::OptionRequest::none;
        kavrel::Error error =
            kavrel::parseOptions(count, argv.vector(), OptionDescription{0, 0, table}, request);
        // A refused command line is judged by its message alone; its flag and positional columns
        // are not compared.
        if (c.error != nullptr) {
            EXPECT_EQ(kavrel::errorMessage(error), c.error) << c.args[0];
            continue;
        }
        ASSERT_FALSE(error) << kavrel::errorMessage(error);
        EXPECT_EQ(flag, c.flag) << c.args[0];
        // Runs from after the program's name to the count the parser left.
        Strings positional(argv.vector() + 1, argv.vector() + count);
        EXPECT_EQ(positional, c.positional) << c.args[0];
    }
}
