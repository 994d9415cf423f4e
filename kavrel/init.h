#pragma once

// Library start-up: program name, --help and --version, and the check that
// standard output really reached its destination when the run ends.

namespace kavrel {

// What the library tells users about the program that links it. The program
// defines programInfo; the library only prints it.
struct ProgramInfo {
    const char* name;  // used when argv[0] gives none
    const char* version;
    const char* description;  // one line
    const char* usage;        // one line, shown after a command-line mistake
    const char* help;         // the text of --help, after the usage line
};

extern const ProgramInfo programInfo;

}  // namespace kavrel

// Sets the program name from argv[0] and answers --help and --version (one or
// two dashes, before any "--"): each prints to standard output and ends the
// run with status 0. Other arguments are left as they are.
void ppm_init(int* argc, char** argv);
