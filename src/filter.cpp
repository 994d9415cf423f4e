/*
 * Recolours one image as a stream: the header is read, the colour names are parsed against its
 * maxval, the output header is written, and then each row is read, recoloured and written in turn.
 * Two row buffers serve the whole image, so memory grows with its width and not its height. The
 * first error ends the work and goes back to the caller; after the header is out, that leaves a
 * partial image in output.
 */
#include "filter.h"

#include <cstdlib>
#include <memory>

#include "kavrel/color_parse.h"
#include "kavrel/ppm_read.h"
#include "kavrel/ppm_write.h"
#include "kavrel/row_alloc.h"
#include "recolor_row.h"

namespace {

// The rows are released with free, which the default deleter of unique_ptr would not use.
struct FreeRow {
    void operator()(void* row) const { std::free(row); }
};
using Row = std::unique_ptr<Pixel, FreeRow>;

// On failure row keeps what it held; on success it owns the new memory.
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

    // The remainder first, then each pair's old and new colour: the first
    // bad text in that order is the one reported.
    Pixel remainderColor{};
    // remainderColor holds a value even when none was named, so recolorRow needs this flag to tell
    // the cases apart.
    int remainderGiven = 0;
    if (settings.remainderName != nullptr) {
        if (kavrel::Error error =
                kavrel::parseColor(settings.remainderName, maxval, remainderColor)) {
            return error;
        }
        remainderGiven = 1;
    }
    // Only the first pairCount entries are filled, and pairCount must not exceed maxColorPairs.
    Pixel oldColors[maxColorPairs];
    Pixel newColors[maxColorPairs];
    for (std::int32_t i = 0; i < settings.pairCount; ++i) {
        if (kavrel::Error error =
                kavrel::parseColor(settings.oldColorNames[i], maxval, oldColors[i])) {
            return error;
        }
        if (kavrel::Error error =
                kavrel::parseColor(settings.newColorNames[i], maxval, newColors[i])) {
            return error;
        }
    }
    const float tolerance = colorTolerance(maxval, settings.closeness);

    // Written only after every colour has parsed, so a mistyped name leaves the output empty.
    if (kavrel::Error error = kavrel::writeHeader(output, header.width, header.height, maxval, 0)) {
        return error;
    }
    // An image without pixels has no rows to hold: a 20-byte header of
    // 2147483647 by 0, or 0 by 2147483647, is done once its header is out.
    if (header.width <= 0 || header.height <= 0) return {};
    Row inRow, outRow;
    if (kavrel::Error error = allocatePixels(header.width, inRow)) return error;
    if (kavrel::Error error = allocatePixels(header.width, outRow)) return error;
    for (std::int32_t row = 0; row < header.height; ++row) {
        if (kavrel::Error error =
                kavrel::readRow(input, inRow.get(), header.width, maxval, header.format)) {
            return error;
        }
        recolorRow(inRow.get(), outRow.get(), header.width, settings.pairCount, oldColors,
                   newColors, remainderGiven, remainderColor, tolerance);
        if (kavrel::Error error = kavrel::writeRow(output, outRow.get(), header.width, maxval, 0)) {
            return error;
        }
    }
    return {};
}
