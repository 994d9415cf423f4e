#include "kavrel/ppm_write.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace {

Image randomImage(std::int32_t width, std::int32_t height, std::uint32_t maxval,
                  std::uint32_t seed) {
    Image image{width, height, maxval, {}};
    std::uint32_t state = seed;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % (maxval + 1);
    };
    for (std::int32_t i = 0; i < width * height; ++i)
        image.pixels.push_back({next(), next(), next()});
    return image;
}

TEST(Write, RawHeaderAndSamplesAreExact) {
    Image small{2, 1, 255, {{1, 2, 3}, {255, 0, 128}}};
    EXPECT_EQ(encodeImage(small, 0), std::string("P6\n2 1\n255\n\x01\x02\x03\xff\x00\x80", 17));
    Image wide{1, 1, 65535, {{0x1234, 0xff00, 0x0001}}};
    EXPECT_EQ(encodeImage(wide, 0), std::string("P6\n1 1\n65535\n\x12\x34\xff\x00\x00\x01", 19));
    EXPECT_EQ(encodeImage(Image{0, 0, 255, {}}, 0), "P6\n0 0\n255\n");
    // Rows of no pixels write nothing, whatever the row pointer.
    for (int plain : {0, 1}) {
        EXPECT_EQ(encodeImage(Image{0, 3, 65535, {}}, plain),
                  std::string(plain ? "P3" : "P6") + "\n0 3\n65535\n");
    }
}

// At every SIMD level, and at widths around the vector loops' blocks of
// 32 samples.
TEST(Write, EveryEncodingReadsBackPixelForPixel) {
    for (kavrel::SimdLevel level : simdLevelsHere()) {
        ForcedSimdLevel forced(level);
        for (std::uint32_t maxval : {1u, 7u, 255u, 256u, 1000u, 65535u}) {
            for (std::int32_t width : {1, 10, 11, 21, 22, 37}) {
                for (int plain : {0, 1}) {
                    Image image = randomImage(width, 5, maxval, maxval + 17);
                    Image back;
                    kavrel::Error error = decodeImage(encodeImage(image, plain), back);
                    ASSERT_FALSE(error) << kavrel::errorMessage(error);
                    EXPECT_EQ(back.width, image.width);
                    EXPECT_EQ(back.height, image.height);
                    EXPECT_EQ(back.maxval, maxval);
                    EXPECT_EQ(back.pixels, image.pixels)
                        << kavrel::simdLevelName(level) << " maxval " << maxval << " width "
                        << width << " plain " << plain;
                }
            }
        }
    }
}

// Rows wider than the writer's block, in both sample sizes: no sample is lost
// or doubled where one block ends and the next begins.
TEST(Write, RowsWiderThanAWriteBlockReadBack) {
    for (std::uint32_t maxval : {255u, 65535u}) {
        Image image = randomImage(30001, 2, maxval, 99);
        Image back;
        std::string bytes = encodeImage(image, 0);
        ASSERT_FALSE(decodeImage(bytes, back));
        EXPECT_EQ(back.pixels, image.pixels) << "maxval " << maxval;
    }
}

TEST(Write, PlainLinesStayWithinSeventyCharacters) {
    Image image = randomImage(300, 3, 65535, 5);
    std::string text = encodeImage(image, 1);
    EXPECT_EQ(text.substr(0, 3), "P3\n");
    std::istringstream lines(text);
    std::getline(lines, text);  // the magic
    std::getline(lines, text);  // width and height
    std::getline(lines, text);  // maxval
    int shortLines = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 70u) << line;
        EXPECT_NE(line.front(), ' ');
        EXPECT_NE(line.back(), ' ');
        // A line breaks only when the next sample would pass 70 characters.
        if (line.size() < 65) ++shortLines;
    }
    EXPECT_LE(shortLines, 3);  // the last line of each row
}

TEST(Write, AFullDeviceIsReported) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    kavrel::Error error = kavrel::writeHeader(full, 1, 1, 255, 0);
    EXPECT_EQ(kavrel::errorMessage(error),
              "error writing standard output: No space left on device");
    Pixel row[1] = {{1, 2, 3}};
    EXPECT_EQ(kavrel::writeRow(full, row, 1, 255, 0).code, kavrel::ErrorCode::writeFailed);
    std::fclose(full);
}

}  // namespace
