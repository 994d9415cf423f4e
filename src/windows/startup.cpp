// Settings the Windows run-time start-up applies before main.

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

// Expand wildcard patterns in the arguments into the matching file names,
// as a Unix shell would have.
extern "C" {
int _dowildcard = -1;
}

namespace {

// Image bytes must pass unaltered: no CR LF translation and no end of file
// at 0x1A, on the standard streams and on every file opened later.
struct BinaryMode {
    BinaryMode() {
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        _fmode = _O_BINARY;
    }
} binaryMode;

}  // namespace
