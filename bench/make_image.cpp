// Test images for the benchmarks, written to standard output.
//
// usage: make_image photo|flat|noise|plain|alpha WIDTH HEIGHT [MAXVAL [COPIES [stacked]]]
//   photo  smooth gradients with noise, like a photograph (P6)
//   flat   a drawing: large regions of a few flat colours (P6)
//   noise  every sample uniformly random: no runs, no favourite colours (P6)
//   plain  the photo as plain text (P3)
//   alpha  the photo with an alpha sample after each pixel's three (PAM, RGB_ALPHA)
// COPIES images one after another, a stream of frames; with "stacked",
// one image COPIES times as tall holding the same pixels.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t noise(std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
    std::uint32_t h = x * 374761393u + y * 668265263u + channel * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

std::uint32_t photoSample(long x, long y, long width, long height, int channel,
                          std::uint32_t maxval) {
    // Smooth field: a diagonal gradient per channel, bent by a slow wave.
    double u = static_cast<double>(x) / static_cast<double>(width);
    double v = static_cast<double>(y) / static_cast<double>(height);
    double base[3] = {u, v, (1 - u + v) / 2};
    double wave = 0.15 * static_cast<double>((x / 37 + y / 53) % 7) / 7.0;
    double value = (base[channel] * 0.8 + wave) * static_cast<double>(maxval);
    long jitter =
        static_cast<long>(noise(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                static_cast<std::uint32_t>(channel)) %
                          17) -
        8;
    long sample = static_cast<long>(value) + jitter * static_cast<long>(maxval) / 255;
    if (sample < 0) sample = 0;
    if (sample > static_cast<long>(maxval)) sample = static_cast<long>(maxval);
    return static_cast<std::uint32_t>(sample);
}

std::uint32_t flatSample(long x, long y, int channel, std::uint32_t maxval) {
    static const std::uint32_t palette[6][3] = {{255, 255, 255}, {255, 0, 0},   {0, 128, 0},
                                                {0, 0, 255},     {255, 255, 0}, {0, 0, 0}};
    int region = static_cast<int>((x / 300 + (y / 200) * 3) % 6);
    return palette[region][channel] * maxval / 255;
}

std::uint32_t noiseSample(long x, long y, int channel, std::uint32_t maxval) {
    std::uint32_t h = noise(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                            static_cast<std::uint32_t>(channel));
    return static_cast<std::uint32_t>(std::uint64_t{h} * (maxval + 1) >> 32);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: make_image photo|flat|noise|plain|alpha WIDTH HEIGHT [MAXVAL [COPIES "
                     "[stacked]]]\n");
        return 2;
    }
    std::string kind = argv[1];
    long width = std::atol(argv[2]);
    long height = std::atol(argv[3]);
    auto maxval = static_cast<std::uint32_t>(argc > 4 ? std::atol(argv[4]) : 255);
    bool plain = kind == "plain", alpha = kind == "alpha";
    const int samplesPerPixel = alpha ? 4 : 3;
    long copies = argc > 5 ? std::atol(argv[5]) : 1;
    bool stacked = argc > 6 && std::strcmp(argv[6], "stacked") == 0;
    auto header = [&](long rows) {
        if (alpha) {
            std::printf(
                "P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH 4\nMAXVAL %u\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                width, rows, maxval);
        } else {
            std::printf("%s\n%ld %ld\n%u\n", plain ? "P3" : "P6", width, rows, maxval);
        }
    };
    int bytes = maxval > 255 ? 2 : 1;
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * samplesPerPixel *
                                   static_cast<std::size_t>(bytes));
    const bool oneImage = copies == 1 && !stacked;
    std::string text, raster;
    for (long y = 0; y < height; ++y) {
        text.clear();
        std::size_t at = 0;
        for (long x = 0; x < width; ++x) {
            for (int c = 0; c < samplesPerPixel; ++c) {
                std::uint32_t s = c == 3 ? static_cast<std::uint32_t>((x + y) % (maxval + 1))
                                  : kind == "flat"  ? flatSample(x, y, c, maxval)
                                  : kind == "noise" ? noiseSample(x, y, c, maxval)
                                                    : photoSample(x, y, width, height, c, maxval);
                if (plain) {
                    text += std::to_string(s);
                    text += (x + 1 == width && c == 2) ? '\n' : ' ';
                } else {
                    if (bytes == 2) row[at++] = static_cast<unsigned char>(s >> 8);
                    row[at++] = static_cast<unsigned char>(s);
                }
            }
        }
        const char* bytesOfRow = plain ? text.data() : reinterpret_cast<const char*>(row.data());
        std::size_t size = plain ? text.size() : row.size();
        if (y == 0 && oneImage) header(height);
        if (oneImage) {
            std::fwrite(bytesOfRow, 1, size, stdout);  // a huge image is never held whole
        } else {
            raster.append(bytesOfRow, size);
        }
    }
    if (stacked) header(height * copies);
    for (long copy = 0; !oneImage && copy < copies; ++copy) {
        if (!stacked) header(height);
        std::fwrite(raster.data(), 1, raster.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
