// The whole filter as the program runs it (recolorImages): a byte of flags,
// a byte that counts 0 to 8 pairs and asks for every image, a byte for each
// colour of each pair that picks its text from a list, then image bytes in;
// bytes out. A run that succeeds must write well-formed images of the
// input's sizes, one for each image it read, which read back.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "kavrel/input_stream.h"
#include "kavrel/ppm_read.h"
#include "recolor_image.h"

namespace {

// Images larger than this are skipped: the filter is row by row anyway.
constexpr std::uint64_t mostFuzzedPixels = 1 << 20;
constexpr std::int32_t widestFuzzedRow = 1 << 16;
constexpr std::int32_t mostFuzzedRows = 1 << 16;

const char* const colorTexts[] = {"red",          "blue",
                                  "#808080",      "rgb:ff/ff/0",
                                  "rgbi:0/1/0",   "black",
                                  "white",        "#0f0",
                                  "#123",         "#fedcba987654",
                                  "rgb:1/22/333", "rgbi:.5/.25/1",
                                  "rgb(1,2,3)",   "dark slate gray",
                                  "gray50",       "navy",
                                  "none",         "transparent"};
constexpr std::size_t mostFuzzedPairs = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    RunSettings settings{};
    settings.inputName = "-";
    settings.closeness = data[0] % 64 - 8;
    settings.remainderName = (data[0] & 64) != 0 ? "gray50" : nullptr;
    std::size_t pairCount = (data[1] & 0x7f) % (mostFuzzedPairs + 1);
    settings.allImages = (data[1] & 0x80) != 0 ? 1 : 0;
    std::size_t imageStart = 2 + 2 * pairCount;
    if (size < imageStart) return 0;
    for (std::size_t i = 0; i < pairCount; ++i) {
        settings.oldColorNames[i] = colorTexts[data[2 + 2 * i] % std::size(colorTexts)];
        settings.newColorNames[i] = colorTexts[data[3 + 2 * i] % std::size(colorTexts)];
    }
    settings.pairCount = static_cast<std::int32_t>(pairCount);

    const std::uint8_t* image = data + imageStart;
    std::size_t imageSize = size - imageStart;
    bool sizeKnown = (data[0] & 128) != 0;
    // Huge images are valid but slow: the headers decide, and are what a
    // successful run's output must match.
    std::vector<kavrel::ImageHeader> headers;
    {
        auto scan = kavrel::openMemory(image, imageSize, sizeKnown);
        std::uint64_t pixels = 0;
        std::vector<Pixel> row;
        for (bool another = true; another;) {
            kavrel::ImageHeader header;
            if (kavrel::readHeader(*scan, header)) break;
            std::uint64_t width = header.width > 0 ? static_cast<std::uint32_t>(header.width) : 0;
            std::uint64_t height =
                header.height > 0 ? static_cast<std::uint32_t>(header.height) : 0;
            pixels += width * height;
            if (pixels > mostFuzzedPixels || width > widestFuzzedRow || height > mostFuzzedRows) {
                return 0;
            }
            headers.push_back(header);
            row.resize(static_cast<std::size_t>(width));
            bool whole = true;
            for (std::uint64_t y = 0; width > 0 && y < height && whole; ++y) {
                whole =
                    !kavrel::readRow(*scan, row.data(), header.width, header.maxval, header.format);
            }
            if (!whole || settings.allImages == 0 || kavrel::skipToNextImage(*scan, another)) {
                break;
            }
        }
        if (headers.empty()) return 0;
    }

    auto stream = kavrel::openMemory(image, imageSize, sizeKnown);
    char* output = nullptr;
    std::size_t outputSize = 0;
    std::FILE* out = open_memstream(&output, &outputSize);
    kavrel::Error error = recolorImages(*stream, out, settings);
    std::fclose(out);

    if (!error) {
        auto back = kavrel::openMemory(reinterpret_cast<const unsigned char*>(output), outputSize);
        for (const kavrel::ImageHeader& header : headers) {
            kavrel::ImageHeader written;
            if (kavrel::readHeader(*back, written) || written.width != header.width ||
                written.height != header.height || written.maxval != header.maxval) {
                __builtin_trap();
            }
            std::vector<Pixel> row(static_cast<std::size_t>(header.width > 0 ? header.width : 0));
            for (std::int32_t y = 0; header.width > 0 && y < header.height; ++y) {
                if (kavrel::readRow(*back, row.data(), header.width, header.maxval,
                                    written.format)) {
                    __builtin_trap();
                }
            }
        }
        if (kavrel::consumedBytes(*back) != outputSize) __builtin_trap();
    }
    std::free(output);
    return 0;
}
