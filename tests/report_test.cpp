// -verbose as a user runs it: the report's lines for a small image, worked
// by hand; the image written and the status the same as without it; and
// the closeness it suggests for a pair that took nothing does take the
// nearest colour, where a hundredth less does not.

#include <gtest/gtest.h>

#include <random>

#include "test_support.h"

namespace {

// Red twice, a red 2% away (8.66 of 441.67), blue.
const std::string fourPixels = "P3 4 1 255 255 0 0 255 0 0 250 5 5 0 0 255\n";

TEST(Report, SaysWhatEachPairTook) {
    struct Case {
        std::vector<std::string> args;
        std::string input, report;
    };
    const std::string image = "recolor: 4 x 1 plain pixmap (P3), maxval 255: 4 pixels\n";
    const Case cases[] = {
        {{"red", "blue"},
         fourPixels,
         image + "recolor:   red -> blue: 2 pixels (50.0%)\n"
                 "recolor:   no pair: 2 pixels (50.0%), kept\n"},
        // A pair that an earlier one shadows, and one that nothing reaches.
        {{"-closeness", "2", "-remainder", "gray", "red", "blue", "#ff0000", "green", "green",
          "navy"},
         fourPixels,
         image + "recolor:   red -> blue: 3 pixels (75.0%)\n"
                 "recolor:   '#ff0000' -> green: 0 pixels; its nearest color, rgb:ff/00/00, is "
                 "within its reach and was taken by an earlier pair, red -> blue\n"
                 "recolor:   green -> navy: 0 pixels; nearest rgb:fa/05/05, reached from "
                 "-closeness 80.06\n"
                 "recolor:   no pair: 1 pixels (25.0%), painted gray\n"},
        {{"-closeness", "1", "-soft", "5", "red", "blue"},
         fourPixels,
         image + "recolor:   red -> blue: 3 pixels (75.0%), 1 partly\n"
                 "recolor:   no pair: 1 pixels (25.0%), kept\n"},
        {{"-remainder", "none", "red", "none"},
         fourPixels,
         image + "recolor:   red -> none: 2 pixels (50.0%)\n"
                 "recolor:   no pair: 2 pixels (50.0%), made transparent\n"},
        // A stream: the totals; and an image without pixels.
        {{"-allimages", "red", "blue"},
         fourPixels + fourPixels + "P6 0 0 255\n",
         "recolor: 3 images, 8 pixels\n"
         "recolor:   red -> blue: 4 pixels (50.0%)\n"
         "recolor:   no pair: 4 pixels (50.0%), kept\n"},
        // Images of two maxvals, in either order: the nearest colour is
        // the nearer as a share of the diagonal, of whichever image.
        {{"-allimages", "red", "blue"},
         "P3 1 1 255 250 0 0\nP3 1 1 15 14 0 0\n",
         "recolor: 2 images, 2 pixels\n"
         "recolor:   red -> blue: 0 pixels; nearest rgb:fa/00/00, reached from -closeness 1.14\n"
         "recolor:   no pair: 2 pixels (100.0%), kept\n"},
        {{"-allimages", "red", "blue"},
         "P3 1 1 15 14 0 0\nP3 1 1 255 250 0 0\n",
         "recolor: 2 images, 2 pixels\n"
         "recolor:   red -> blue: 0 pixels; nearest rgb:fa/00/00, reached from -closeness 1.14\n"
         "recolor:   no pair: 2 pixels (100.0%), kept\n"},
        {{"red", "blue"},
         "P6 0 0 255\n",
         "recolor: 0 x 0 raw pixmap (P6), maxval 255: 0 pixels\n"
         "recolor:   red -> blue: 0 pixels\n"
         "recolor:   no pair: 0 pixels, kept\n"},
        {{"white", "black"},
         "P1 2 1 0 1\n",
         "recolor: 2 x 1 plain bitmap (P1), maxval 255: 2 pixels\n"
         "recolor:   white -> black: 1 pixels (50.0%)\n"
         "recolor:   no pair: 1 pixels (50.0%), kept\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-verbose");
        RunResult verbose = runRecolor(args, c.input);
        RunResult quiet = runRecolor(c.args, c.input);
        EXPECT_EQ(verbose.status, 0) << verbose.err;
        EXPECT_EQ(verbose.err, c.report);
        EXPECT_TRUE(verbose.out == quiet.out) << c.report;
    }
}

// Random images of each form and maxval class, through every kind of rule:
// the same bytes and status with the report as without it.
TEST(Report, TheImageIsWhatItIsWithoutTheReport) {
    std::mt19937 random(17);
    std::vector<std::string> inputs = {"P1\n3 2\n0 1 0\n1 1 0\n", "P2 3 1 1000 0 500 1000\n",
                                       std::string("P5 3 1 255\n\x00\x80\xff", 14)};
    for (std::uint32_t maxval : {255u, 1000u, 65535u}) {
        Image image{61, 7, maxval, {}};
        for (int i = 0; i < 61 * 7; ++i) {
            auto s = [&] { return static_cast<std::uint32_t>(random() % (maxval + 1)); };
            const std::uint32_t red = i % 3 == 0 ? maxval : s();
            image.pixels.push_back({red, i % 3 == 0 ? 0 : s(), i % 3 == 0 ? 0 : s()});
        }
        inputs.push_back(encodeImage(image, 0));
    }
    std::string rgba = "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    rgba += std::string("\xff\x00\x00\x10\x01\x02\x03\x20\xfa\x05\x05\x80", 12);
    inputs.push_back(rgba);
    const std::vector<std::vector<std::string>> rules = {
        {"red", "blue"},
        {"-closeness", "10", "red", "blue", "white", "black"},
        {"-closeness", "10", "-soft", "20", "red", "blue"},
        {"-closeness", "10", "-remainder", "gray", "red", "none"},
        {"-closeness", "3", "red", "blue", "green", "navy", "white", "black", "gray", "red", "cyan",
         "yellow", "orange", "pink"},
    };
    for (const std::vector<std::string>& rule : rules) {
        for (const std::string& input : inputs) {
            std::vector<std::string> args = rule;
            args.push_back("-verbose");
            RunResult verbose = runRecolor(args, input);
            RunResult quiet = runRecolor(rule, input);
            EXPECT_EQ(verbose.status, quiet.status);
            EXPECT_TRUE(verbose.out == quiet.out) << rule[0] << " " << input.substr(0, 2);
            EXPECT_NE(verbose.err.find("recolor:   no pair: "), std::string::npos) << verbose.err;
        }
    }
}

// The digits and points that follow marker in text, or "" where it is not.
std::string numberAfter(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t from = at + marker.size();
    return text.substr(from, text.find_first_not_of("0123456789.", from) - from);
}

std::uint64_t pixelsTaken(const std::string& report) {
    const std::string taken = numberAfter(report, "-> blue: ");
    return taken.empty() ? 0 : std::stoull(taken);
}

TEST(Report, TheClosenessItSuggestsTakesTheNearestColour) {
    std::mt19937 random(23);
    for (std::uint32_t maxval : {1u, 255u, 1000u, 65535u}) {
        for (const char* soft : {"0", "3"}) {
            for (int trial = 0; trial < 4; ++trial) {
                Image image{16, 4, maxval, {}};
                for (int i = 0; i < 64; ++i) {
                    auto s = [&] { return static_cast<std::uint32_t>(random() % (maxval + 1)); };
                    image.pixels.push_back({s(), s(), s()});
                }
                // An old colour no pixel has, most likely.
                const std::string old = "rgb:" + std::to_string(random() % 10) + "3/" +
                                        std::to_string(random() % 10) + "7/" +
                                        std::to_string(random() % 10) + "1";
                const std::string input = encodeImage(image, 0);
                RunResult run = runRecolor({"-verbose", "-soft", soft, old, "blue"}, input);
                const std::string closeness = numberAfter(run.err, "reached from -closeness ");
                if (closeness.empty()) continue;  // the colour was there after all
                RunResult reached = runRecolor(
                    {"-verbose", "-soft", soft, "-closeness", closeness, old, "blue"}, input);
                EXPECT_GT(pixelsTaken(reached.err), 0u)
                    << "maxval " << maxval << ": " << run.err << reached.err;
                const double less = std::stod(closeness) - 0.01;
                if (less < 0) continue;
                RunResult short_ = runRecolor(
                    {"-verbose", "-soft", soft, "-closeness", std::to_string(less), old, "blue"},
                    input);
                EXPECT_EQ(pixelsTaken(short_.err), 0u) << "maxval " << maxval << ": " << run.err;
            }
        }
    }
}

}  // namespace
