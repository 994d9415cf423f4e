#include "recolor_image.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "image_rule.h"
#include "kavrel/ppm_read.h"
#include "kavrel/ppm_write.h"
#include "kavrel/row_alloc.h"

namespace {

struct FreeRow {
    void operator()(void* row) const { std::free(row); }
};
using Row = std::unique_ptr<Pixel, FreeRow>;

kavrel::Error allocatePixels(std::int32_t width, Row& row) {
    void* taken = nullptr;
    if (kavrel::Error error = kavrel::allocateRow(width, sizeof(Pixel), taken)) return error;
    row.reset(static_cast<Pixel*>(taken));
    return {};
}

}  // namespace

kavrel::Error recolorImage(PmStream& input, std::FILE* output, const RunSettings& settings) {
    kavrel::ImageHeader header;
    if (kavrel::Error error = kavrel::readHeader(input, header)) return error;
    const std::uint32_t maxval = header.maxval;

    ImageRule image;
    if (kavrel::Error error = buildImageRule(settings, maxval, image)) return error;
    const MatchRule& rule = image.rule;

    if (kavrel::Error error = kavrel::writeHeader(output, header.width, header.height, maxval, 0)) {
        return error;
    }
    // An image without pixels has no rows to hold: a 20-byte header of
    // 2147483647 by 0, or 0 by 2147483647, is done once its header is out.
    if (header.width <= 0 || header.height <= 0) return {};
    // Where the matching lookups cost much to build, narrow rows are passed
    // several at a time, as one longer row, to share them.
    const std::int32_t width = header.width;
    const std::int32_t rowsPerCall = std::clamp(pixelsPerCall(rule) / width, 1, header.height);
    Row inRows, outRows;
    if (kavrel::Error error = allocatePixels(width * rowsPerCall, inRows)) return error;
    if (kavrel::Error error = allocatePixels(width * rowsPerCall, outRows)) return error;
    for (std::int32_t row = 0; row < header.height; row += rowsPerCall) {
        const std::int32_t rows = std::min(rowsPerCall, header.height - row);
        // Rows read before a failure are still written, before it is told.
        kavrel::Error readError;
        std::int32_t read = 0;
        for (; read < rows; ++read) {
            readError =
                kavrel::readRow(input, inRows.get() + read * width, width, maxval, header.format);
            if (readError) break;
        }
        recolorPixels(rule, inRows.get(), outRows.get(), read * width);
        for (std::int32_t k = 0; k < read; ++k) {
            if (kavrel::Error error =
                    kavrel::writeRow(output, outRows.get() + k * width, width, maxval, 0)) {
                return error;
            }
        }
        if (readError) return readError;
    }
    return {};
}
