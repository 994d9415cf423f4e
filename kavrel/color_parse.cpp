/*
 * Turns the text of a colour into a Pixel whose samples run from 0 to a given maxval. parseColor
 * walks the forms table, and the entry whose prefix fits hands the rest of the text to its reader;
 * text with no such prefix is folded and looked up among the built-in names by binary search. A
 * reader reports failure as a non-empty string, which parseColor wraps into the hint of an Error.
 * Readers store the colour as their last step, so a failed parse leaves the caller's Pixel as it
 * was. The same table supplies the wording of messages, and ppm_parsecolor is the entry that ends
 * the process instead of returning an error.
 */
#include "kavrel/color_parse.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/wording.h"
#include "suggest.h"

namespace kavrel {
namespace {

struct NamedColor {
    const char* name;  // lower case, no spaces
    std::uint8_t red, green, blue;
};

// Must stay sorted by strcmp on the name, since findName searches it by halves; colorNamesSorted
// checks that order at run time. Names here must already be folded as foldedName folds its input,
// or they could not be found.
constexpr NamedColor colorNames[] = {
#include "color_names.inc"
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The result is -1 for a character that is no hex digit, so callers test the sign before they use
// the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Exact round-half-up of value * maxval / denominator.
std::uint32_t scaled(std::uint64_t value, std::uint64_t denominator, std::uint32_t maxval) {
    // Adding half the denominator before dividing does the rounding, and doubling both sides keeps
    // that half a whole number. With denominator 255 and maxval 1, value 127 gives 509 / 510 = 0
    // and value 128 gives 511 / 510 = 1. The 64-bit operands keep the product from wrapping:
    // values here are at most 65535 and maxval has 32 bits.
    return static_cast<std::uint32_t>((2 * value * maxval + denominator) / (2 * denominator));
}

// Each reader below returns why its text is no colour, or "" with the colour
// stored: the reason in the form's own terms, for the message.
constexpr const char* componentNames[3] = {"red", "green", "blue"};

// Goes through shownValue, so control bytes come out escaped and long text is shortened inside the
// quotes.
std::string quoted(std::string_view text) {
    std::string shown(1, '\'');
    shown += shownValue(std::string(text));
    shown += '\'';
    return shown;
}

// Names the first offending character. Empty text passes, so callers that need digits check for
// that themselves.
std::string notHex(std::string_view digits) {
    for (char c : digits) {
        if (hexValue(c) < 0) return quoted(std::string_view(&c, 1)) + " is not a hex digit";
    }
    return {};
}

// A component of 1 to 4 hex digits.
std::string hexComponent(const char* name, std::string_view digits, std::uint32_t maxval,
                         std::uint32_t& sample) {
    // Must come before the arithmetic: notHex accepts empty text, and with no digits the largest
    // value below would be 0 and scaled would divide by it.
    if (digits.empty()) return std::string(name) + " is empty";
    if (std::string problem = notHex(digits); !problem.empty()) return problem;
    if (digits.size() > 4) {
        return std::string(name) + " takes 1 to 4 hex digits, not " + std::to_string(digits.size());
    }
    std::uint64_t value = 0;
    for (char c : digits) value = value * 16 + static_cast<std::uint64_t>(hexValue(c));
    // The largest value that this many digits can hold is the full scale: 15 for one digit, 255
    // for two, 65535 for four. So f, ff and ffff all become maxval, and a single 8 means 8/15, not
    // 8/255.
    std::uint64_t largest = (std::uint64_t{1} << (4 * digits.size())) - 1;
    sample = scaled(value, largest, maxval);
    return {};
}

// A decimal number from 0 to 1, rounded exactly: the fraction's digits are
// multiplied by maxval as a long decimal, so any number of digits is exact.
std::string unitComponent(const char* name, std::string_view text, std::uint32_t maxval,
                          std::uint32_t& sample) {
    // Without a point, find returns npos and substr takes the whole text as the integer part. One
    // side of the point may be empty, so \".5\" and \"1.\" are accepted, but a lone \".\" or empty
    // text is not. Signs and exponents fail the digit test.
    std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if ((whole.empty() && fraction.empty()) || !std::all_of(whole.begin(), whole.end(), isDigit) ||
        !std::all_of(fraction.begin(), fraction.end(), isDigit)) {
        return std::string(name) + " " + quoted(text) + " is not a decimal number";
    }
    // Leading zeros are dropped so that the integer part can be compared as text, whatever its
    // length: \"001\" becomes \"1\" and \"000\" becomes empty, meaning zero.
    std::size_t firstNonZero = whole.find_first_not_of('0');
    std::string_view wholeValue =
        firstNonZero == std::string_view::npos ? std::string_view{} : whole.substr(firstNonZero);
    bool fractionIsZero = fraction.find_first_not_of('0') == std::string_view::npos;
    // An integer part of 1 is in range just when the fraction is absent or all zeros; \"1.01\"
    // falls through to the range error below.
    if (wholeValue == "1" && fractionIsZero) {
        sample = maxval;
        return {};
    }
    if (!wholeValue.empty()) {
        return std::string(name) + " " + shownValue(std::string(text)) + " is outside 0 to 1";
    }
    // fraction * maxval: carry is the integer part, firstDigit the first
    // decimal of what remains, which decides the rounding.
    std::uint64_t carry = 0;
    int firstDigit = 0;
    // Long multiplication from the last digit to the first. For \"0.25\" at maxval 255, the 5
    // gives 1275, so carry is 127; then the 2 gives 510 + 127 = 637, so carry is 63 and firstDigit
    // is 7, which rounds to 64. An empty fraction skips the loop and yields 0.
    for (std::size_t i = fraction.size(); i-- > 0;) {
        std::uint64_t product = static_cast<std::uint64_t>(fraction[i] - '0') * maxval + carry;
        carry = product / 10;
        if (i == 0) firstDigit = static_cast<int>(product % 10);
    }
    // The fraction is below 1, so for a nonzero maxval carry is at most maxval - 1, and rounding
    // up cannot pass maxval.
    sample = static_cast<std::uint32_t>(carry + (firstDigit >= 5 ? 1 : 0));
    return {};
}

// Splits text at separator into the three components of form.
std::string threeParts(std::string_view form, std::string_view text, char separator,
                       std::string_view parts[3]) {
    // Counts separators rather than non-empty pieces, so \"1//2\" has three components, the middle
    // one empty, and that one is left for the component's own check to refuse.
    std::size_t count =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1;
    if (count != 3) {
        return std::string(form) + " takes 3 components separated by '" + separator + "', not " +
               std::to_string(count);
    }
    // Having exactly two separators makes end a real position in the first two rounds, so end + 1
    // stays in range. In the last round find returns npos and substr takes all that is left. The
    // parts are views into the caller's text and live no longer than it does.
    for (int i = 0; i < 3; ++i) {
        std::size_t end = text.find(separator);
        parts[i] = text.substr(0, end);
        text = i < 2 ? text.substr(end + 1) : std::string_view{};
    }
    return {};
}

// "R/G/B", each component converted by convert.
template <typename Convert>
std::string slashTriple(std::string_view form, std::string_view text, std::uint32_t maxval,
                        Pixel& color, Convert convert) {
    std::string_view parts[3];
    if (std::string problem = threeParts(form, text, '/', parts); !problem.empty()) return problem;
    std::uint32_t samples[3];
    for (int i = 0; i < 3; ++i) {
        // Stops at the first bad component, so the message speaks of the leftmost one.
        if (std::string problem = convert(componentNames[i], parts[i], maxval, samples[i]);
            !problem.empty()) {
            return problem;
        }
    }
    // Written once all three samples are converted, so that an error in a later component does not
    // leave a half-changed colour.
    color = Pixel{samples[0], samples[1], samples[2]};
    return {};
}

// Fixes the form name and the converter, which gives the plain function signature that the forms
// table stores; unitTriple does the same for decimals.
std::string hexTriple(std::string_view rest, std::uint32_t maxval, Pixel& color) {
    return slashTriple("rgb:", rest, maxval, color, hexComponent);
}

std::string unitTriple(std::string_view rest, std::uint32_t maxval, Pixel& color) {
    return slashTriple("rgbi:", rest, maxval, color, unitComponent);
}

// The rgb(R,G,B) form of style sheets: whole numbers from 0 to 255, which scale
// like two hex digits; spaces may stand around each of them.
std::string decimalTriple(std::string_view text, std::uint32_t maxval, Pixel& color) {
    // The opening \"rgb(\" has been cut off by parseColor, so the text looks like \"255,128,0)\".
    // The parenthesis must be the very last character: a space after it is refused.
    if (text.empty() || text.back() != ')') return "missing ')'";
    text.remove_suffix(1);
    std::string_view parts[3];
    if (std::string problem = threeParts("rgb()", text, ',', parts); !problem.empty()) {
        return problem;
    }
    std::uint32_t samples[3];
    for (int i = 0; i < 3; ++i) {
        // Spaces alone are trimmed, not tabs, and just at the ends: \"1 2\" still fails the digit
        // test below.
        std::string_view digits = parts[i];
        while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
        while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
        auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
            return std::string(componentNames[i]) + " " + quoted(digits) + " is not a whole number";
        }
        // Checked before the conversion, so that stoul sees at most 999 and cannot throw for a
        // number out of range. Leading zeros count as digits: \"0255\" is refused here.
        if (digits.size() > 3) {
            return std::string(componentNames[i]) + " " + quoted(digits) +
                   " has more than 3 digits";
        }
        const std::uint32_t value = static_cast<std::uint32_t>(std::stoul(std::string(digits)));
        if (value > 255) {
            return std::string(componentNames[i]) + " " + std::to_string(value) +
                   " is outside 0 to 255";
        }
        samples[i] = scaled(value, 255, maxval);
    }
    color = Pixel{samples[0], samples[1], samples[2]};
    return {};
}

std::string hashColor(std::string_view digits, std::uint32_t maxval, Pixel& color) {
    // A wrong character is reported ahead of a wrong count, so \"#ff00zz0\" is told about the z,
    // not about having 7 digits.
    if (std::string problem = notHex(digits); !problem.empty()) return problem;
    if (digits.empty() || digits.size() > 12 || digits.size() % 3 != 0) {
        return "'#' takes 3, 6, 9 or 12 hex digits, not " + std::to_string(digits.size());
    }
    // Digits per component, from 1 to 4: \"f00\" splits into f, 0 and 0, and \"ff0000\" into ff,
    // 00 and 00.
    std::size_t n = digits.size() / 3;
    std::uint32_t samples[3];
    // The result of hexComponent can be ignored, because the checks above have ruled out each of
    // its failures: an empty part, a character that is not hex and more than 4 digits.
    for (std::size_t i = 0; i < 3; ++i) {
        (void)hexComponent(componentNames[i], digits.substr(i * n, n), maxval, samples[i]);
    }
    color = Pixel{samples[0], samples[1], samples[2]};
    return {};
}

// Turns \"Dark Slate Gray\" into \"darkslategray\", the spelling used by the table. Other white
// space is kept and so prevents a match.
std::string foldedName(std::string_view text) {
    std::string key;
    for (char c : text) {
        if (c != ' ') key += lower(c);
    }
    return key;
}

const NamedColor* findName(const std::string& key) {
    auto it = std::lower_bound(std::begin(colorNames), std::end(colorNames), key,
                               [](const NamedColor& entry, const std::string& wanted) {
                                   return std::strcmp(entry.name, wanted.c_str()) < 0;
                               });
    // lower_bound gives the first entry not below key, which may be a different name or the end.
    // The final comparison also covers the whole length of key, so text with a zero byte after a
    // valid name, where strcmp stops, does not match.
    if (it == std::end(colorNames) || key != it->name) return nullptr;
    return it;
}

// Folds the text but not the prefix, so prefixes in the forms table must be lower case. An empty
// prefix matches everything.
bool startsWithFolded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool allHexDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return hexValue(c) >= 0; });
}

// The name comes first and has no prefix: it is what a text of no other
// form is taken for.
constexpr ColorForm forms[] = {
    {"", nullptr, "NAME", "a name", "an X11 color name", "red, DarkSlateGray, \"dark slate gray\"",
     "A name from the X11 color database; case and spaces are ignored. The table was generated "
     "once from the rgb.txt of the X Window System and is built into the program; its values "
     "are 8-bit and scale as two hex digits do. Some X11 names differ from the web's: green is "
     "(0,255,0), gray (190,190,190) and purple (160,32,240), where style sheets and most image "
     "tools give #008000, #808080 and #800080; write those as #RGB or rgb(R,G,B)."},
    {"#", hashColor, "#RGB", "#rrggbb", "3, 6, 9 or 12 hex digits", "#f00, #ff0000",
     "Three, six, nine or twelve hexadecimal digits, one to four per component: #f00, #ff0000, "
     "#ffff00000000."},
    {"rgb:", hexTriple, "rgb:R/G/B", "rgb:rr/gg/bb", "1 to 4 hex digits each", "rgb:ff/80/0",
     "Each component one to four hexadecimal digits; their counts may differ: rgb:ff/80/0."},
    {"rgbi:", unitTriple, "rgbi:R/G/B", "rgbi:r/g/b", "decimals from 0 to 1", "rgbi:1/0.5/0",
     "Each component a decimal number from 0 to 1: rgbi:1/0.5/0."},
    {"rgb(", decimalTriple, "rgb(R,G,B)", "rgb(r,g,b)", "whole numbers from 0 to 255",
     "rgb(255,128,0)",
     "Each component a whole number from 0 to 255, as style sheets write it, with spaces "
     "allowed around the numbers; it scales as two hex digits do: rgb(255, 128, 0)."},
};

// A hint for a text in no form at all: a likely typo of a name, hex digits
// without their '#', or else the list of forms.
std::string unknownFormHint(std::string_view text, const std::string& key) {
    // Offered when adding '#' would give a text that hashColor accepts, as with \"ff0000\".
    // parseColor has tried the names first, so a valid name does not arrive here.
    if (allHexDigits(text) && text.size() % 3 == 0 && text.size() <= 12) {
        return "; did you mean '#" + std::string(text) + "'?";
    }
    if (const char* near =
            nearestName(key, colorNames, [](const NamedColor& entry) { return entry.name; })) {
        return "; did you mean '" + std::string(near) + "'?";
    }
    return " (" + colorFormsInWords() + ")";
}

}  // namespace

// The span refers to a table that lasts as long as the program, so callers may keep it.
std::span<const ColorForm> colorForms() { return forms; }

// Built from the table that parseColor walks, so a form added there also appears in this sentence.
std::string colorFormsInWords() {
    std::vector<std::string> shown;
    for (const ColorForm& form : forms) shown.push_back(form.listed);
    return "a color is " + listInWords(shown, "or");
}

Error parseColor(std::string_view text, std::uint32_t maxval, Pixel& color) {
    for (const ColorForm& form : forms) {
        std::string_view prefix = form.prefix;
        // The entry for names has no reader and an empty prefix that would match all text, so it
        // is skipped here and handled after the loop. The other prefixes exclude one another,
        // since those starting with \"rgb\" differ in their fourth character; their order does not
        // matter.
        if (form.read == nullptr || !startsWithFolded(text, prefix)) continue;
        std::string problem = form.read(text.substr(prefix.size()), maxval, color);
        if (problem.empty()) return {};
        // A matching prefix settles the form: a bad \"rgb:\" text is reported with its reader's
        // reason and is not tried as a name.
        Error error = makeError(ErrorCode::unrecognizedColor, std::string(text));
        error.hint = " (" + problem + ")";
        return error;
    }
    std::string key = foldedName(text);
    if (const NamedColor* entry = findName(key)) {
        color = Pixel{scaled(entry->red, 255, maxval), scaled(entry->green, 255, maxval),
                      scaled(entry->blue, 255, maxval)};
        return {};
    }
    Error error = makeError(ErrorCode::unrecognizedColor, std::string(text));
    // Text that is empty or all spaces has nothing to compare with the names, so its error goes
    // without a hint.
    if (!key.empty()) error.hint = unknownFormHint(text, key);
    return error;
}

std::size_t colorNameCount() { return std::size(colorNames); }

// Uses the same strcmp order as findName, whose search could miss names if this were false.
bool colorNamesSorted() {
    return std::is_sorted(
        std::begin(colorNames), std::end(colorNames),
        [](const NamedColor& a, const NamedColor& b) { return std::strcmp(a.name, b.name) < 0; });
}

}  // namespace kavrel

// Returns just on success, since failWith prints the error and exits. text must be a
// zero-terminated string, and not null, because it is converted to a string_view.
Pixel ppm_parsecolor(const char* text, std::uint32_t maxval) {
    Pixel color{};
    if (kavrel::Error error = kavrel::parseColor(text, maxval, color)) kavrel::failWith(error);
    return color;
}
