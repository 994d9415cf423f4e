// recolor: change all pixels of one color to another in a portable pixmap.
//
// One pass: read the header, convert every colour text (so a bad one stops
// the run before any output), then read, recolour and write one row at a time.

#include <cstdio>
#include <cstdlib>

#include "argument_hints.h"
#include "arguments.h"
#include "kavrel/kavrel.h"
#include "recolor_row.h"

int main(int count, char** vector) {
    ppm_init(&count, vector);

    RunSettings settings;
    readArguments(count, vector, settings);
    explainErrorsByArguments(settings);
    pm_checkterminal(stdout);

    PmStream* input = pm_openr(settings.inputName);
    pm_checksamefile(input, stdout);
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t maxval = 0;
    std::int32_t format = 0;
    ppm_readppminit(input, &width, &height, &maxval, &format);

    Pixel remainderColor{};
    int remainderGiven = 0;
    if (settings.remainderName != nullptr) {
        remainderColor = ppm_parsecolor(settings.remainderName, maxval);
        remainderGiven = 1;
    }
    static Pixel oldColors[maxColorPairs];
    static Pixel newColors[maxColorPairs];
    for (std::int32_t i = 0; i < settings.pairCount; ++i) {
        oldColors[i] = ppm_parsecolor(settings.oldColorNames[i], maxval);
        newColors[i] = ppm_parsecolor(settings.newColorNames[i], maxval);
    }
    float tolerance = colorTolerance(maxval, settings.closeness);

    ppm_writeppminit(stdout, width, height, maxval, 0);

    // An image without pixels has no rows to hold: a 20-byte header of
    // 2147483647 by 0, or 0 by 2147483647, is done once its header is out.
    if (width > 0 && height > 0) {
        auto* inRow = static_cast<Pixel*>(pm_allocrow(width, sizeof(Pixel)));
        auto* outRow = static_cast<Pixel*>(pm_allocrow(width, sizeof(Pixel)));
        for (std::int32_t row = 0; row < height; ++row) {
            ppm_readppmrow(input, inRow, width, maxval, format);
            recolorRow(inRow, outRow, width, settings.pairCount, oldColors, newColors,
                       remainderGiven, remainderColor, tolerance);
            ppm_writeppmrow(stdout, outRow, width, maxval, 0);
        }
    }

    pm_close(input);
    std::exit(0);
}
