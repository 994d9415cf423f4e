// Prints a COUNT-colour median-cut palette of an 8-bit P6 image on standard
// input, one "rgb:rr/gg/bb" a line: the colours a quantizer would give the
// photograph, each near many of its pixels. The box with the widest range
// of any channel is cut at that channel's median until there are COUNT;
// each colour is its box's mean.
//
// usage: palette_colors COUNT < in.ppm

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Color = std::array<unsigned char, 3>;

struct Box {
    std::size_t begin, end;  // in the colours, one entry a pixel
    int channel = 0;
    int range = -1;
};

void measure(const std::vector<Color>& colors, Box& box) {
    box.range = -1;
    for (int c = 0; c < 3; ++c) {
        int low = 255, high = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            low = std::min<int>(low, colors[i][static_cast<std::size_t>(c)]);
            high = std::max<int>(high, colors[i][static_cast<std::size_t>(c)]);
        }
        if (high - low > box.range) {
            box.range = high - low;
            box.channel = c;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto count = static_cast<std::size_t>(std::clamp(std::atol(argv[1]), 1L, 65536L));
    long width = 0, height = 0, maxval = 0;
    if (std::scanf("P6 %ld %ld %ld", &width, &height, &maxval) != 3 || maxval != 255) return 1;
    std::getchar();
    // Every 7th pixel is plenty for a palette and keeps this quick.
    std::vector<Color> colors;
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (long y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), stdin) != row.size()) return 1;
        for (std::size_t i = 0; i < row.size(); i += 3 * 7)
            colors.push_back({row[i], row[i + 1], row[i + 2]});
    }
    std::vector<Box> boxes{{0, colors.size()}};
    measure(colors, boxes[0]);
    while (boxes.size() < count) {
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
            return a.range < b.range;
        });
        if (widest->range <= 0) break;
        Box box = *widest;
        auto channel = static_cast<std::size_t>(box.channel);
        std::size_t middle = box.begin + (box.end - box.begin) / 2;
        std::nth_element(
            colors.begin() + static_cast<long>(box.begin),
            colors.begin() + static_cast<long>(middle), colors.begin() + static_cast<long>(box.end),
            [channel](const Color& a, const Color& b) { return a[channel] < b[channel]; });
        Box low{box.begin, middle}, high{middle, box.end};
        measure(colors, low);
        measure(colors, high);
        *widest = low;
        boxes.push_back(high);
    }
    for (const Box& box : boxes) {
        unsigned long sum[3] = {0, 0, 0};
        for (std::size_t i = box.begin; i < box.end; ++i) {
            for (std::size_t c = 0; c < 3; ++c) sum[c] += colors[i][c];
        }
        unsigned long n = std::max<unsigned long>(box.end - box.begin, 1);
        std::printf("rgb:%02lx/%02lx/%02lx\n", sum[0] / n, sum[1] / n, sum[2] / n);
    }
    return 0;
}
