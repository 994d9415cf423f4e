// The yardstick: a plain hand-written loop over the raw bytes of an 8-bit P6
// image on standard input, replacing one colour exactly, to standard output.
// It handles only the simplest header ("P6 W H 255" and one whitespace byte).
//
// usage: byte_loop R G B R2 G2 B2 < in.ppm > out.ppm

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    unsigned char from[3], to[3];
    for (int i = 0; i < 3; ++i) {
        from[i] = static_cast<unsigned char>(std::atoi(argv[1 + i]));
        to[i] = static_cast<unsigned char>(std::atoi(argv[4 + i]));
    }
    long width = 0, height = 0, maxval = 0;
    if (std::scanf("P6 %ld %ld %ld", &width, &height, &maxval) != 3 || maxval != 255) return 1;
    std::getchar();
    std::printf("P6\n%ld %ld\n255\n", width, height);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (long y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), stdin) != row.size()) return 1;
        for (std::size_t i = 0; i < row.size(); i += 3) {
            if (row[i] == from[0] && row[i + 1] == from[1] && row[i + 2] == from[2]) {
                row[i] = to[0];
                row[i + 1] = to[1];
                row[i + 2] = to[2];
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
