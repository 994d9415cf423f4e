// Image header and rows, every form, from memory as from a file and as from
// a pipe (the first byte chooses).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kavrel/input_stream.h"
#include "kavrel/ppm_read.h"

namespace {

// Rows wider than this are not allocated here; the reader never allocates.
constexpr std::int32_t widestFuzzedRow = 1 << 16;
// Rows are cheap; this only keeps a zero-width image of 2^31 rows quick.
constexpr std::int32_t mostFuzzedRows = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    bool sizeKnown = (data[0] & 1) != 0;
    auto stream = kavrel::openMemory(data + 1, size - 1, sizeKnown);
    kavrel::ImageHeader header;
    if (kavrel::readHeader(*stream, header)) return 0;
    if (header.width < 0 || header.height < 0 || header.maxval < 1 || header.maxval > 65535) {
        __builtin_trap();
    }
    if (header.width > widestFuzzedRow) return 0;
    std::vector<Pixel> row(static_cast<std::size_t>(header.width));
    for (std::int32_t y = 0; y < header.height && y < mostFuzzedRows; ++y) {
        if (kavrel::readRow(*stream, row.data(), header.width, header.maxval, header.format)) {
            break;
        }
        for (const Pixel& p : row) {
            if (p.red > header.maxval || p.green > header.maxval || p.blue > header.maxval) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
