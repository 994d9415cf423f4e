/*
 * Turns the counts of a matching run into a text report: a heading, a line for each colour pair,
 * and a line for the pixels no pair took. matchReport joins these lines. For a pair that took
 * nothing, pairLine builds the run's rule again through ruleAt, at the maxval of the nearest
 * colour met, and tells whether an earlier pair took that colour or which closeness would reach
 * it. closenessReaching finds that closeness by trying values against settingsRule.
 */
#include "match_report.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "argument_hints.h"
#include "image_rule.h"
#include "kavrel/color_parse.h"
#include "kavrel/errors.h"
#include "kavrel/input_forms.h"
#include "keying.h"

namespace {

std::string number(std::uint64_t n) { return std::to_string(n); }

// " (28.5%)" of all, one decimal (" (0.023%)" below 0.1); nothing when
// there is no whole.
std::string share(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "";
    char text[32];
    const double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    // A share too small for one decimal keeps three, so that it is not 0.0.
    std::snprintf(text, sizeof text, percent > 0 && percent < 0.1 ? " (%.3f%%)" : " (%.1f%%)",
                  percent);
    return text;
}

// A colour as rgb: hex that names it again at maxval: two digits a sample
// up to 255, four beyond, each scaled as the colour forms scale them back.
std::string hexColor(Pixel p, std::uint32_t maxval) {
    const int digits = maxval <= 255 ? 2 : 4;
    const double largest = digits == 2 ? 255.0 : 65535.0;
    std::string text = "rgb:";
    for (std::uint32_t sample : {p.red, p.green, p.blue}) {
        char hex[8];
        // Rounds to the nearest step: sample 7 at maxval 15 gives 7 * 255 / 15 = 119, written 77.
        const auto value = static_cast<unsigned>(std::floor(sample * largest / maxval + 0.5));
        std::snprintf(hex, sizeof hex, "%0*x", digits, value);
        // "rgb:" is four characters long, so a slash precedes the second and third samples but not
        // the first.
        if (text.size() > 4) text += '/';
        text += hex;
    }
    return text;
}

std::string firstLine(const MatchTally& t) {
    // Size, format and maxval are given for a single image; any other count gets totals alone.
    if (t.images != 1)
        return number(static_cast<std::uint64_t>(t.images)) + " images, " + number(t.pixels) +
               " pixels";
    const kavrel::FormatEntry* form = kavrel::findFormat(t.format & 0xFFFF);
    std::string kind = form == nullptr ? "image"
                       : form->digit == '7'
                           ? std::string("PAM (P7)")
                           : std::string(form->description) + " (P" + form->digit + ")";
    return std::to_string(t.width) + " x " + std::to_string(t.height) + " " + kind + ", maxval " +
           number(t.maxval) + ": " + number(t.pixels) + " pixels";
}

std::string pairName(const RunSettings& settings, std::int32_t i) {
    return shellWord(settings.oldColorNames[i]) + " -> " + shellWord(settings.newColorNames[i]);
}

// The rule's old colours at maxval, and its reach: the pairs as the run
// took them in an image of that maxval.
struct RuleAt {
    // Filled before rule is built, since settingsRule is handed a pointer to its data.
    std::vector<Pixel> olds;
    MatchRule rule;
};

// False at the first old colour that does not parse, with at.rule left as it was.
bool ruleAt(const RunSettings& settings, std::uint32_t maxval, RuleAt& at) {
    at.olds.resize(static_cast<std::size_t>(settings.pairCount));
    for (std::int32_t i = 0; i < settings.pairCount; ++i) {
        if (kavrel::parseColor(settings.oldColorNames[i], maxval,
                               at.olds[static_cast<std::size_t>(i)])) {
            return false;
        }
    }
    at.rule = settingsRule(settings, maxval, settings.closeness, settings.pairCount, at.olds.data(),
                           at.olds.data(), 0, Pixel{});
    return true;
}

std::string pairLine(const MatchTally& t, const RunSettings& settings, std::int32_t i) {
    const PairTally& pair = t.pairs[i];
    std::string line = pairName(settings, i) + ": " + number(pair.taken) + " pixels";
    if (pair.taken > 0) {
        line += share(pair.taken, t.pixels);
        if (settings.soft > 0) line += ", " + number(pair.partly) + " partly";
        return line;
    }
    RuleAt seenRule;
    Pixel oldSeen{};
    // Parsed at the maxval of t.seen, which may differ from that of the nearest colour, so the
    // rule is built again below for nearest.maxval.
    if (t.seen.maxval != 0 && ruleAt(settings, t.seen.maxval, seenRule)) {
        oldSeen = seenRule.olds[static_cast<std::size_t>(i)];
    }
    const Nearest nearest = nearestMet(seenRule.rule, t, i, oldSeen);
    RuleAt at;
    if (nearest.maxval == 0 || !ruleAt(settings, nearest.maxval, at)) return line;
    const std::string color = hexColor(nearest.color, nearest.maxval);
    // Squared distances are compared, and one equal to the limit counts as reached, here and in
    // the scan for the taker.
    if (nearest.squared <= at.rule.squaredLimit) {
        // Within its reach, so an earlier pair took it: the first that reaches it.
        std::int32_t taker = 0;
        while (taker < i &&
               at.rule.distance(nearest.color, at.olds[static_cast<std::size_t>(taker)]) >
                   at.rule.squaredLimit) {
            ++taker;
        }
        return line + "; its nearest color, " + color +
               ", is within its reach and was taken by an earlier pair, " +
               pairName(settings, taker);
    }
    return line + "; nearest " + color + ", reached from -closeness " +
           closenessReaching(settings, settings.oldColorNames[i], nearest.maxval, nearest.squared);
}

std::string unmatchedLine(const MatchTally& t, const RunSettings& settings) {
    std::string line = "no pair: " + number(t.unmatched) + " pixels" + share(t.unmatched, t.pixels);
    // A null name means the unmatched pixels are kept; it is tested first so that the calls below
    // are given a name.
    if (settings.remainderName == nullptr) return line + ", kept";
    if (namesNoColor(settings.remainderName)) return line + ", made transparent";
    return line + ", painted " + shellWord(settings.remainderName);
}

}  // namespace

std::string closenessReaching(const RunSettings& settings, const char* oldText,
                              std::uint32_t maxval, std::int64_t squared) {
    Pixel old{};
    if (kavrel::parseColor(oldText, maxval, old)) return "?";
    // Asks settingsRule itself instead of inverting its formula, so the closeness printed agrees
    // with the limit a rule really gets.
    const auto reaches = [&](double closeness) {
        return settingsRule(settings, maxval, closeness, 1, &old, &old, 0, Pixel{}).squaredLimit >=
               squared;
    };
    // From a hundredth short of the distance, less the soft width, upwards.
    const double distance = 100.0 * std::sqrt(static_cast<double>(squared)) /
                            (std::sqrt(3.0) * static_cast<double>(maxval));
    // Distance is a percentage of the black to white diagonal. Squared 300 at maxval 255 is 3.92%,
    // so without a soft width the search starts at 391 hundredths and climbs until the limit
    // reaches squared.
    long hundredths = std::lround(std::floor((distance - std::max(settings.soft, 0.0)) * 100)) - 1;
    // A soft width above the distance makes the start negative.
    if (hundredths < 0) hundredths = 0;
    while (!reaches(static_cast<double>(hundredths) / 100)) ++hundredths;
    std::string text = std::to_string(hundredths / 100);
    // 300 prints as 3, 350 as 3.5 and 305 as 3.05. Dropping one zero is enough, as whole numbers
    // skip this branch.
    if (hundredths % 100 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%02ld", hundredths % 100);
        text += fraction;
        if (text.back() == '0') text.pop_back();
    }
    return text;
}

std::string matchReport(const MatchTally& t, const RunSettings& settings) {
    const std::string prefix = kavrel::programName() + ": ";
    std::string report = prefix + firstLine(t) + "\n";
    // Pairs are listed in the order of the settings, which pairLine also relies on when it names
    // an earlier pair.
    for (std::int32_t i = 0; i < settings.pairCount; ++i) {
        report += prefix + "  " + pairLine(t, settings, i) + "\n";
    }
    return report + prefix + "  " + unmatchedLine(t, settings) + "\n";
}
