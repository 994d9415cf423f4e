#include "image_rule.h"

#include "kavrel/color_parse.h"

kavrel::Error buildImageRule(const RunSettings& settings, std::uint32_t maxval, ImageRule& image) {
    Pixel remainderColor{};
    int remainderGiven = 0;
    if (settings.remainderName != nullptr) {
        if (kavrel::Error error =
                kavrel::parseColor(settings.remainderName, maxval, remainderColor)) {
            return error;
        }
        remainderGiven = 1;
    }
    for (std::int32_t i = 0; i < settings.pairCount; ++i) {
        if (kavrel::Error error =
                kavrel::parseColor(settings.oldColorNames[i], maxval, image.oldColors[i])) {
            return error;
        }
        if (kavrel::Error error =
                kavrel::parseColor(settings.newColorNames[i], maxval, image.newColors[i])) {
            return error;
        }
    }
    image.rule = makeMatchRule(settings.pairCount, image.oldColors, image.newColors, remainderGiven,
                               remainderColor, colorTolerance(maxval, settings.closeness));
    softenMatchRule(image.rule, colorTolerance(maxval, settings.soft), maxval);
    image.exactLookup = makeExactLookup(image.rule);
    image.rule.exactLookup = image.exactLookup.get();
    image.cellStore = makeCellStore(image.rule, maxval);
    image.rule.cellStore = image.cellStore.get();
    return {};
}
