/*
 * Checks how a command line becomes RunSettings, and how option definitions alone supply defaults,
 * value checks and help texts. Argument lists are built as strings, with the program name put in
 * front, and wrapped in an Argv that stays in scope while the settings are compared. Each case
 * starts from fresh, zeroed settings, so no result carries over. Refused command lines end the
 * process, so they run as death tests.
 */
#include "arguments.h"

#include <gtest/gtest.h>

#include "argv.h"
#include "generated_text.h"
#include "option_definitions.h"

namespace {

std::string arg(int number) {
    std::string text = "a";
    text += std::to_string(number);
    return text;
}

// Numbered from 1 without the program name, so numbered(3) is a1, a2, a3 and callers must insert
// the name first.
std::vector<std::string> numbered(int count) {
    std::vector<std::string> args;
    for (int i = 1; i <= count; ++i) args.push_back(arg(i));
    return args;
}

TEST(ReadArguments, PositionalsArePairsThenAnOptionalInputName) {
    struct Case {
        int positionals;
        std::int32_t pairs;
        std::string input;
    };
    // An even count leaves no input name, so it is "-"; an odd count makes the last positional the
    // input. 513 is 2 * 256 + 1, the most that is accepted.
    const Case cases[] = {
        {0, 0, "-"}, {1, 0, "a1"},    {2, 1, "-"},        {3, 1, "a3"},
        {4, 2, "-"}, {512, 256, "-"}, {513, 256, "a513"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = numbered(c.positionals);
        args.insert(args.begin(), "recolor");
        Argv argv(args);
        RunSettings settings{};
        readArguments(argv.count(), argv.vector(), settings);
        EXPECT_EQ(settings.inputName, c.input) << c.positionals;
        // Must stop the test on a mismatch, since the loop below indexes the names by pairCount.
        ASSERT_EQ(settings.pairCount, c.pairs) << c.positionals;
        for (int i = 0; i < settings.pairCount; ++i) {
            // Pair i takes positionals 2i + 1 and 2i + 2: pair 0 is a1 and a2, pair 255 is a511
            // and a512.
            EXPECT_EQ(settings.oldColorNames[i], arg(2 * i + 1));
            EXPECT_EQ(settings.newColorNames[i], arg(2 * i + 2));
        }
        EXPECT_EQ(settings.closeness, 0);
        EXPECT_EQ(settings.soft, 0);
        EXPECT_EQ(settings.remainderName, nullptr);
    }
}

TEST(ReadArguments, OptionsAnywhereAndPairsAroundThem) {
    // An option and its value split the pair red, blue; with both options taken out, three
    // positionals remain, one pair and the input.
    Argv argv({"recolor", "red", "-closeness", "12", "blue", "in.ppm", "-remainder", "white"});
    RunSettings settings{};
    readArguments(argv.count(), argv.vector(), settings);
    EXPECT_EQ(settings.closeness, 12);
    EXPECT_STREQ(settings.remainderName, "white");
    ASSERT_EQ(settings.pairCount, 1);
    EXPECT_STREQ(settings.oldColorNames[0], "red");
    EXPECT_STREQ(settings.newColorNames[0], "blue");
    EXPECT_STREQ(settings.inputName, "in.ppm");
}

TEST(ReadArguments, AnEmptyVectorMeansNoArguments) {
    // Not even a program name: the count is 0 and entry 0 is already the closing null.
    char* vector[] = {nullptr};
    RunSettings settings{};
    readArguments(0, vector, settings);
    EXPECT_STREQ(settings.inputName, "-");
    EXPECT_EQ(settings.pairCount, 0);
}

TEST(ReadArgumentsDeathTest, MoreThan256PairsEndTheRun) {
    // 257 pairs without and with an input name; both must report 257.
    for (int positionals : {514, 515}) {
        std::vector<std::string> args = numbered(positionals);
        args.insert(args.begin(), "recolor");
        Argv argv(args);
        RunSettings settings{};
        // Runs in a child process, whose whole error output must match, from ^ to $.
        EXPECT_EXIT(
            readArguments(argv.count(), argv.vector(), settings), testing::ExitedWithCode(1),
            "^recolor: too many color pairs \\(257\\); at most 256\nTry 'recolor -help' for "
            "more.\n$");
    }
}

// What a definition alone gives an option: its default, the check of its
// value (a fixed set of words, a refusal) and its texts; here of two
// options that the program has not, bound to fields it has.
TEST(OptionDefinitions, DefaultsChecksAndChoicesComeFromTheDefinition) {
    static constexpr const char* shapes[] = {"round", "square"};
    // The first option has no default of its own, so its first word, round, serves.
    const OptionDefinition definitions[] = {
        {"shape",
         optionKindString,
         "SHAPE",
         "the pixels' shape",
         "Draw pixels as SHAPE.",
         [](RunSettings& s) -> void* { return &s.remainderName; },
         {},
         shapes},
        {"width",
         optionKindNumber,
         "PERCENT",
         "a width",
         "A width.",
         [](RunSettings& s) -> void* { return &s.soft; },
         {2.5},
         {},
         refusedIfNegativeWidth},
    };
    RunSettings settings{};
    setOptionDefaults(settings, definitions);
    EXPECT_STREQ(settings.remainderName, "round");
    EXPECT_EQ(settings.soft, 2.5);
    EXPECT_FALSE(checkOptionValues(settings, definitions));
    settings.remainderName = "oval";
    EXPECT_EQ(kavrel::errorMessage(checkOptionValues(settings, definitions)),
              "option '-shape': 'oval' is not round or square");
    // Made valid again so that the width's refusal is the one reported.
    settings.remainderName = "square";
    settings.soft = -1;
    EXPECT_EQ(kavrel::errorMessage(checkOptionValues(settings, definitions)),
              "option '-width': '-1' is negative; a width is 0 or more");
    EXPECT_EQ(optionHelp(definitions[0]), "the pixels' shape (round or square)");
    EXPECT_EQ(optionDescription(definitions[0]),
              "Draw pixels as SHAPE. SHAPE is round or square; round by default.");
    EXPECT_EQ(optionHelp(definitions[1]), "a width");
}

}  // namespace
