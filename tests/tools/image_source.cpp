// Writes a P6 image of any size to standard output without holding it: a
// repeating gradient, so recolouring has work to do.
//
// usage: image_source WIDTH HEIGHT [MAXVAL] [HEADER_ONLY]

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: image_source WIDTH HEIGHT [MAXVAL] [HEADER_ONLY]\n");
        return 2;
    }
    long width = std::atol(argv[1]);
    long height = std::atol(argv[2]);
    long maxval = argc > 3 ? std::atol(argv[3]) : 255;
    std::printf("P6\n%ld %ld\n%ld\n", width, height, maxval);
    if (argc > 4) return 0;
    int bytesPerSample = maxval > 255 ? 2 : 1;
    std::vector<unsigned char> row(static_cast<std::size_t>(width * 3 * bytesPerSample));
    for (long y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<unsigned char>((i * 7 + static_cast<std::size_t>(y) * 13) % 251);
        }
        if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
