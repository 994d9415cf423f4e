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
    "  -closeness PERCENT  also match colors within PERCENT of the color cube's\n"
    "                      diagonal (default 0: exact matches only)\n"
    "  -remainder COLOR    paint every pixel that matches no pair with COLOR\n"
    "  -help, -version     print this help or the version and exit\n"
    "\n"
    "Colors (case-insensitive):\n"
    "  NAME                an X11 color name: red, DarkSlateGray, \"dark slate gray\"\n"
    "  #RGB                3, 6, 9 or 12 hex digits: #f00, #ff0000\n"
    "  rgb:R/G/B           1 to 4 hex digits each: rgb:ff/80/0\n"
    "  rgbi:R/G/B          decimals from 0 to 1: rgbi:1/0.5/0\n"
    "  rgb(R,G,B)          decimals from 0 to 255: rgb(255,128,0)\n"
    "\n"
    "Example:\n"
    "  recolor -closeness 10 red blue photo.ppm > out.ppm\n",
};

}  // namespace kavrel
