// recolor: change all pixels of one color to another in a portable pixmap.
//
// The arguments and their colour texts, the refusals that need no input (a
// terminal as output or as input, the input as its own output), then one
// pass over the image (recolor_image.h).

#include <cstdio>
#include <cstdlib>

#include "argument_hints.h"
#include "arguments.h"
#include "image_rule.h"
#include "kavrel/kavrel.h"
#include "recolor_image.h"

int main(int count, char** vector) {
    ppm_init(&count, vector);
    // Typed alone at a terminal: whoever did wants to know how it is used.
    if (count <= 1 && (kavrel::isInteractive(stdin) || kavrel::isInteractive(stdout))) {
        std::fprintf(stderr, "%s\n%s\n", kavrel::programInfo.usage().c_str(),
                     kavrel::helpPointer().c_str());
        std::exit(1);
    }

    RunSettings settings;
    explainOptionMistakes();
    readArguments(count, vector, settings);
    explainErrorsByArguments(settings);
    if (kavrel::Error error = checkColorTexts(settings)) kavrel::failWith(error);
    pm_checkterminal(stdout);

    PmStream* input = pm_openr(settings.inputName);
    pm_checkinputterminal(input);
    pm_checksamefile(input, stdout);
    if (kavrel::Error error = recolorImages(*input, stdout, settings)) kavrel::failWith(error);

    pm_close(input);
    std::exit(0);
}
