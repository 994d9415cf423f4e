// Prints the COUNT most frequent colours of an 8-bit P6 image on standard
// input, most frequent first, one "rgb:rr/gg/bb" a line: the pairs a user
// recolouring a photograph's main colours would list.
//
// usage: frequent_colors COUNT < in.ppm

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    long count = std::atol(argv[1]);
    long width = 0, height = 0, maxval = 0;
    if (std::scanf("P6 %ld %ld %ld", &width, &height, &maxval) != 3 || maxval != 255) return 1;
    std::getchar();
    std::vector<std::uint32_t> seen(std::size_t{1} << 24);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (long y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), stdin) != row.size()) return 1;
        for (std::size_t i = 0; i < row.size(); i += 3) {
            ++seen[std::size_t{row[i]} << 16 | std::size_t{row[i + 1]} << 8 | row[i + 2]];
        }
    }
    std::vector<std::uint32_t> colors(seen.size());
    for (std::uint32_t c = 0; c < colors.size(); ++c) colors[c] = c;
    auto n = static_cast<std::size_t>(std::clamp<long>(count, 0, static_cast<long>(colors.size())));
    std::partial_sort(colors.begin(), colors.begin() + static_cast<long>(n), colors.end(),
                      [&](std::uint32_t a, std::uint32_t b) {
                          return seen[a] != seen[b] ? seen[a] > seen[b] : a < b;
                      });
    for (std::size_t i = 0; i < n; ++i) {
        std::printf("rgb:%02x/%02x/%02x\n", colors[i] >> 16, colors[i] >> 8 & 255, colors[i] & 255);
    }
    return 0;
}
