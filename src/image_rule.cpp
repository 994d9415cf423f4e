/*
 * Turns the colour texts of the settings into the match rule for one image. buildImageRule has
 * convertColors parse the texts into the ImageRule's own arrays, has settingsRule build the rule
 * over them, then attaches the lookup and cell store and, where a none was given, derives the
 * marking rule. checkColorTexts runs the same conversion into throwaway storage, only for its
 * error.
 */
#include "image_rule.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kavrel/color_parse.h"

namespace {

kavrel::Error noOldColor(const char* text) {
    std::string message = "'";
    message += text;
    message +=
        "' names no color, so no pixel can match it; none may stand only as a NEWCOLOR or "
        "the remainder";
    return kavrel::makeError(kavrel::ErrorCode::usageMessage, message);
}

// The remainder first, then each pair's old and new colour. A new colour
// or remainder of none is marked in keying, its colour left as the old
// colour's (a pixel's own colour for the remainder).
kavrel::Error convertColors(const RunSettings& settings, std::uint32_t maxval, Pixel& remainder,
                            Pixel* oldColors, Pixel* newColors, Keying& keying) {
    // Cleared first because the code below only ever sets flags: a Keying used before would keep
    // its old nones.
    keying = Keying{};
    if (settings.remainderName != nullptr) {
        if (namesNoColor(settings.remainderName)) {
            keying.any = keying.remainderNone = true;
        } else if (kavrel::Error error =
                       kavrel::parseColor(settings.remainderName, maxval, remainder)) {
            return error;
        }
    }
    for (std::int32_t i = 0; i < settings.pairCount; ++i) {
        if (namesNoColor(settings.oldColorNames[i])) return noOldColor(settings.oldColorNames[i]);
        if (kavrel::Error error =
                kavrel::parseColor(settings.oldColorNames[i], maxval, oldColors[i])) {
            return error;
        }
        if (namesNoColor(settings.newColorNames[i])) {
            keying.any = keying.pairNone[i] = true;
            // The old colour gives the rule a defined new colour; keyed code looks at pairNone
            // before it uses one.
            newColors[i] = oldColors[i];
        } else if (kavrel::Error error =
                       kavrel::parseColor(settings.newColorNames[i], maxval, newColors[i])) {
            return error;
        }
    }
    return {};
}

}  // namespace

kavrel::Error checkColorTexts(const RunSettings& settings) {
    // A negative count is taken as zero, since the cast alone would make it enormous.
    const auto pairs = static_cast<std::size_t>(std::max(settings.pairCount, 0));
    std::vector<Pixel> oldColors(pairs), newColors(pairs);
    Pixel remainder{};
    auto keying = std::make_unique<Keying>();
    return convertColors(settings, 255, remainder, oldColors.data(), newColors.data(), *keying);
}

MatchRule settingsRule(const RunSettings& settings, std::uint32_t maxval, double closeness,
                       std::int32_t pairCount, const Pixel* oldColors, const Pixel* newColors,
                       int remainderGiven, Pixel remainderColor) {
    MatchRule rule = makeMatchRule(pairCount, oldColors, newColors, remainderGiven, remainderColor,
                                   colorTolerance(maxval, closeness));
    // The soft width still comes from the settings when the caller replaces their closeness.
    softenMatchRule(rule, colorTolerance(maxval, settings.soft), maxval);
    return rule;
}

kavrel::Error buildImageRule(const RunSettings& settings, std::uint32_t maxval, ImageRule& image) {
    Pixel remainderColor{};
    if (kavrel::Error error = convertColors(settings, maxval, remainderColor, image.oldColors,
                                            image.newColors, image.keying)) {
        // The arrays and keying may be partly written by now, but the rule has not been touched.
        return error;
    }
    // A remainder of none is passed on as not given, since remainderColor then holds no parsed
    // colour.
    const int remainderGiven =
        settings.remainderName != nullptr && !image.keying.remainderNone ? 1 : 0;
    image.rule = settingsRule(settings, maxval, settings.closeness, settings.pairCount,
                              image.oldColors, image.newColors, remainderGiven, remainderColor);
    // The image owns the lookup and the store while the rule holds bare pointers to them.
    image.exactLookup = makeExactLookup(image.rule);
    image.rule.exactLookup = image.exactLookup.get();
    image.cellStore = makeCellStore(image.rule, maxval);
    image.rule.cellStore = image.cellStore.get();
    if (image.keying.any) {
        // Comes last because it copies the rule: a copy taken earlier would lack the lookup and
        // cell store pointers.
        image.keyedRule = keyedMarkRule(image.rule, image.keying, image.keyedNewColors);
    }
    return {};
}
