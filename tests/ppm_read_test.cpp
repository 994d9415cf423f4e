/*
 * Checks the PBM, PGM, PPM and PAM reader, from decoded pixels down to the exact text of each
 * error. Tables of byte strings go through decodeImage, which fills a whole Image; other tests
 * drive a stream by hand. There readHeader comes first, then one row call per row, because each
 * call goes on from where the last one left the stream, and the header it filled supplies the
 * width, maxval and format for those rows. An Error tests true when something failed, so
 * ASSERT_FALSE around a call demands success. Streams from openInput are given back with
 * closeInput.
 */
#include "kavrel/ppm_read.h"

#include <gtest/gtest.h>

#include "kavrel/input_stream.h"
#include "kavrel/row_alloc.h"
#include "test_support.h"

using kavrel::ErrorCode;

namespace {

// Zero is black at any maxval, so the greymap of maxval 1 below can use this too; white holds only
// where maxval is 255.
constexpr Pixel black{0, 0, 0};
constexpr Pixel white{255, 255, 255};  // bit 0 of a bitmap

// One input with the whole result expected of it. The pixels run row by row, width * height of
// them, and a grey sample stands in all three channels.
struct GoodCase {
    // Becomes the test's name with punctuation and spaces replaced, so two names must differ in a
    // letter, a digit or their length.
    const char* name;
    std::string bytes;
    std::int32_t width, height;
    std::uint32_t maxval;
    std::vector<Pixel> pixels;

    // GoogleTest finds this through argument-dependent lookup and prints the name where it would
    // otherwise print the parameter's raw bytes.
    friend void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }
};

// Keeps zero bytes, which a literal turned into std::string would stop at. Values from 0 to 255
// keep their bits through the cast, whether char is signed or not.
std::string bin(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// In P1 and P4 a 1 is black, but in a PAM of BLACKANDWHITE a 1 is white, so the two kinds expect
// opposite colours. A P4 row starts on a whole byte: at width 10 it takes 2 bytes, and 0x80 0x40
// gives black, eight whites, black, with the last 6 bits ignored. The one whitespace byte after a
// raw header's last number is not part of the raster, though the next may look like one: the case
// of every whitespace byte has a space, a newline and '#' as its three samples.
const GoodCase goodCases[] = {
    // Bitmaps read as black and white at maxval 255.
    {"plain bitmap",
     "P1\n3 2\n1 0 1\n0 1 0\n",
     3,
     2,
     255,
     {black, white, black, white, black, white}},
    {"plain bitmap without separators",
     "P1 3 2 101010",
     3,
     2,
     255,
     {black, white, black, white, black, white}},
    {"plain bitmap with comment in raster", "P1 2 1 1#c\n0", 2, 1, 255, {black, white}},
    {"PAM black and white",
     "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + bin({1, 0}),
     2,
     1,
     255,
     {white, black}},
    // A greymap says its maxval, which is kept, 1 as any other.
    {"plain greymap of maxval 1", "P2 2 1 1 1 0", 2, 1, 1, {{1, 1, 1}, black}},
    {"plain greymap", "P2\n2 1\n15\n0 15\n", 2, 1, 15, {{0, 0, 0}, {15, 15, 15}}},
    {"plain pixmap, 16-bit",
     "P3 2 1 65535 65535 0 1  2 3 00004",
     2,
     1,
     65535,
     {{65535, 0, 1}, {2, 3, 4}}},
    {"raw bitmap, row padded",
     "P4\n10 2\n" + bin({0x80, 0x40, 0x01, 0xff}),
     10,
     2,
     255,
     {black, white, white, white, white, white, white, white, white, black,
      white, white, white, white, white, white, white, black, black, black}},
    {"raw greymap, 8-bit",
     "P5 3 1 255\n" + bin({0, 128, 255}),
     3,
     1,
     255,
     {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}}},
    {"raw greymap, 16-bit big-endian",
     "P5 2 1 65535\n" + bin({0x01, 0x02, 0xff, 0xfe}),
     2,
     1,
     65535,
     {{0x102, 0x102, 0x102}, {0xfffe, 0xfffe, 0xfffe}}},
    {"raw pixmap, 8-bit",
     "P6\n2 1\n255\n" + bin({1, 2, 3, 250, 251, 252}),
     2,
     1,
     255,
     {{1, 2, 3}, {250, 251, 252}}},
    {"raw pixmap, 16-bit",
     "P6 1 1 256\n" + bin({0x01, 0x00, 0x00, 0xff, 0x00, 0x00}),
     1,
     1,
     256,
     {{256, 255, 0}}},
    {"raw pixmap, maxval below 255", "P6 1 1 10\n" + bin({10, 0, 9}), 1, 1, 10, {{10, 0, 9}}},
    {"comments everywhere",
     "P6#after magic\n#line\n1#w\n1 #h\r255#last\n" + bin({7, 8, 9}),
     1,
     1,
     255,
     {{7, 8, 9}}},
    {"comment after last number ends at CR",
     "P6 1 1 255#c\r" + bin({10, 13, 32}),
     1,
     1,
     255,
     {{10, 13, 32}}},
    {"every whitespace byte",
     "P6\t1\v1\f255\r" + bin({' ', '\n', '#'}),
     1,
     1,
     255,
     {{' ', '\n', '#'}}},
    {"leading zeros",
     "P2 0003 01 00255 0 007 255",
     3,
     1,
     255,
     {{0, 0, 0}, {7, 7, 7}, {255, 255, 255}}},
    {"empty image", "P6 0 0 255\n", 0, 0, 255, {}},
    {"empty image, no byte after header", "P6 0 5 255", 0, 5, 255, {}},
    {"PAM with CR LF line ends",
     "P7\r\nWIDTH 2\r\nHEIGHT 1\r\nDEPTH 3\r\nMAXVAL 255\r\nTUPLTYPE RGB\r\nENDHDR\r\n" +
         bin({1, 2, 3, 4, 5, 6}),
     2,
     1,
     255,
     {{1, 2, 3}, {4, 5, 6}}},
    {"PAM of the largest width and no rows",
     "P7\nWIDTH 2147483647\nHEIGHT 0\nDEPTH 3\nMAXVAL 255\nENDHDR\n",
     2147483647,
     0,
     255,
     {}},
    {"bytes after the first image ignored",
     "P5 1 1 255\n" + bin({42}) + "P5 junk",
     1,
     1,
     255,
     {{42, 42, 42}}},
};

// Adds nothing to the base; it ties the GoodCase parameter to the tests, so that each table entry
// runs and fails as a test of its own.
class ReadGood : public testing::TestWithParam<GoodCase> {};

// A failed decode ends the test with the reader's message. The fields after it use EXPECT, so one
// wrong field does not hide the others.
TEST_P(ReadGood, DecodesEveryPixel) {
    const GoodCase& c = GetParam();
    Image image;
    kavrel::Error error = decodeImage(c.bytes, image);
    ASSERT_FALSE(error) << kavrel::errorMessage(error);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.maxval, c.maxval);
    EXPECT_EQ(image.pixels, c.pixels);
}

INSTANTIATE_TEST_SUITE_P(Forms, ReadGood, testing::ValuesIn(goodCases),
                         [](const testing::TestParamInfo<GoodCase>& test) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names and refuses duplicates: "raw greymap, 8-bit" becomes
                             // "raw_greymap__8_bit".
                             std::string name;
                             for (char ch : std::string(test.param.name)) {
                                 // isalnum is undefined for negative values other than EOF, which
                                 // a signed char above 127 would give; hence the cast.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// One input that must fail, with its code and its whole text. Several faults share a code: a width
// of 'abc' and a height of '+1' are both headerNotNumber and differ only in the message.
struct BadCase {
    std::string bytes;
    ErrorCode code;
    std::string message;
};

// The limits are tried one step past. Width 2147483648 is one above the largest, and the height of
// twenty nines does not fit 64 bits yet is quoted digit for digit. At maxval 257 the bytes 0 0 1 1
// 255 255 are the samples 0, 257 and 65535: the second equals maxval and passes, the third fails.
// "P632" shows that the magic must be set off from the width and is not read as P6 with width 32.
// Rows count from 1: 7 bytes at 6 a row end in row 2.
const BadCase badCases[] = {
    {"", ErrorCode::emptyInput, "standard input is empty"},
    {"P9 1 1 255\n", ErrorCode::badMagic, notAnInputForm("standard input")},
    {"P632 1 255\n", ErrorCode::badMagic, notAnInputForm("standard input")},
    {"\x89PNG", ErrorCode::badMagic, notAnInputForm("standard input")},
    {"P7\nWIDTH 1\n", ErrorCode::pamHeaderEnds, "standard input: header ends before ENDHDR"},
    {"P7\nWIDTH 2 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", ErrorCode::headerNotNumber,
     "standard input: WIDTH in header is not a number: '2 1'"},
    {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nENDHDR\n", ErrorCode::pamFieldMissing,
     "standard input: header has no MAXVAL line"},
    {"P7\nWIDTH 2147483648\nHEIGHT 0\nDEPTH 3\nMAXVAL 255\nENDHDR\n", ErrorCode::headerTooLarge,
     "standard input: WIDTH 2147483648 in header is above 2147483647"},
    // Colour spaces other tools write, with or without alpha: one message.
    {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", ErrorCode::pamNotRgb,
     "standard input: TUPLTYPE CMYK is not RGB or grey, which are what is recoloured; convert the "
     "image to RGB first (ImageMagick: -colorspace sRGB before pam:-)"},
    {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nTUPLTYPE CMYK_ALPHA\nENDHDR\n",
     ErrorCode::pamNotRgb,
     "standard input: TUPLTYPE CMYK_ALPHA is not RGB or grey, which are what is recoloured; "
     "convert the image to RGB first (ImageMagick: -colorspace sRGB before pam:-)"},
    // Each line adds to the joined tuple type: endless ones must not be kept.
    {"P7\n" +
         [] {
             // Three lines join to 210 letters and four to 280, so the limit of 256 is passed on
             // the fourth, with or without a space between them.
             std::string lines;
             for (int i = 0; i < 4; ++i) lines += "TUPLTYPE " + std::string(70, 'A') + "\n";
             return lines;
         }() +
         "ENDHDR\n",
     ErrorCode::pamTupleTypeTooLong, "standard input: TUPLTYPE lines join to more than 256 bytes"},
    {"P6", ErrorCode::headerEnds, "standard input: header ends before the width"},
    {"P6 3 # no height", ErrorCode::headerEnds, "standard input: header ends before the height"},
    {"P5 3 1", ErrorCode::headerEnds, "standard input: header ends before the maxval"},
    {"P6 abc 1 255\n", ErrorCode::headerNotNumber,
     "standard input: width in header is not a number: 'abc'"},
    {"P6 -1 1 255\n", ErrorCode::headerNotNumber,
     "standard input: width in header is not a number: '-1'"},
    {"P6 1 +1 255\n", ErrorCode::headerNotNumber,
     "standard input: height in header is not a number: '+1'"},
    {"P6 1 1 25x\n", ErrorCode::headerNotNumber,
     "standard input: maxval in header is not a number: '25x'"},
    {"P6 2147483648 1 255\n", ErrorCode::headerTooLarge,
     "standard input: width 2147483648 in header is above 2147483647"},
    {"P4 1 99999999999999999999\n", ErrorCode::headerTooLarge,
     "standard input: height 99999999999999999999 in header is above 2147483647"},
    {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + bin({2}),
     ErrorCode::sampleAboveMaxval, "standard input: sample 2 in row 1 is above maxval 1"},
    {"P6 1 1 0\n", ErrorCode::maxvalOutOfRange,
     "standard input: maxval 0 in header is outside 1 to 65535"},
    {"P6 1 1 65536\n", ErrorCode::maxvalOutOfRange,
     "standard input: maxval 65536 in header is outside 1 to 65535"},
    {"P6 2 2 255\n" + bin({1, 2, 3, 4, 5, 6, 7}), ErrorCode::rasterEnds,
     "standard input: image data ends in row 2 of 2"},
    {"P5 3 1 4", ErrorCode::rasterEnds, "standard input: image data ends in row 1 of 1"},
    {"P4 9 2 " + bin({0, 0, 0}), ErrorCode::rasterEnds,
     "standard input: image data ends in row 2 of 2"},
    {"P5 2 1 10\n" + bin({10, 11}), ErrorCode::sampleAboveMaxval,
     "standard input: sample 11 in row 1 is above maxval 10"},
    {"P6 1 1 254\n" + bin({0, 255, 0}), ErrorCode::sampleAboveMaxval,
     "standard input: sample 255 in row 1 is above maxval 254"},
    {"P5 1 1 65534\n" + bin({0xff, 0xff}), ErrorCode::sampleAboveMaxval,
     "standard input: sample 65535 in row 1 is above maxval 65534"},
    {"P6 1 1 257\n" + bin({0, 0, 1, 1, 0xff, 0xff}), ErrorCode::sampleAboveMaxval,
     "standard input: sample 65535 in row 1 is above maxval 257"},
    {"P3 1 2 255 0 0 0 0 256 0", ErrorCode::sampleAboveMaxval,
     "standard input: sample 256 in row 2 is above maxval 255"},
    {"P2 2 1 255 100A 0", ErrorCode::badPlainSample, "standard input: bad sample '100A' in row 1"},
    {"P2 1 1 255 -1", ErrorCode::badPlainSample, "standard input: bad sample '-1' in row 1"},
    {"P3 1 1 255 1 2", ErrorCode::rasterEnds, "standard input: image data ends in row 1 of 1"},
    {"P1 2 1 09", ErrorCode::badBitmapDigit,
     "standard input: bad bitmap digit '9' in row 1 (expected 0 or 1)"},
    {"P1 2 2 01", ErrorCode::rasterEnds, "standard input: image data ends in row 2 of 2"},
};

// Read as from a pipe: a regular file this short fails earlier, as below.
TEST(ReadBad, EachFaultHasItsMessage) {
    // With false as the last argument the length is not held against the header, so short rasters
    // get as far as the row reader and its own messages. A mismatch does not stop the loop, and
    // the streamed bytes tell which entry it was.
    for (const BadCase& c : badCases) {
        Image image;
        kavrel::Error error = decodeImage(c.bytes, image, false);
        EXPECT_EQ(error.code, c.code) << c.bytes;
        EXPECT_EQ(kavrel::errorMessage(error), c.message) << c.bytes;
    }
}

// Where the length of the input is known, readHeader can compare the bytes left with the fewest
// the header calls for, and refuse before a row is read.
TEST(ReadBad, AFileShorterThanItsHeaderPromisesFailsAtTheHeader) {
    // The counts are text because they are pasted into the expected message, the largest being the
    // top of the unsigned 64-bit range.
    struct Case {
        std::string bytes;
        const char* needed;
        const char* left;
    };
    // Raw sizes are exact: 2 * 2 * 3 = 12 bytes, twice that from maxval 256 on, and for P4 9
    // pixels round up to 2 bytes a row. The largest bitmap takes 268435456 bytes a row times
    // 2147483647 rows, which still fits 64 bits; the largest 16-bit pixmap does not, and its count
    // stops at 18446744073709551615 instead of wrapping to a small number. Plain sizes are the
    // least possible: 6 samples of one digit and 5 separators make 11, while P1 digits need no
    // separators. What follows a plain header counts from the space after its last number, hence
    // 10 and 5.
    const Case cases[] = {
        {"P6 2 2 255\n" + bin({1, 2, 3, 4, 5, 6, 7}), "12", "7"},
        {"P6 2 2 256\n" + std::string(23, 'x'), "24", "23"},
        {"P5 3 1 4", "3", "0"},
        {"P4 9 2\n" + bin({0, 0, 0}), "4", "3"},
        {"P4 2147483647 2147483647\n", "576460752034988032", "0"},
        {"P6 2147483647 2147483647 65535\n", "18446744073709551615", "0"},
        {"P3 2 1 255 1 2 3 4 5", "11", "10"},
        {"P1 3 3 0101", "9", "5"},
    };
    for (const Case& c : cases) {
        Image image;
        kavrel::Error error = decodeImage(c.bytes, image);
        EXPECT_EQ(kavrel::errorMessage(error),
                  std::string("standard input is too short: its header needs at least ") +
                      c.needed + " bytes of image data, " + c.left + " follow")
            << c.bytes;
    }
    // The tightest plain images must still pass: six one-digit samples, and three bitmap digits
    // with nothing between them.
    Image image;
    EXPECT_FALSE(decodeImage("P3 2 1 255 1 2 3 4 5 6", image));
    EXPECT_FALSE(decodeImage("P1 3 1 010", image));
}

// A token from the input may be of any length and hold any byte, so messages show at most 30
// characters from each side of "..." and write control bytes as escapes.
TEST(ReadBad, HostileTokensAreShownShortAndPrintable) {
    Image image;
    kavrel::Error error = decodeImage("P6 " + std::string(500, 'A') + "\x01", image);
    std::string message = kavrel::errorMessage(error);
    EXPECT_EQ(message, "standard input: width in header is not a number: '" + std::string(30, 'A') +
                           "..." + std::string(30, 'A') + "'");
    // A long number keeps its significant digits, whatever zeros lead it.
    error = decodeImage("P2 1 1 255 " + std::string(200, '0') + "256 ", image);
    // The 200 zeros are dropped, so the message shows 256 and not a shortened run of zeros.
    EXPECT_EQ(kavrel::errorMessage(error),
              "standard input: sample 256 in row 1 is above maxval 255");
    // A number of 102 digits is beyond any integer type here, yet it must be reported as above
    // maxval rather than wrap round to a value that passes.
    error = decodeImage("P2 1 1 255 1" + std::string(100, '0') + "7 ", image);
    EXPECT_EQ(kavrel::errorMessage(error), "standard input: sample 1" + std::string(29, '0') +
                                               "..." + std::string(29, '0') +
                                               "7 in row 1 is above maxval 255");
    // Zeros are dropped from numbers only; a token that is no number is quoted as it stands.
    error = decodeImage("P2 1 1 255 007x ", image);
    EXPECT_EQ(kavrel::errorMessage(error), "standard input: bad sample '007x' in row 1");
    // The byte 1 appears as the four characters \x01.
    error = decodeImage("P6 1\x01 1 255\n", image);
    EXPECT_EQ(kavrel::errorMessage(error),
              "standard input: width in header is not a number: '1\\x01'");
}

// A file read through the stream's buffer splits pixels across refills; the
// result must equal the same bytes read from memory.
// From the second image of a stream on, messages say which image.
TEST(ReadBad, ALaterImageIsNamedByItsNumber) {
    // The images follow each other with nothing between them: "x" is the whole raster of the
    // first, "yy" that of the second, and the third stops after its width.
    const std::string bytes = "P5 1 1 255\nxP5 2 1 255\nyyP5 3";
    auto stream =
        kavrel::openMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    kavrel::ImageHeader header;
    // Wide enough for the rows read here, which are 1 and 2 pixels.
    Pixel row[3];
    // Each image has one row. It must be read before the next header, since readHeader looks for
    // the magic exactly where the stream stands.
    for (int image = 0; image < 2; ++image) {
        ASSERT_FALSE(kavrel::readHeader(*stream, header));
        ASSERT_FALSE(kavrel::readRow(*stream, row, header.width, header.maxval, header.format));
    }
    EXPECT_EQ(kavrel::errorMessage(kavrel::readHeader(*stream, header)),
              "standard input, image 3: header ends before the height");
}

// Rows of 1001 pixels at 6 bytes make a raster of 582582 bytes. A power of two is not divisible by
// 3, so with a buffer of such a size refills come in the middle of pixels.
TEST(ReadFile, PixelsSplitAcrossBufferRefillsReadWhole) {
    Image image{1001, 97, 65535, {}};
    for (std::size_t i = 0; i < 1001u * 97u; ++i) {
        // The product is cut to 32 bits. Red takes its bits 0 to 15, green 8 to 23 and blue 16 to
        // 31, so each fits maxval 65535 and neighbours differ, which shows a pixel that was lost
        // or shifted.
        auto v = static_cast<std::uint32_t>(i * 2654435761u);
        image.pixels.push_back({v & 0xffff, (v >> 8) & 0xffff, (v >> 16) & 0xffff});
    }
    std::string bytes = encodeImage(image, 0);
    std::string path = temporaryPath("split.ppm");
    writeFile(path, bytes);

    PmStream* stream = nullptr;
    ASSERT_FALSE(kavrel::openInput(path.c_str(), stream));
    kavrel::ImageHeader header;
    ASSERT_FALSE(kavrel::readHeader(*stream, header));
    std::vector<Pixel> row(1001);
    for (std::int32_t y = 0; y < header.height; ++y) {
        ASSERT_FALSE(
            kavrel::readRow(*stream, row.data(), header.width, header.maxval, header.format));
        // Compared as one truth value, so that a failure names the row and does not print 1001
        // pixels twice.
        ASSERT_TRUE(std::equal(row.begin(), row.end(), image.pixels.begin() + y * 1001))
            << "row " << y;
    }
    kavrel::closeInput(stream);
}

// Every row of an image read as bytes and as Pixels (with alpha): the
// bytes of the Pixels and alpha, or the same error.
// Reads both ways to the end or the first error, whose message goes to told.
void expectBytesAsPixels(PmStream& asBytes, PmStream& asPixels, const std::string& name,
                         std::string* told = nullptr) {
    kavrel::ImageHeader header;
    // Both streams hold the same image, so one header object serves for both. Each still needs its
    // own call, which also moves that stream on to its raster.
    ASSERT_FALSE(kavrel::readHeader(asBytes, header)) << name;
    ASSERT_FALSE(kavrel::readHeader(asPixels, header)) << name;
    // 0 would mean that these rows cannot be read as bytes. 3 and 6 are colours at one and two
    // bytes a sample, 4 is colour with alpha at one byte each.
    const int pixelBytes = kavrel::pixelBytesOfRows(header.format, header.maxval);
    ASSERT_NE(pixelBytes, 0) << name;
    const auto width = static_cast<std::size_t>(header.width);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(pixelBytes) * width);
    std::vector<Pixel> pixels(width);
    std::vector<std::uint16_t> alpha(width);
    for (std::int32_t y = 0; y < header.height; ++y) {
        kavrel::Error bytesError =
            kavrel::readRowBytes(asBytes, bytes.data(), header.width, header.maxval, header.format);
        kavrel::Error pixelsError = kavrel::readRowWithAlpha(
            asPixels, pixels.data(), alpha.data(), header.width, header.maxval, header.format);
        // Compared before either is acted on, so from here pixelsError answers for both readers.
        ASSERT_EQ(kavrel::errorMessage(bytesError), kavrel::errorMessage(pixelsError))
            << name << " row " << y;
        // A row that failed has no contents to compare, and reading does not go on after it.
        // Without an error told is left as the caller set it.
        if (pixelsError) {
            if (told != nullptr) *told = kavrel::errorMessage(pixelsError);
            return;
        }
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned char* at = bytes.data() + pixelBytes * x;
            // Two-byte samples have the high byte first: 3, 232 is 3 * 256 + 232 = 1000.
            const Pixel read =
                pixelBytes == 6 ? Pixel(at[0] << 8 | at[1], at[2] << 8 | at[3], at[4] << 8 | at[5])
                                : Pixel(at[0], at[1], at[2]);
            ASSERT_EQ(read, pixels[x]) << name << " row " << y << " column " << x;
            // Only rows of 4 bytes a pixel carry alpha; for the others the alpha row is not looked
            // at.
            if (pixelBytes == 4) {
                ASSERT_EQ(at[3], alpha[x]) << name << " column " << x;
            }
        }
    }
}

// Both readers are held to each other and not to a table, so where a row has two faults the test
// asks only that both report the same one. In the two-byte cases 3, 232 is 1000 and passes at
// maxval 1000, while 3, 233 is 1001 and fails.
TEST(ReadRowBytes, GivesTheBytesAndErrorsOfReadRow) {
    const std::pair<const char*, std::string> cases[] = {
        {"raw pixmap", "P6 2 2 255\n" + bin({1, 2, 3, 250, 251, 252, 0, 0, 0, 255, 255, 255})},
        {"maxval below 255", "P6 2 1 10\n" + bin({10, 0, 9, 1, 2, 3})},
        {"PAM of depth 3", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n" + bin({4, 5, 6})},
        {"PAM with alpha",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n" + bin({4, 5, 6, 7, 8, 9, 10, 11})},
        {"alpha above maxval",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 100\nENDHDR\n" + bin({4, 5, 6, 101})},
        {"sample above maxval", "P6 2 1 200\n" + bin({1, 2, 3, 4, 201, 6})},
        {"raster ends", "P6 2 2 255\n" + bin({1, 2, 3, 4, 5, 6, 7})},
        {"above maxval, then ends", "P6 2 1 100\n" + bin({1, 2, 101, 4})},
        {"above maxval in a pixel the raster ends within", "P6 2 1 100\n" + bin({1, 2, 3, 101})},
        {"empty rows", "P6 0 3 255\n"},
        {"two bytes a sample",
         "P6 2 1 65535\n" + bin({0, 1, 255, 255, 1, 0, 128, 0, 0, 255, 2, 3})},
        {"PAM of depth 3, two bytes a sample",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 1023\nENDHDR\n" + bin({3, 255, 0, 0, 1, 2})},
        {"two bytes, one above maxval",
         "P6 2 1 1000\n" + bin({3, 232, 0, 0, 0, 0, 3, 233, 0, 0, 0, 0})},
        {"two bytes, above maxval, then ends", "P6 2 1 1000\n" + bin({0, 1, 3, 233, 0})},
        {"two bytes, ends within a sample", "P6 1 1 1000\n" + bin({0, 1, 3})},
    };
    for (const auto& [name, bytes] : cases) {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        // As from a pipe: a short file fails at its header.
        auto asBytes = kavrel::openMemory(data, bytes.size(), false);
        auto asPixels = kavrel::openMemory(data, bytes.size(), false);
        expectBytesAsPixels(*asBytes, *asPixels, name);
    }
    // Rows split across the buffer's refills, from a file.
    Image image{1001, 97, 255, {}};
    for (std::size_t i = 0; i < 1001u * 97u; ++i) {
        auto v = static_cast<std::uint32_t>(i * 2654435761u);
        image.pixels.push_back({v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff});
    }
    const std::string path = temporaryPath("bytes.ppm");
    // And of two bytes a sample, some split within a sample; at a maxval
    // that a sample midway along the last row passes.
    Image wide = image;
    wide.maxval = 60000;
    // The factors stretch bytes over the two-byte range without passing 60000: 255 * 235 = 59925
    // is the largest product, so only the sample set next is too large.
    for (Pixel& p : wide.pixels) p = {p.red * 235, p.green * 233, p.blue * 231};
    // Index 97097 - 500 = 96597 lies 501 pixels into the last row, which starts at 96 * 1001 =
    // 96096, so 96 rows compare equal before the error.
    wide.pixels[wide.pixels.size() - 500].green = 60001;
    const std::pair<const Image*, std::string> files[] = {
        {&image, ""}, {&wide, "'" + path + "': sample 60001 in row 97 is above maxval 60000"}};
    for (const auto& [each, error] : files) {
        // The path is used again for the second image, after both streams on the first have been
        // closed.
        writeFile(path, encodeImage(*each, 0));
        PmStream* asBytes = nullptr;
        PmStream* asPixels = nullptr;
        ASSERT_FALSE(kavrel::openInput(path.c_str(), asBytes));
        ASSERT_FALSE(kavrel::openInput(path.c_str(), asPixels));
        std::string told;
        expectBytesAsPixels(*asBytes, *asPixels, "file of maxval " + std::to_string(each->maxval),
                            &told);
        EXPECT_EQ(told, error);
        kavrel::closeInput(asBytes);
        kavrel::closeInput(asPixels);
    }
}

// Bytes can stand for pixels only where the file already holds three colour samples a pixel. Grey,
// plain and bitmap rows give 0, as does alpha at two bytes a sample.
TEST(ReadRowBytes, OnlyRawRowsInColourAreBytes) {
    const std::pair<std::string, int> cases[] = {
        {"P6 1 1 255\n", 3},
        {"P6 1 1 256\n", 6},
        {"P6 1 1 65535\n", 6},
        {"P5 1 1 65535\n", 0},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 1023\nENDHDR\n", 6},
        {"P5 1 1 255\n", 0},
        {"P3 1 1 255\n", 0},
        {"P4 1 1\n", 0},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", 3},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n", 4},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 256\nENDHDR\n", 0},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n", 0},
    };
    for (const auto& [bytes, expected] : cases) {
        // No raster follows these headers; false keeps readHeader from refusing them as too short.
        auto stream = kavrel::openMemory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         bytes.size(), false);
        kavrel::ImageHeader header;
        ASSERT_FALSE(kavrel::readHeader(*stream, header)) << bytes;
        EXPECT_EQ(kavrel::pixelBytesOfRows(header.format, header.maxval), expected) << bytes;
    }
}

TEST(ReadFile, OpenErrorsCarryTheSystemReason) {
    PmStream* stream = nullptr;
    kavrel::Error error = kavrel::openInput("/nonexistent/x.ppm", stream);
    EXPECT_EQ(kavrel::errorMessage(error),
              "cannot open '/nonexistent/x.ppm': No such file or directory");
}

TEST(ReadFile, ADirectoryIsAReadError) {
    PmStream* stream = nullptr;
    // On Linux a directory opens for reading and only the first read fails, so the error belongs
    // to readHeader, and the stream still has to be closed.
    ASSERT_FALSE(kavrel::openInput("/", stream));
    kavrel::ImageHeader header;
    kavrel::Error error = kavrel::readHeader(*stream, header);
    EXPECT_EQ(kavrel::errorMessage(error), "error reading '/': Is a directory");
    kavrel::closeInput(stream);
}

// Each form fills exactly width pixels: a sentinel after the row survives.
TEST(ReadRow, WritesNothingPastTheRow) {
    // At 9 pixels a P4 row has 7 padding bits, so unpacking whole bytes would write 16 pixels.
    const std::string images[] = {
        "P4 9 1 " + bin({0xff, 0xff}), "P1 9 1 111111111", "P5 9 1 255 " + std::string(9, '\x01'),
        "P6 9 1 65535 " + std::string(54, '\x01'), "P2 9 1 9 1 1 1 1 1 1 1 1 1"};
    const Pixel sentinel{0xdead, 0xbeef, 0xf00d};
    for (const std::string& bytes : images) {
        auto stream =
            kavrel::openMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        kavrel::ImageHeader header;
        ASSERT_FALSE(kavrel::readHeader(*stream, header)) << bytes;
        // The 8 spare pixels cover the 7 that such unpacking would write past the end.
        std::vector<Pixel> row(static_cast<std::size_t>(header.width) + 8, sentinel);
        ASSERT_FALSE(
            kavrel::readRow(*stream, row.data(), header.width, header.maxval, header.format))
            << bytes;
        for (std::size_t i = static_cast<std::size_t>(header.width); i < row.size(); ++i) {
            EXPECT_EQ(row[i], sentinel) << bytes.substr(0, 2) << " pixel " << i;
        }
    }
}

TEST(AllocateRow, SizesThatOverflowAreRejected) {
    void* row = nullptr;
    // malloc may return null for 0 bytes, which would look like a lack of memory; a row of no
    // pixels must still get a pointer that free accepts.
    EXPECT_FALSE(kavrel::allocateRow(0, sizeof(Pixel), row));
    EXPECT_NE(row, nullptr);
    std::free(row);
    // Twice SIZE_MAX / 2 + 1 wraps to 0, so an unchecked product would allocate next to nothing
    // and report success.
    kavrel::Error error = kavrel::allocateRow(2, SIZE_MAX / 2 + 1, row);
    EXPECT_EQ(error.code, ErrorCode::rowTooLarge);
}

}  // namespace
