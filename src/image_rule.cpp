#include "image_rule.h"

#include <algorithm>
#include <vector>

#include "kavrel/color_parse.h"

namespace {

// The remainder first, then each pair's old and new colour.
kavrel::Error convertColors(const RunSettings& settings, std::uint32_t maxval, Pixel& remainder,
                            Pixel* oldColors, Pixel* newColors) {
    if (settings.remainderName != nullptr) {
        if (kavrel::Error error = kavrel::parseColor(settings.remainderName, maxval, remainder)) {
            return error;
        }
    }
    for (std::int32_t i = 0; i < settings.pairCount; ++i) {
        if (kavrel::Error error =
                kavrel::parseColor(settings.oldColorNames[i], maxval, oldColors[i])) {
            return error;
        }
        if (kavrel::Error error =
                kavrel::parseColor(settings.newColorNames[i], maxval, newColors[i])) {
            return error;
        }
    }
    return {};
}

}  // namespace

kavrel::Error checkColorTexts(const RunSettings& settings) {
    const auto pairs = static_cast<std::size_t>(std::max(settings.pairCount, 0));
    std::vector<Pixel> oldColors(pairs), newColors(pairs);
    Pixel remainder{};
    return convertColors(settings, 255, remainder, oldColors.data(), newColors.data());
}

kavrel::Error buildImageRule(const RunSettings& settings, std::uint32_t maxval, ImageRule& image) {
    Pixel remainderColor{};
    if (kavrel::Error error =
            convertColors(settings, maxval, remainderColor, image.oldColors, image.newColors)) {
        return error;
    }
    const int remainderGiven = settings.remainderName != nullptr ? 1 : 0;
    image.rule = makeMatchRule(settings.pairCount, image.oldColors, image.newColors, remainderGiven,
                               remainderColor, colorTolerance(maxval, settings.closeness));
    softenMatchRule(image.rule, colorTolerance(maxval, settings.soft), maxval);
    image.exactLookup = makeExactLookup(image.rule);
    image.rule.exactLookup = image.exactLookup.get();
    image.cellStore = makeCellStore(image.rule, maxval);
    image.rule.cellStore = image.cellStore.get();
    return {};
}
