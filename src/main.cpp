// recolor: change all pixels of one color to another in a portable pixmap.
//
// The arguments, two refusals that need no input (a terminal as output, the
// input as its own output), then one pass over the image (recolor_image.h).

#include <cstdio>
#include <cstdlib>

#include "argument_hints.h"
#include "arguments.h"
#include "kavrel/kavrel.h"
#include "recolor_image.h"

int main(int count, char** vector) {
    ppm_init(&count, vector);

    RunSettings settings;
    readArguments(count, vector, settings);
    explainErrorsByArguments(settings);
    pm_checkterminal(stdout);

    PmStream* input = pm_openr(settings.inputName);
    pm_checksamefile(input, stdout);
    if (kavrel::Error error = recolorImages(*input, stdout, settings)) kavrel::failWith(error);

    pm_close(input);
    std::exit(0);
}
