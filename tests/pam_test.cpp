// The PAM form: every tuple type at every maxval class recoloured as the
// same pixels are from a raw pixmap, its alpha kept sample for sample.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "kavrel/color_parse.h"
#include "kavrel/input_stream.h"
#include "kavrel/ppm_read.h"
#include "kavrel/ppm_write.h"
#include "keying.h"
#include "reference_recolor.h"
#include "test_support.h"

namespace {

struct TupleCase {
    const char* type;  // null: no TUPLTYPE line, the depth decides
    int depth;
    // The file's samples are 0 and 1 but are read as 0 and 255, so the expected pixmap must be
    // scaled.
    bool blackAndWhite;
};

// An even depth means that the last sample of each tuple is alpha. Without a TUPLTYPE line, depth
// 1 is expected to be read as gray and not as black and white, so no scaling applies there.
const TupleCase tupleCases[] = {
    {"BLACKANDWHITE", 1, true},
    {"GRAYSCALE", 1, false},
    {"RGB", 3, false},
    {"BLACKANDWHITE_ALPHA", 2, true},
    {"GRAYSCALE_ALPHA", 2, false},
    {"RGB_ALPHA", 4, false},
    {nullptr, 1, false},
    {nullptr, 2, false},
    {nullptr, 3, false},
    {nullptr, 4, false},
};

// Samples above a maxval of 255 take two bytes, high byte first: 1000 becomes 0x03 0xe8. The
// sample must not exceed maxval, or its upper bits are lost in the one-byte form.
void appendSample(std::string& bytes, std::uint32_t sample, std::uint32_t maxval) {
    if (maxval > 255) bytes += static_cast<char>(sample >> 8);
    bytes += static_cast<char>(sample & 0xff);
}

// Also builds expected output that is compared byte for byte, so the order of the lines and the
// spacing must match what the program writes.
std::string pamHeader(std::int32_t width, std::int32_t height, int depth, std::uint32_t maxval,
                      const char* type) {
    // Appended piece by piece: GCC 12 warns falsely about a chain of +.
    std::string header = "P7\nWIDTH ";
    header += std::to_string(width);
    header += "\nHEIGHT ";
    header += std::to_string(height);
    header += "\nDEPTH ";
    header += std::to_string(depth);
    header += "\nMAXVAL ";
    header += std::to_string(maxval);
    header += "\n";
    if (type != nullptr) {
        header += "TUPLTYPE ";
        header += type;
        header += "\n";
    }
    // The raster begins right after this newline; another byte here would shift every sample.
    header += "ENDHDR\n";
    return header;
}

// A PAM of random samples, the pixmap of its colours, and its alpha samples.
struct RandomPam {
    std::string bytes;
    // Gray is spread over three equal channels, and the maxval is the one after scaling: 255 for
    // black and white.
    Image pixmap;
    // One scaled sample for each pixel in row order, or empty if the depth is odd.
    std::vector<std::uint32_t> alphas;
};

// Black and white samples, 0 and 1 in the file, are read as 0 and 255, as
// the pixmap holds them.
RandomPam randomPam(std::int32_t width, std::int32_t height, int depth, std::uint32_t maxval,
                    const char* type, std::mt19937& random, bool blackAndWhite = false) {
    // Black and white needs a maxval of 1, so that maxval * scale comes to 255 and the samples to
    // 0 or 255.
    const std::uint32_t scale = blackAndWhite ? kavrel::bitmapWhite : 1;
    RandomPam pam{
        pamHeader(width, height, depth, maxval, type), {width, height, maxval * scale, {}}, {}};
    const int colors = depth >= 3 ? 3 : 1;
    for (std::int32_t i = 0; i < width * height; ++i) {
        std::uint32_t s[4];
        for (int k = 0; k < depth; ++k) {
            // The + 1 lets maxval itself be drawn: at 65535 the remainder is taken by 65536.
            s[k] = static_cast<std::uint32_t>(random() % (maxval + 1));
            // The file gets the sample before it is scaled. In the other order a black and white
            // file would hold 255 under a maxval of 1.
            appendSample(pam.bytes, s[k], maxval);
            s[k] *= scale;
        }
        // At depth 2, s[1] is alpha and must stay out of the colours, so gray repeats s[0].
        pam.pixmap.pixels.push_back(colors == 3 ? Pixel{s[0], s[1], s[2]}
                                                : Pixel{s[0], s[0], s[0]});
        if (depth % 2 == 0) pam.alphas.push_back(s[depth - 1]);
    }
    return pam;
}

// What a PAM with alpha becomes: the colours its pixmap becomes, its alpha
// as it came in.
std::string expectedWithAlpha(const RandomPam& pam, const std::vector<std::string>& args) {
    Image recoloured;
    // The colours come from the program's own run on the pixmap without alpha, so this checks that
    // the two paths agree and not that the colours are right in themselves.
    RunResult fromPixmap = runRecolor(args, encodeImage(pam.pixmap, 0));
    // This text cannot equal a PAM, so a failure here makes the caller's comparison fail.
    if (fromPixmap.status != 0 || decodeImage(fromPixmap.out, recoloured)) return "(failed)";
    // Gray with alpha also comes out as RGB_ALPHA at depth 4, and black and white with alpha at
    // maxval 255.
    std::string expected =
        pamHeader(pam.pixmap.width, pam.pixmap.height, 4, pam.pixmap.maxval, "RGB_ALPHA");
    for (std::size_t i = 0; i < pam.alphas.size(); ++i) {
        const Pixel& p = recoloured.pixels[i];
        for (std::uint32_t sample : {p.red, p.green, p.blue, pam.alphas[i]}) {
            appendSample(expected, sample, pam.pixmap.maxval);
        }
    }
    return expected;
}

TEST(Pam, EveryTupleTypeIsRecolouredAsAPixmapWithItsAlphaKept) {
    const std::vector<std::string> args = {"-closeness", "30",   "red",        "blue",
                                           "white",      "navy", "-remainder", "gray"};
    const std::int32_t width = 37, height = 3;
    // The fixed seed repeats the same samples on each run. The cases draw from one generator in
    // turn, so adding or removing a case changes the samples of those after it.
    std::mt19937 random(7);
    for (const TupleCase& tuple : tupleCases) {
        // Both sample sizes are covered: up to 255 a sample is one byte, at 1000 and 65535 it is
        // two.
        for (std::uint32_t maxval : {1u, 15u, 255u, 1000u, 65535u}) {
            if (tuple.blackAndWhite && maxval != 1) continue;
            RandomPam pam = randomPam(width, height, tuple.depth, maxval, tuple.type, random,
                                      tuple.blackAndWhite);
            const std::string name = std::string(tuple.type ? tuple.type : "no TUPLTYPE") +
                                     ", depth " + std::to_string(tuple.depth) + ", maxval " +
                                     std::to_string(maxval);
            RunResult fromPam = runRecolor(args, pam.bytes);
            ASSERT_EQ(fromPam.status, 0) << name << ": " << fromPam.err;
            // With no alpha to carry, the output must be byte for byte what the pixmap gives.
            if (tuple.depth % 2 != 0) {
                EXPECT_TRUE(fromPam.out == runRecolor(args, encodeImage(pam.pixmap, 0)).out)
                    << name;
                continue;
            }
            EXPECT_TRUE(fromPam.out == expectedWithAlpha(pam, args)) << name;
        }
    }
}

// Each pixel keeps its own alpha where rows are written in pieces (a row
// wider than the writer's), read across the input buffer's refills (a file
// of two-byte samples), or joined into one call (narrow rows, many pairs).
TEST(Pam, AlphaStaysWithItsPixelWhereRowsAreSplitOrJoined) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::uint32_t maxval;
        std::vector<std::string> args;
        bool fromFile;
    };
    // A pixel here is four samples, so the file of 1000 by 40 two-byte pixels has a raster of
    // 320000 bytes. The last case has five colour pairs on rows of only four pixels.
    const Case cases[] = {
        {"a row of 20000 pixels", 20000, 1, 255, {}, false},
        {"a row of 20000 two-byte pixels", 20000, 1, 65535, {"red", "blue"}, false},
        {"two-byte rows across the reader's refills", 1000, 40, 65535, {}, true},
        {"narrow rows joined",
         4,
         3,
         255,
         {"-closeness", "10", "red", "blue", "white", "navy", "green", "gray", "cyan", "black",
          "yellow", "orange"},
         false},
    };
    std::mt19937 random(3);
    for (const Case& c : cases) {
        RandomPam pam = randomPam(c.width, c.height, 4, c.maxval, "RGB_ALPHA", random);
        std::vector<std::string> args = c.args;
        std::string input = pam.bytes;
        if (c.fromFile) {
            // The path goes last, after the options and pairs, and the standard input is emptied
            // so that the pixels can come only from the file.
            args.push_back(temporaryPath("alpha.pam"));
            writeFile(args.back(), pam.bytes);
            input.clear();
        }
        RunResult run = runRecolor(args, input);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        // Takes c.args and not args: the expected colours are made from a pixmap on standard
        // input, and a file name among the arguments would get in its way.
        EXPECT_TRUE(run.out == expectedWithAlpha(pam, c.args)) << c.name;
    }
}

// The reader and writer of pixels with alpha at every level, at widths
// around their four-pixel steps: what is read is what was written, bytes
// and samples.
TEST(PamRows, RoundTripAtEveryLevel) {
    std::mt19937 random(11);
    for (std::uint32_t maxval : {255u, 65535u}) {
        // Widths 0 to 13 leave every remainder after steps of four, from none to three, and
        // include a row with no pixels and rows shorter than one step.
        for (std::int32_t width = 0; width <= 13; ++width) {
            std::string raster;
            std::vector<Pixel> pixels;
            std::vector<std::uint16_t> alphas;
            for (std::int32_t i = 0; i < width; ++i) {
                std::uint32_t s[4];
                for (std::uint32_t& sample : s) {
                    sample = static_cast<std::uint32_t>(random() % (maxval + 1));
                    appendSample(raster, sample, maxval);
                }
                pixels.push_back({s[0], s[1], s[2]});
                alphas.push_back(static_cast<std::uint16_t>(s[3]));
            }
            const std::string header = pamHeader(width, 1, 4, maxval, "RGB_ALPHA");
            const std::string bytes = header + raster;
            for (kavrel::SimdLevel level : simdLevelsHere()) {
                // Lives to the end of the loop body, so the read and the write below both run
                // under it.
                ForcedSimdLevel forced(level);
                auto stream = kavrel::openMemory(
                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
                kavrel::ImageHeader read;
                // Must come before the row is read: it moves the stream past the header to the
                // raster and fills in the format that readRowWithAlpha needs.
                ASSERT_FALSE(kavrel::readHeader(*stream, read));
                std::vector<Pixel> row(static_cast<std::size_t>(width));
                std::vector<std::uint16_t> alpha(static_cast<std::size_t>(width));
                ASSERT_FALSE(kavrel::readRowWithAlpha(*stream, row.data(), alpha.data(), width,
                                                      maxval, read.format));
                EXPECT_EQ(row, pixels) << kavrel::simdLevelName(level) << " width " << width;
                EXPECT_EQ(alpha, alphas) << kavrel::simdLevelName(level) << " width " << width;
                char* written = nullptr;
                std::size_t size = 0;
                std::FILE* out = open_memstream(&written, &size);
                ASSERT_FALSE(kavrel::writePamHeader(out, width, 1, maxval));
                ASSERT_FALSE(
                    kavrel::writeRowWithAlpha(out, pixels.data(), alphas.data(), width, maxval));
                // With open_memstream, written and size are dependable only after a flush or
                // close, so the stream is closed before they are used. The buffer outlives the
                // stream and is freed by the caller.
                std::fclose(out);
                EXPECT_TRUE(std::string(written, size) == bytes)
                    << kavrel::simdLevelName(level) << " width " << width;
                std::free(written);
            }
        }
    }
}

// With -allimages, frames with alpha come out as frames with alpha.
TEST(Pam, AStreamOfFramesWithAlphaKeepsEachOnesAlpha) {
    // The length 8 is needed because the samples include zero bytes, at which a plain literal
    // would end. The first pixel, ff 00 00 with alpha 10, must become 00 00 ff with alpha 10; the
    // second, 01 02 03 with alpha 20, matches no pair and must come back unchanged.
    std::string frame =
        pamHeader(2, 1, 4, 255, "RGB_ALPHA") + std::string("\xff\x00\x00\x10\x01\x02\x03\x20", 8);
    std::string expected =
        pamHeader(2, 1, 4, 255, "RGB_ALPHA") + std::string("\x00\x00\xff\x10\x01\x02\x03\x20", 8);
    RunResult run = runRecolor({"-allimages", "red", "blue"}, frame + frame + frame);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == expected + expected + expected);
}

// A command that keys, as the tests give it: pairs of colour texts, none
// among them, a remainder text or none, closeness and soft.
struct KeyCommand {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string remainder;  // empty: not given
    double closeness, soft;

    std::vector<std::string> args() const {
        // The first four entries are fixed, so entry 5 is the remainder's text if there is one and
        // otherwise the first pair's new colour. The test below uses that entry to label a
        // failure.
        std::vector<std::string> all = {"-closeness", std::to_string(closeness), "-soft",
                                        std::to_string(soft)};
        if (!remainder.empty()) all.insert(all.end(), {"-remainder", remainder});
        for (const auto& [from, to] : pairs) all.insert(all.end(), {from, to});
        return all;
    }
};

// What the program must write for the image in bytes: the rule's plain loop
// over the pixels and alpha the library's reader reads from it, as a PAM
// with alpha at the maxval it reads.
std::string expectedKeyed(const std::string& bytes, const KeyCommand& command) {
    Image image;
    if (decodeImage(bytes, image)) return "(undecodable)";
    // Empty for an image without alpha, which the loop below treats as opaque.
    const std::vector<std::uint16_t> alpha = alphaSamples(bytes);
    const std::uint32_t maxval = image.maxval;
    std::vector<Pixel> oldColors, newColors;
    // Indexed by pair with no check, so a command must not have more than maxColorPairs pairs.
    bool pairNone[maxColorPairs] = {};
    for (const auto& [from, to] : command.pairs) {
        Pixel o{}, n{};
        if (kavrel::parseColor(from, maxval, o)) return "(bad colour)";
        // The size of oldColors is this pair's index only until the push_back below, so the mark
        // has to be set first.
        pairNone[oldColors.size()] = namesNoColor(to.c_str());
        if (pairNone[oldColors.size()]) {
            // "none" is no colour to parse. The old colour fills the slot, keeping both lists the
            // same length, and pairNone carries the real meaning.
            n = o;
        } else if (kavrel::parseColor(to, maxval, n)) {
            return "(bad colour)";
        }
        oldColors.push_back(o);
        newColors.push_back(n);
    }
    const bool remainderNone = namesNoColor(command.remainder.c_str());
    Pixel remainder{};
    // The remainder has three states: not given, none, or a colour. Only a colour goes into the
    // rule; none is handed to referenceKeyed separately.
    const bool paint = !command.remainder.empty() && !remainderNone;
    if (paint && kavrel::parseColor(command.remainder, maxval, remainder)) return "(bad colour)";
    MatchRule rule = makeMatchRule(static_cast<std::int32_t>(oldColors.size()), oldColors.data(),
                                   newColors.data(), paint ? 1 : 0, remainder,
                                   colorTolerance(maxval, command.closeness));
    // Works on the finished rule, so it has to follow makeMatchRule.
    softenMatchRule(rule, colorTolerance(maxval, command.soft), maxval);
    std::string expected = pamHeader(image.width, image.height, 4, maxval, "RGB_ALPHA");
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        // A pixel without alpha of its own starts fully opaque, at maxval.
        const auto a = alpha.empty() ? static_cast<std::uint16_t>(maxval) : alpha[i];
        ReferenceKeyed keyed =
            referenceKeyed(rule, pairNone, remainderNone, maxval, image.pixels[i], a);
        // Alpha is widened because the braced list needs all four of its elements to have one
        // type.
        for (std::uint32_t sample :
             {keyed.color.red, keyed.color.green, keyed.color.blue, std::uint32_t{keyed.alpha}}) {
            appendSample(expected, sample, maxval);
        }
    }
    return expected;
}

// none as a new colour or the remainder: every input form, every maxval
// class, hard and soft, comes out a PAM with alpha as the rule gives it,
// one image or a stream of them.
TEST(Pam, EveryFormIsKeyedToAPamWithAlpha) {
    std::mt19937 random(5);
    // P1 and P4 hold the same picture: the rows 010 and 110 are the top bits of 0x40 and 0xc0,
    // each row padded to a whole byte. The explicit lengths count header and raster, 7 + 2 and 11
    // + 3; the P5 raster begins with a zero byte that would otherwise end the string.
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"P1", "P1\n3 2\n0 1 0\n1 1 0\n"},
        {"P4", std::string("P4\n3 2\n\x40\xc0", 9)},
        {"P2", "P2 3 1 1000 0 500 1000\n"},
        {"P5", std::string("P5 3 1 255\n\x00\x80\xff", 14)},
    };
    for (const TupleCase& tuple : tupleCases) {
        for (std::uint32_t maxval : {1u, 255u, 1000u, 65535u}) {
            if (tuple.blackAndWhite && maxval != 1) continue;
            RandomPam pam =
                randomPam(23, 3, tuple.depth, maxval, tuple.type, random, tuple.blackAndWhite);
            const std::string name = std::string(tuple.type ? tuple.type : "no TUPLTYPE") +
                                     ", depth " + std::to_string(tuple.depth) + ", maxval " +
                                     std::to_string(maxval);
            inputs.emplace_back("PAM " + name, pam.bytes);
            // Depth 3 occurs twice in the table, with and without a type; testing the type adds
            // the P6 and P3 forms only once for each maxval.
            if (tuple.depth == 3 && tuple.type != nullptr) {
                inputs.emplace_back("P6, maxval " + std::to_string(maxval),
                                    encodeImage(pam.pixmap, 0));
                inputs.emplace_back("P3, maxval " + std::to_string(maxval),
                                    encodeImage(pam.pixmap, 1));
            }
        }
    }
    // Between them the commands put none in a pair, in the remainder and in both, beside ordinary
    // colours, and spell it in capitals and as "Transparent". The last two add softness.
    const KeyCommand commands[] = {
        {{{"black", "none"}, {"white", "navy"}}, "", 0, 0},
        {{{"red", "none"}, {"white", "navy"}, {"green", "NONE"}}, "", 30, 0},
        {{{"red", "blue"}}, "Transparent", 30, 0},
        {{{"white", "none"}, {"red", "blue"}}, "gray", 10, 25},
        {{{"red", "blue"}, {"white", "none"}}, "none", 5, 40},
    };
    for (const KeyCommand& command : commands) {
        // Collects the inputs and their expected outputs in the same order, so that one run can be
        // checked against all the single ones.
        std::string stream, expectedStream;
        for (const auto& [name, bytes] : inputs) {
            RunResult run = runRecolor(command.args(), bytes);
            ASSERT_EQ(run.status, 0) << name << ": " << run.err;
            const std::string expected = expectedKeyed(bytes, command);
            EXPECT_TRUE(run.out == expected) << name << ", " << command.args()[5];
            stream += bytes;
            expectedStream += expected;
        }
        std::vector<std::string> args = command.args();
        args.push_back("-allimages");
        // The stream changes format, size and maxval from image to image, so anything the program
        // carried over from the image before would show up here though the single runs pass.
        RunResult run = runRecolor(args, stream);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out == expectedStream) << "the stream of every form";
    }
}

}  // namespace
