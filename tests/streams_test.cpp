// Streams of several images: without -allimages the first, and a warning
// where a pipe holds more; with it every image, each as it would be alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>

#include "test_support.h"

namespace {

// Makes options that differ from the defaults only in feeding standard input through a pipe, for
// the tests where a pipe and a file must behave differently or alike.
RunOptions pipeInput() {
    RunOptions options;
    options.inputFromPipe = true;
    return options;
}
const RunOptions throughAPipe = pipeInput();

// Writes each sample with its high byte first, the order of raw Netpbm samples when maxval is
// above 255: 1234 becomes the bytes 04 d2.
std::string twoByteSamples(std::initializer_list<unsigned> samples) {
    std::string bytes;
    for (unsigned s : samples) {
        bytes += static_cast<char>(s >> 8);
        bytes += static_cast<char>(s & 0xff);
    }
    return bytes;
}

// The seed comes from the size alone, so the same arguments give the same image in every run.
// Samples run from 0 to maxval inclusive, and plain is handed on to encodeImage to choose the
// form.
std::string randomPixmap(std::int32_t width, std::int32_t height, std::uint32_t maxval, int plain) {
    std::mt19937 random(static_cast<unsigned>(width * 31 + height));
    auto sample = [&] { return static_cast<std::uint32_t>(random() % (maxval + 1)); };
    Image image{width, height, maxval, {}};
    for (std::int32_t i = 0; i < width * height; ++i) {
        image.pixels.push_back({sample(), sample(), sample()});
    }
    return encodeImage(image, plain);
}

// Every form, maxvals 1, 255, 1000 and 65535, widths that grow and shrink,
// an image of no pixels, and images that follow directly or after whitespace.
const std::vector<std::string>& streamImages() {
    // Built once, on first use. The P4 string needs its length given, as it holds a zero byte: 8
    // characters of header, then two rows of 10 bits, each padded to 2 bytes.
    static const std::vector<std::string> images = {
        randomPixmap(50, 3, 255, 0),
        "P1\n3 2\n1 0 1\n0 1 0\n",
        "P2\n2 2\n1000\n0 500\n1000 250\n",
        std::string("P4\n10 2\n\xff\xc0\x00\x40", 12),
        std::string("P5\n3 1\n65535\n") + twoByteSamples({0, 65535, 1234}),
        "P6\n0 5\n255\n",
        randomPixmap(7, 2, 1000, 1),
        std::string("P6\n2 1\n65535\n") + twoByteSamples({65535, 0, 0, 1, 2, 3}),
        randomPixmap(4000, 2, 255, 0),
        randomPixmap(1, 1, 1, 0),
    };
    return images;
}

TEST(Streams, EveryImageIsRecolouredAsItWouldBeAlone) {
    const std::vector<std::string> args = {"-allimages", "-closeness", "10",  "red",
                                           "blue",       "-remainder", "gray"};
    std::string stream, expected;
    // Taken in turn by image number, so images 0, 3, 4, 7 and 8 are followed directly by the next
    // header. The plain images, 1, 2 and 6, fall on separators with whitespace, which their last
    // number may need to end.
    const std::string separators[] = {"", "\n", " \n\t", ""};
    for (std::size_t i = 0; i < streamImages().size(); ++i) {
        stream += streamImages()[i] + separators[i % std::size(separators)];
        // The expected stream is the outputs of the single runs joined with nothing between them,
        // whatever whitespace separated the inputs.
        RunResult alone = runRecolor(args, streamImages()[i]);
        ASSERT_EQ(alone.status, 0) << "image " << i << ": " << alone.err;
        expected += alone.out;
    }
    std::string path = temporaryPath("stream.pnm");
    // The newline after the last image must be taken as the end of the stream, not as the start of
    // a broken image.
    writeFile(path, stream + "\n");
    struct Run {
        const char* name;
        RunResult result;
    };
    std::vector<std::string> fileArgs = args;
    fileArgs.push_back(path);
    const Run runs[] = {
        {"standard input, a file", runRecolor(args, stream)},
        {"standard input, a pipe", runRecolor(args, stream, throughAPipe)},
        {"a named file", runRecolor(fileArgs)},
    };
    for (const Run& run : runs) {
        EXPECT_EQ(run.result.status, 0) << run.name;
        EXPECT_EQ(run.result.err, "") << run.name;
        // Compared inside EXPECT_TRUE so that a failure does not print the whole binary output.
        EXPECT_TRUE(run.result.out == expected) << run.name;
    }
}

TEST(Streams, ABadLaterImageEndsTheRunAfterTheImagesBeforeIt) {
    const std::string first = randomPixmap(3, 2, 255, 0), second = "P3\n1 1\n255\n1 2 3\n";
    struct Case {
        std::string after;
        std::string err;
    };
    // Each text follows two good images, so the fault is in image 3. In the first case a row takes
    // 4 x 3 = 12 bytes and 53 are given: four whole rows and 5 bytes, so the data ends in row 5.
    const Case cases[] = {
        {"P6\n4 240\n255\n" + std::string(4 * 3 * 4 + 5, 'x'),
         "standard input, image 3: image data ends in row 5 of 240"},
        {"P6\n4 x\n", "standard input, image 3: height in header is not a number: 'x'"},
        {"GIF89a",
         "standard input, image 3 is a GIF image, not a " + kavrel::inputFormNames() + " image"},
        {"hello", notAnInputForm("standard input, image 3")},
        {"P7\nWIDTH 1\nBOGUS 1\n", "standard input, image 3: unknown header line 'BOGUS'"},
        // Rows of bytes check their samples themselves, and name the image too.
        {std::string("P6\n1 1\n254\n\x00\xff\x00", 14),
         "standard input, image 3: sample 255 in row 1 is above maxval 254"},
    };
    // The two good images recoloured one at a time, which the failing run must still have put out.
    const std::string recoloured =
        runRecolor({"red", "blue"}, first).out + runRecolor({"red", "blue"}, second).out;
    for (const Case& c : cases) {
        RunResult run =
            runRecolor({"-allimages", "red", "blue"}, first + second + c.after, throughAPipe);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.err, "recolor: " + c.err + "\n");
        // Only the beginning is compared, which leaves room for output of the third image begun
        // before its fault was met.
        EXPECT_EQ(run.out.substr(0, recoloured.size()), recoloured) << c.err;
    }
    // A stream whose first image is bad says what a single image says.
    EXPECT_EQ(runRecolor({"-allimages", "red", "blue"}, "P6\n4 x\n").err,
              "recolor: standard input: height in header is not a number: 'x'\n");
}

TEST(Streams, WithoutTheOptionOnlyThePipeWarns) {
    const std::string first = randomPixmap(3, 2, 255, 0);
    const std::string alone = runRecolor({"red", "blue"}, first).out;
    const std::string warning =
        "recolor: standard input holds more than one image; only the first was "
        "recoloured (-allimages recolours every image)\n";
    // The second image comes once after a newline and once directly after the first one's last
    // byte; both must bring the warning.
    for (const std::string second :
         {"\nP5 1 1 255\n\x07", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\nabc"}) {
        RunResult pipeRun = runRecolor({"red", "blue"}, first + second, throughAPipe);
        EXPECT_EQ(pipeRun.status, 0);
        EXPECT_EQ(pipeRun.out, alone);
        EXPECT_EQ(pipeRun.err, warning) << second;
        // The same bytes from a file give the same image but no warning.
        RunResult file = runRecolor({"red", "blue"}, first + second);
        EXPECT_EQ(file.status, 0);
        EXPECT_EQ(file.out, alone);
        EXPECT_EQ(file.err, "");
    }
    // Bytes after the image that begin no image are left alone, as before,
    // also where they begin as a magic number would.
    for (const char* trailing : {"\nthe end\n", "\nP1ease ignore\n", "P67\n"}) {
        RunResult run = runRecolor({"red", "blue"}, first + trailing, throughAPipe);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "") << trailing;
    }
}

// A coprocess: each frame is sent only once the one before has come back
// whole, with the writer's end still open, as a program that talks to
// recolor frame by frame does.
TEST(Streams, EachImageComesBackBeforeTheNextIsSent) {
    // If the child ended early, a write to it would raise SIGPIPE and kill the test program.
    // Ignored, the signal gives way to a failed write, which the assertion below reports.
    signal(SIGPIPE, SIG_IGN);
    // This side writes to toChild[1] and reads from fromChild[0]. For the read at the end to see
    // the end of output, no write end of fromChild may stay open here.
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    pid_t child = startRecolor({"-allimages", "red", "blue"}, toChild, fromChild);
    // One deadline for all five frames together, so that a child holding back its output fails the
    // test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int frame = 0; frame < 5; ++frame) {
        // Each frame is larger than the last, and raw and plain forms alternate.
        std::string image = randomPixmap(300 + 7 * frame, 2 + frame, 255, frame % 2);
        std::string expected = runRecolor({"red", "blue"}, image).out;
        // The whole frame is written before anything is read back. Frames large enough to fill
        // both pipes could leave each side waiting for the other.
        ASSERT_EQ(write(toChild[1], image.data(), image.size()),
                  static_cast<ssize_t>(image.size()));
        std::string got;
        while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fromChild[0], POLLIN, 0};
            // A timeout or an interrupted poll only goes round again; the deadline ends the wait.
            if (poll(&ready, 1, 1000) <= 0) continue;
            char buffer[65536];
            ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            // End of output or an error; what came so far then fails the comparison below.
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        ASSERT_TRUE(got == expected)
            << "frame " << frame << ": " << got.size() << " of " << expected.size() << " bytes";
    }
    // Closing the input is what tells the child that the stream is over, so it must come before
    // the read, which would otherwise wait for ever. The read must then return 0: not one byte
    // beyond the last frame.
    close(toChild[1]);
    char rest;
    EXPECT_EQ(read(fromChild[0], &rest, 1), 0);
    close(fromChild[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
