/*
 * Fills the program's constant description; the version reads "unknown" unless the build defines
 * RECOLOR_VERSION.
 */
#include "generated_text.h"
#include "kavrel/init.h"

#ifndef RECOLOR_VERSION
#define RECOLOR_VERSION "unknown"
#endif

namespace kavrel {

const ProgramInfo programInfo = {
    "recolor", RECOLOR_VERSION, "change all pixels of one color to another in a portable pixmap",
    usageLine, helpText,
};

}  // namespace kavrel
