#pragma once

// Library start-up: program name, the text of help and version, and the
// check that standard output really reached its destination when the run ends.

#include <string>

namespace kavrel {

// What the library tells users about the program that links it. The program
// defines programInfo; the library only prints it.
struct ProgramInfo {
    const char* name;  // used when argv[0] gives none
    const char* version;
    const char* description;  // one line
    std::string (*usage)();   // one line, the first of --help
    std::string (*help)();    // the rest of --help
};

extern const ProgramInfo programInfo;

}  // namespace kavrel

// Sets the program name from argv[0], makes a failed allocation end the run
// with "out of memory", and makes the end of the run close standard output
// and report a failed write. The arguments are left as they
// are; the option parser answers help and version.
void ppm_init(int* argc, char** argv);
