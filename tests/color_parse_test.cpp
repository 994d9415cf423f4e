/*
 * Checks parseColor from text to samples at a given maxval, and the errors it returns for texts it
 * refuses. The accepted forms are names, hex digits after '#', rgb: with hex components, rgbi:
 * with fractions and rgb() with decimals. Tables pair each text with its expected colour or its
 * whole message, so a changed rounding or wording shows up with the text that caused it. The last
 * test checks the name table itself.
 */
#include "kavrel/color_parse.h"

#include <gtest/gtest.h>

using kavrel::ErrorCode;

namespace {

struct ColorCase {
    const char* text;
    std::uint32_t maxval;
    Pixel expected;
};

// Each component is scaled by its own full scale and rounded to the nearest whole sample. In
// rgb:f/80/1234 at maxval 255 those scales are 15, 255 and 65535, which gives 255, 128 and 18. For
// .25 at maxval 65535, 16383.75 becomes 16384.
const ColorCase colorCases[] = {
    {"red", 255, {255, 0, 0}},
    {"RED", 255, {255, 0, 0}},
    {"dark slate gray", 255, {47, 79, 79}},
    {"DarkSlateGray", 255, {47, 79, 79}},
    {"darkslategray", 255, {47, 79, 79}},
    {"Dark Slate  Gray", 255, {47, 79, 79}},
    {"gray50", 255, {127, 127, 127}},
    // 8-bit names scale like two hex digits: 127 * 65535 / 255 = 32639.0
    {"gray50", 65535, {32639, 32639, 32639}},
    // 47 * 15 / 255 = 2.76 -> 3; 79 * 15 / 255 = 4.65 -> 5
    {"darkslategray", 15, {3, 5, 5}},
    {"#f00", 255, {255, 0, 0}},
    {"#ff0000", 255, {255, 0, 0}},
    {"#fff000000", 255, {255, 0, 0}},
    {"#ffff00000000", 255, {255, 0, 0}},
    {"#f00", 65535, {65535, 0, 0}},
    {"#ff0000", 1000, {1000, 0, 0}},
    {"#F0a", 255, {255, 0, 170}},
    // 0x80 * 255 / 255 = 128; at maxval 1: 128 / 255 = 0.502 -> 1
    {"#808080", 1, {1, 1, 1}},
    // 0x7f * 1 / 255 = 0.498 -> 0
    {"#7f7f7f", 1, {0, 0, 0}},
    // one digit: 8 * 255 / 15 = 136
    {"#888", 255, {136, 136, 136}},
    // 0x1234 * 255 / 65535 = 18.1 -> 18
    {"#123412341234", 255, {18, 18, 18}},
    {"rgb:f/80/1234", 255, {255, 128, 18}},
    {"RGB:ffff/0/0", 65535, {65535, 0, 0}},
    {"rgbi:1/0/0.5", 255, {255, 0, 128}},
    {"rgbi:1.000/.25/0", 65535, {65535, 16384, 0}},
    // 0.5 * 255 = 127.5, rounded half up; just below rounds down however long
    {"rgbi:0.5/0.49999999999999999999999/0.500000000000000000001", 255, {128, 127, 128}},
    {"RGBI:0/00/000.0", 255, {0, 0, 0}},
    {"rgbi:1/1/1", 7, {7, 7, 7}},
};

TEST(ParseColor, EveryFormScalesToMaxval) {
    for (const ColorCase& c : colorCases) {
        Pixel color{};
        kavrel::Error error = kavrel::parseColor(c.text, c.maxval, color);
        // Stops at the first refused text, as there is then no colour worth comparing.
        ASSERT_FALSE(error) << c.text << ": " << kavrel::errorMessage(error);
        EXPECT_EQ(color, c.expected) << c.text << " at maxval " << c.maxval << ": got " << color.red
                                     << " " << color.green << " " << color.blue;
    }
}

TEST(ParseColor, ShortAndLongHexAgreeAtEveryMaxval) {
    // The odd step takes in odd and even maxvals alike, 676 of them from 1 to 65476.
    for (std::uint32_t maxval = 1; maxval <= 65535; maxval += 97) {
        // Full scale in each notation, 15/15, 255/255, 4095/4095 or 1/1, must give exactly maxval;
        // a scaling that fell just short and truncated would give maxval - 1.
        for (const char* text : {"#f00", "#ff0000", "#fff000000", "rgb:f/0/0", "rgbi:1/0/0"}) {
            Pixel color{};
            ASSERT_FALSE(kavrel::parseColor(text, maxval, color));
            EXPECT_EQ(color, (Pixel{maxval, 0, 0})) << text << " at " << maxval;
        }
    }
}

TEST(ParseColor, RejectsEverythingElse) {
    // Covers digit counts other than 3, 6, 9 or 12, missing, extra or empty components, values
    // outside 0 to 1, signs, exponents, a lone point, and stray spaces, which only names may
    // contain.
    for (const char* text : {"", " ", "#", "#ff", "#ffff", "#fffff", "#ggg", "#1234567890123",
                             "# f00", "rgb:", "rgb:1/2", "rgb:1/2/3/4", "rgb:12345/0/0", "rgb://",
                             "rgb:1/2/g", "rgb: 1/2/3", "rgbi:1.1/0/0", "rgbi:2/0/0", "rgbi:-0/0/0",
                             "rgbi:1e-1/0/0", "rgbi:./0/0", "rgbi:0.5/0/", "nosuchcolor",
                             // A prefix of a name, or a name with more after it, is no name.
                             "gre", "r", "dark slate", "whit", "redd", "red!", "0,0,0"}) {
        Pixel color{};
        kavrel::Error error = kavrel::parseColor(text, 255, color);
        // Only the code is compared here; the quotes in the failure text make empty and blank
        // inputs visible.
        EXPECT_EQ(error.code, ErrorCode::unrecognizedColor) << "'" << text << "'";
    }
}

TEST(ParseColor, SuggestsANearName) {
    Pixel color{};
    // The message quotes the text as typed but suggests the name in lower case without spaces, as
    // the second case shows.
    EXPECT_EQ(kavrel::errorMessage(kavrel::parseColor("bleu", 255, color)),
              "unrecognized color 'bleu'; did you mean 'blue'?");
    EXPECT_EQ(kavrel::errorMessage(kavrel::parseColor("Dark Slat Gray", 255, color)),
              "unrecognized color 'Dark Slat Gray'; did you mean 'darkslategray'?");
}

TEST(ParseColor, AColorReadFromAFileIsNamedByItsFileAndLine) {
    Pixel color{};
    // atLineOf puts the file and line in front and leaves the rest of the message, suggestion
    // included, unchanged.
    EXPECT_EQ(kavrel::errorMessage(
                  kavrel::atLineOf(kavrel::parseColor("bleu", 255, color), "pairs.txt", 3)),
              "pairs.txt, line 3: unrecognized color 'bleu'; did you mean 'blue'?");
}

TEST(ParseColor, TextsInNoFormGetAHint) {
    // The list of forms, as the forms' definitions make it.
    EXPECT_EQ(kavrel::colorFormsInWords(),
              "a color is a name, #rrggbb, rgb:rr/gg/bb, rgbi:r/g/b or rgb(r,g,b)");
    // Expected after texts that resemble neither a name nor a form; a near match gets its
    // suggestion instead.
    const std::string forms = " (" + kavrel::colorFormsInWords() + ")";
    struct Case {
        const char* text;
        std::string message;
    };
    // Six bare hex digits are answered with the same digits after '#'. Once a form's opening is
    // recognised, the complaint is about the first thing wrong inside it and the list of forms is
    // left out.
    const Case cases[] = {
        {"ff0000", "unrecognized color 'ff0000'; did you mean '#ff0000'?"},
        {"xyzzy", "unrecognized color 'xyzzy'" + forms},
        {"0,0,255", "unrecognized color '0,0,255'" + forms},
        // Malformed texts of a known form say what is wrong, in the form's terms.
        {"#12", "unrecognized color '#12' ('#' takes 3, 6, 9 or 12 hex digits, not 2)"},
        {"#ff00", "unrecognized color '#ff00' ('#' takes 3, 6, 9 or 12 hex digits, not 4)"},
        {"#ggg", "unrecognized color '#ggg' ('g' is not a hex digit)"},
        {"rgb(1,2)",
         "unrecognized color 'rgb(1,2)' (rgb() takes 3 components separated by ',', not 2)"},
        {"rgb(300,0,0)", "unrecognized color 'rgb(300,0,0)' (red 300 is outside 0 to 255)"},
        {"rgb(38,170,84", "unrecognized color 'rgb(38,170,84' (missing ')')"},
        {"rgb(0,1.5,0)", "unrecognized color 'rgb(0,1.5,0)' (green '1.5' is not a whole number)"},
        {"rgb(0000,0,0)", "unrecognized color 'rgb(0000,0,0)' (red '0000' has more than 3 digits)"},
        {"rgb:ff/80",
         "unrecognized color 'rgb:ff/80' (rgb: takes 3 components separated by '/', not 2)"},
        {"rgb:ff//0", "unrecognized color 'rgb:ff//0' (green is empty)"},
        {"rgb:12345/0/0",
         "unrecognized color 'rgb:12345/0/0' (red takes 1 to 4 hex digits, not 5)"},
        {"rgbi:1/0.5/2", "unrecognized color 'rgbi:1/0.5/2' (blue 2 is outside 0 to 1)"},
        {"rgbi:1e-1/0/0",
         "unrecognized color 'rgbi:1e-1/0/0' (red '1e-1' is not a decimal number)"},
        // The empty text needs no list.
        {"", "unrecognized color ''"},
    };
    for (const Case& c : cases) {
        Pixel color{};
        EXPECT_EQ(kavrel::errorMessage(kavrel::parseColor(c.text, 255, color)), c.message);
    }
}

// Components are whole numbers out of 255 whatever the maxval, so 128 becomes 128 * 65535 / 255 =
// 32896 at 65535, and 128 / 255 = 0.502, rounded to 1, at maxval 1.
TEST(ParseColor, StyleSheetDecimalsScaleLikeTwoHexDigits) {
    struct Case {
        const char* text;
        std::uint32_t maxval;
        Pixel expected;
    };
    const Case cases[] = {
        {"rgb(0,0,255)", 255, {0, 0, 255}}, {"RGB(255, 128,  7)", 255, {255, 128, 7}},
        {"rgb( 1 ,2, 3 )", 255, {1, 2, 3}}, {"rgb(255,128,0)", 65535, {65535, 32896, 0}},
        {"rgb(255,128,0)", 1, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        Pixel color{};
        ASSERT_FALSE(kavrel::parseColor(c.text, c.maxval, color)) << c.text;
        EXPECT_EQ(color, c.expected) << c.text;
    }
    // 18, 52 and 86 are 0x12, 0x34 and 0x56, so both texts name one colour and must round alike at
    // maxvals below and above 255.
    for (std::uint32_t maxval : {1u, 15u, 256u, 1000u, 65535u}) {
        Pixel decimal{}, hex{};
        ASSERT_FALSE(kavrel::parseColor("rgb(18,52,86)", maxval, decimal));
        ASSERT_FALSE(kavrel::parseColor("#123456", maxval, hex));
        EXPECT_EQ(decimal, hex) << maxval;
    }
    // In order: above 255, no closing bracket, four components, a sign, a fraction, an empty
    // component, and more than three digits even though the value is 0.
    for (const char* bad : {"rgb(256,0,0)", "rgb(0,0,0", "rgb(0,0,0,0)", "rgb(-1,0,0)",
                            "rgb(1.5,0,0)", "rgb(,0,0)", "rgb(0000,0,0)"}) {
        Pixel color{};
        EXPECT_EQ(kavrel::parseColor(bad, 255, color).code, ErrorCode::unrecognizedColor) << bad;
    }
}

TEST(ParseColor, SpacesInANameAreIgnoredWherever) {
    // Leading, trailing and even single spaces between letters drop out before the name is looked
    // up, together with the difference in case.
    for (const char* text : {" red", "red ", "r e d", "  RED  "}) {
        Pixel color{};
        ASSERT_FALSE(kavrel::parseColor(text, 255, color)) << "'" << text << "'";
        EXPECT_EQ(color, (Pixel{255, 0, 0})) << "'" << text << "'";
    }
}

TEST(ParseColor, NameTableIsSortedForLookup) {
    EXPECT_TRUE(kavrel::colorNamesSorted());
    // An empty or cut-off table would still count as sorted, so the size is checked as well.
    EXPECT_GT(kavrel::colorNameCount(), 600u);
}

}  // namespace
