#include "recolor_row.h"

namespace {

bool matches(Pixel p, Pixel old, float tolerance) {
    if (tolerance == 0.0f) return p == old;
    // Exact in 64 bits: at maxval 65535 the distance exceeds 32 bits.
    std::int64_t dr = std::int64_t{p.red} - std::int64_t{old.red};
    std::int64_t dg = std::int64_t{p.green} - std::int64_t{old.green};
    std::int64_t db = std::int64_t{p.blue} - std::int64_t{old.blue};
    std::int64_t distance = dr * dr + dg * dg + db * db;
    double limit = static_cast<double>(tolerance) * static_cast<double>(tolerance);
    return static_cast<double>(distance) <= limit;
}

}  // namespace

void recolorRow(const Pixel* inRow, Pixel* outRow, std::int32_t width, std::int32_t pairCount,
                const Pixel* oldColors, const Pixel* newColors, int remainderGiven,
                Pixel remainderColor, float tolerance) {
    for (std::int32_t column = 0; column < width; ++column) {
        Pixel p = inRow[column];
        Pixel result = remainderGiven != 0 ? remainderColor : p;
        for (std::int32_t i = 0; i < pairCount; ++i) {
            if (matches(p, oldColors[i], tolerance)) {
                result = newColors[i];
                break;
            }
        }
        outRow[column] = result;
    }
}

float colorTolerance(std::uint32_t maxval, std::int32_t closeness) {
    // Double precision in this order, rounded once: the result must not
    // depend on the compiler's choice of intermediate precision.
    double diagonal = static_cast<double>(maxval) * 1.7320508075688772;
    return static_cast<float>(diagonal * static_cast<double>(closeness) / 100.0);
}
