#include "kavrel/init.h"

#ifndef RECOLOR_VERSION
#define RECOLOR_VERSION "unknown"
#endif

namespace kavrel {

const ProgramInfo programInfo = {
    "recolor",
    RECOLOR_VERSION,
    "change all pixels of one color to another in a portable pixmap",
    "usage: recolor [-closeness PERCENT] [-remainder COLOR] [OLDCOLOR NEWCOLOR]... [PPMFILE]",
    "Reads a PPM, PGM or PBM image (PPMFILE, or standard input) and writes it to\n"
    "standard output as a PPM image with every pixel of each OLDCOLOR made its\n"
    "NEWCOLOR; the first matching pair wins and pairs never chain.\n"
    "\n"
    "Options (one or two dashes; a unique prefix will do):\n"
    "  -closeness PERCENT  also match colours within PERCENT of the colour\n"
    "                      cube's diagonal (default 0: exact matches only)\n"
    "  -remainder COLOR    paint every pixel that matches no pair with COLOR\n"
    "  -help, -version     print this help or the version and exit\n"
    "\n"
    "Colors (case-insensitive):\n"
    "  an X11 color name   red, DarkSlateGray, \"dark slate gray\"\n"
    "  #RGB ... #RRRRGGGGBBBB   1 to 4 hex digits a component\n"
    "  rgb:R/G/B           each component 1 to 4 hex digits\n"
    "  rgbi:R/G/B          each component a decimal number from 0 to 1\n"
    "\n"
    "Example:\n"
    "  recolor -closeness 10 red blue photo.ppm > out.ppm\n",
};

}  // namespace kavrel
