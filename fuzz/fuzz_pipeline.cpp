// The whole filter: a byte of flags, a byte that counts 0 to 8 pairs, a byte
// for each colour of each pair that picks its text from a list, then image
// bytes in; bytes out. A run that succeeds
// must write a well-formed image of the input's size, which reads back.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "kavrel/color_parse.h"
#include "kavrel/input_stream.h"
#include "kavrel/ppm_read.h"
#include "kavrel/ppm_write.h"
#include "recolor_row.h"

namespace {

// Images larger than this are skipped: the filter is row by row anyway.
constexpr std::uint64_t mostFuzzedPixels = 1 << 20;
constexpr std::int32_t widestFuzzedRow = 1 << 16;
constexpr std::int32_t mostFuzzedRows = 1 << 16;

const char* const colorTexts[] = {
    "red",         "blue",      "#808080", "rgb:ff/ff/0", "rgbi:0/1/0", "black",
    "white",       "#0f0",      "#123",    "#fedcba987654", "rgb:1/22/333", "rgbi:.5/.25/1",
    "rgb(1,2,3)",  "dark slate gray", "gray50", "navy"};
constexpr std::size_t mostFuzzedPairs = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    int closeness = data[0] % 64 - 8;
    bool remainder = (data[0] & 64) != 0;
    std::size_t pairCount = data[1] % (mostFuzzedPairs + 1);
    const std::uint8_t* picks = data + 2;
    std::size_t imageStart = 2 + 2 * pairCount;
    if (size < imageStart) return 0;
    auto stream =
        kavrel::openMemory(data + imageStart, size - imageStart, (data[0] & 128) != 0);
    kavrel::ImageHeader header;
    if (kavrel::readHeader(*stream, header)) return 0;
    if (static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) >
            mostFuzzedPixels ||
        header.width > widestFuzzedRow || header.height > mostFuzzedRows) {
        return 0;
    }

    Pixel oldColors[mostFuzzedPairs], newColors[mostFuzzedPairs], remainderColor{};
    constexpr std::size_t textCount = std::size(colorTexts);
    for (std::size_t i = 0; i < pairCount; ++i) {
        if (kavrel::parseColor(colorTexts[picks[2 * i] % textCount], header.maxval,
                               oldColors[i]) ||
            kavrel::parseColor(colorTexts[picks[2 * i + 1] % textCount], header.maxval,
                               newColors[i])) {
            __builtin_trap();
        }
    }
    if (kavrel::parseColor("gray50", header.maxval, remainderColor)) __builtin_trap();
    float tolerance = colorTolerance(header.maxval, closeness);

    char* output = nullptr;
    std::size_t outputSize = 0;
    std::FILE* out = open_memstream(&output, &outputSize);
    bool ok = !kavrel::writeHeader(out, header.width, header.height, header.maxval, 0);
    std::vector<Pixel> inRow(static_cast<std::size_t>(header.width));
    std::vector<Pixel> outRow(inRow.size());
    for (std::int32_t y = 0; ok && y < header.height; ++y) {
        ok = !kavrel::readRow(*stream, inRow.data(), header.width, header.maxval, header.format);
        if (!ok) break;
        recolorRow(inRow.data(), outRow.data(), header.width, static_cast<std::int32_t>(pairCount),
                   oldColors, newColors,
                   remainder ? 1 : 0, remainderColor, tolerance);
        ok = !kavrel::writeRow(out, outRow.data(), header.width, header.maxval, 0);
        if (!ok) __builtin_trap();  // writing to memory cannot fail
    }
    std::fclose(out);

    if (ok) {
        auto back = kavrel::openMemory(reinterpret_cast<const unsigned char*>(output), outputSize);
        kavrel::ImageHeader written;
        if (kavrel::readHeader(*back, written) || written.width != header.width ||
            written.height != header.height || written.maxval != header.maxval) {
            __builtin_trap();
        }
        std::uint64_t rasterBytes = static_cast<std::uint64_t>(header.width) *
                                    static_cast<std::uint64_t>(header.height) * 3 *
                                    (header.maxval > 255 ? 2 : 1);
        if (kavrel::consumedBytes(*back) + rasterBytes != outputSize) __builtin_trap();
        for (std::int32_t y = 0; y < header.height; ++y) {
            if (kavrel::readRow(*back, outRow.data(), header.width, header.maxval,
                                written.format)) {
                __builtin_trap();
            }
        }
    }
    std::free(output);
    return 0;
}
