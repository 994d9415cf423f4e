// Runs the real binary: arguments, standard input, output bytes, standard
// error and exit status together.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "kavrel/color_parse.h"
#include "kavrel/ppm_read.h"
#include "match_rule.h"
#include "reference_recolor.h"
#include "test_support.h"

namespace {

// One row of pure red, green and blue. The length 9 is given because the raster holds zero bytes,
// at which a bare literal would end.
const std::string threeColors =
    std::string("P6\n3 1\n255\n") + std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff", 9);

// Builds the pixmap byte for byte as the program writes it, so outputs can be compared whole. The
// raster is taken as it is: above maxval 255 the caller supplies two bytes a sample, high byte
// first.
std::string p6(std::int32_t width, std::int32_t height, std::uint32_t maxval,
               const std::string& raster) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
           std::to_string(maxval) + "\n" + raster;
}

// Colours come in pairs, so a third argument names the input; with two, or with "-" as the third,
// the image comes from standard input. All three ways must give the same bytes.
TEST(Program, ReplacesFromStandardInputAndFromAFile) {
    std::string expected = p6(3, 1, 255, std::string("\x00\x00\xff\x00\xff\x00\x00\x00\xff", 9));
    RunResult piped = runRecolor({"red", "blue"}, threeColors);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, expected);

    std::string path = temporaryPath("in.ppm");
    writeFile(path, threeColors);
    RunResult named = runRecolor({"red", "blue", path});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, expected);
    EXPECT_EQ(runRecolor({"red", "blue", "-"}, threeColors).out, expected);
}

// The forms of options are mixed on purpose: a value after "=", a value as the next argument, a
// shortened name, and an option after the colours. At maxval 15 closeness 50 is half the cube's
// diagonal, about 13. (10,4,0) is the root of 25 + 16, about 6.4, from red and turns blue;
// (0,15,0) is about 21.2 away and takes the remainder, white.
TEST(Program, RemainderClosenessAndPlainInput) {
    RunResult run = runRecolor({"-closeness=50", "#f00", "rgb:0/0/ff", "-rem", "white"},
                               "P3 3 1 15  15 0 0  10 4 0  0 15 0");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, p6(3, 1, 15, std::string("\x00\x00\x0f\x00\x00\x0f\x0f\x0f\x0f", 9)));
}

// The option reaches the rule; -soft 0 is matching without it, byte for byte.
TEST(Program, SoftMatchingAndItsDefault) {
    const std::string image = "P3 3 1 255  255 0 0  230 20 20  0 255 0";
    // Closeness 5 is a distance of about 22.1 at maxval 255, and soft 20 adds a band of about 88.3
    // beyond it. (230,20,20) is about 37.7 from red, so (37.7 - 22.1) / 88.3 = 0.18 into the band,
    // which leaves a weight of 0.82. Red becomes 230 - 0.82 * 255, about 20, and blue 20 + 0.82 *
    // 255, about 230. Green lies beyond the band and stays.
    RunResult soft = runRecolor({"-closeness", "5", "-soft", "20", "red", "blue"}, image);
    EXPECT_EQ(soft.status, 0) << soft.err;
    // (230,20,20) is 0.82 of the way: moved to (-25,20,275), blended, then kept in the cube.
    EXPECT_EQ(soft.out, p6(3, 1, 255, std::string("\x00\x00\xff\x14\x14\xe6\x00\xff\x00", 9)));
    // The widest width allowed reaches every colour with a weight of all
    // but 1: each pixel moves by the pair's change (once, such a width made
    // the weight not a number).
    RunResult widest = runRecolor({"-soft", "1000000000000000", "red", "blue"}, image);
    EXPECT_EQ(widest.status, 0) << widest.err;
    // The pair's change is (-255,0,255): (230,20,20) becomes (-25,20,275), held to (0,20,255), and
    // green gains a full blue.
    EXPECT_EQ(widest.out, p6(3, 1, 255, std::string("\x00\x00\xff\x00\x14\xff\x00\xff\xff", 9)));
    // Tried with an exact match and with a tolerance, since a width of 0 must leave either as it
    // is.
    for (const char* closeness : {"0", "5"}) {
        RunResult hard = runRecolor({"-closeness", closeness, "red", "blue"}, image);
        RunResult zero = runRecolor({"-closeness", closeness, "-soft", "0", "red", "blue"}, image);
        EXPECT_EQ(zero.status, 0) << zero.err;
        EXPECT_EQ(zero.out, hard.out) << closeness;
    }
}

// Bitmaps come out as pixmaps of maxval 255, which every consumer reads as
// the picture it is, in the colours named, not the cube's nearest corners.
TEST(Program, BitmapsComeOutAtMaxval255InTheColoursNamed) {
    // Navy is (0,0,128) and orange (255,165,0); at maxval 1 neither could be written, as each
    // sample could only be 0 or 1.
    const std::string navyOnOrange =
        p6(3, 1, 255, std::string("\x00\x00\x80\xff\xa5\x00\x00\x00\x80", 9));
    const std::vector<std::string> args = {"black", "navy", "white", "orange"};
    // The same picture in plain and raw form: 0xa0 is 10100000, whose first three bits are 1, 0,
    // 1, for black, white, black.
    for (const std::string& bitmap :
         {std::string("P1 3 1 1 0 1"), std::string("P4 3 1\n\xa0", 8)}) {
        RunResult run = runRecolor(args, bitmap);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, navyOnOrange) << bitmap;
    }
    // Black and white with alpha: a PAM of maxval 255, its alpha 0 or 255.
    RunResult pam = runRecolor(
        args, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n" +
                  std::string("\x00\x01\x01\x00", 4));
    // The raster is pairs of grey and alpha: (0,1) is opaque black and becomes navy with alpha
    // 255, (1,0) is transparent white and becomes orange with alpha 0. Alpha is scaled from maxval
    // 1 to 255 along with the colours.
    EXPECT_EQ(pam.status, 0) << pam.err;
    EXPECT_EQ(pam.out, "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                           std::string("\x00\x00\x80\xff\xff\xa5\x00\x00", 8));
}

// With no colours given the image is only converted: each grey sample comes out three times, both
// of its bytes kept, at the maxval it had.
TEST(Program, OutputKeepsWidthHeightAndMaxval) {
    RunResult run = runRecolor({}, "P5 2 1 65535\n\x01\x02\xff\xfe");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, p6(2, 1, 65535, "\x01\x02\x01\x02\x01\x02\xff\xfe\xff\xfe\xff\xfe"));
    run = runRecolor({"red", "blue"}, "P6 4 0 255\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "P6\n4 0\n255\n");
    // Images without pixels end at once with the header alone, however
    // large the other side: no row is held for them.
    for (const char* header : {"P6\n0 2147483647\n255\n", "P6\n2147483647 0\n255\n"}) {
        run = runRecolor({"red", "blue"}, header);
        EXPECT_EQ(run.status, 0) << run.err;
        // A run killed by a signal has no exit status of its own, so this separates a crash from a
        // refusal.
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.out, header);
    }
}

TEST(Program, HelpAndVersionGoToStandardOutput) {
    // The lone "red" would otherwise name an input file; a request for help is answered before the
    // arguments are put to use.
    RunResult help = runRecolor({"red", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this.
    EXPECT_EQ(help.out.rfind("usage: recolor ", 0), 0u);
    EXPECT_NE(help.out.find("-closeness"), std::string::npos);
    EXPECT_NE(help.out.find("rgbi:"), std::string::npos);
    RunResult version = runRecolor({"-version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("recolor ", 0), 0u);
    EXPECT_NE(version.out.find("change all pixels of one color to another in a portable pixmap"),
              std::string::npos);

    // The same rules as every option: prefixes, one or two dashes, never an
    // option's value, never after "--"; and they still print to a terminal.
    struct Case {
        std::vector<std::string> args;
        const char* outStart;  // null: the image goes through
    };
    // After -remainder the "--" is that option's value, so it does not end the options and --help
    // still counts. In "-remainder=-version" the text is a value and prints nothing; the second
    // -remainder replaces it before it is read as a color, so the run succeeds. Help is also given
    // after the unknown -q.
    const Case cases[] = {
        {{"-h"}, "usage: recolor "},
        {{"-he", "red"}, "usage: recolor "},
        {{"--vers"}, "recolor "},
        {{"-v"}, "recolor "},
        {{"-remainder", "--", "--help"}, "usage: recolor "},
        {{"-q", "-help"}, "usage: recolor "},
        {{"-remainder=-version", "-remainder", "white", "red", "blue"}, nullptr},
    };
    for (const Case& c : cases) {
        RunResult run = runRecolor(c.args, threeColors);
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        if (c.outStart != nullptr) {
            EXPECT_EQ(run.out.rfind(c.outStart, 0), 0u) << c.args[0] << ": " << run.out;
            // Run again with a terminal as standard output, which is refused for images but must
            // accept this text.
            EXPECT_EQ(runRecolor(c.args, {}, true).status, 0) << c.args[0];
        } else {
            EXPECT_EQ(run.out.rfind("P6\n3 1\n255\n", 0), 0u) << c.args[0];
        }
    }
}

TEST(Program, MistakesEndWithOneMessageAndNoOutput) {
    // Taken from the parser's own wording, so the expected messages change along with the list of
    // forms.
    const std::string forms = " (" + kavrel::colorFormsInWords() + ")";
    // After a mistake in the command line, never after one of the input.
    const std::string tryHelp = "\nTry 'recolor -help' for more.";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first mistake met is the one told, so a case with two shows their order: "bleu" comes
    // before "#12", and "bad1" as the remainder before both. Quoted values are cut to 30
    // characters on each side of the dots, a sign and "0." included. 309 nines lie beyond the
    // largest double, about 1.8e308, and must be told as too large. 0. with 323 zeros and a 1 is
    // 1e-324, less than half the smallest double above 0, so it would round to 0 and is refused as
    // too small. Failures to open a file carry no pointer to -help.
    const Case cases[] = {
        {{"bleu", "red"}, "unrecognized color 'bleu'; did you mean 'blue'?" + tryHelp},
        // The remainder is converted first, then each pair, old before new.
        {{"bleu", "#12"}, "unrecognized color 'bleu'; did you mean 'blue'?" + tryHelp},
        {{"-remainder", "bad1", "bleu", "red"}, "unrecognized color 'bad1'" + forms + tryHelp},
        {{"red", "#12"},
         "unrecognized color '#12' ('#' takes 3, 6, 9 or 12 hex digits, not 2)" + tryHelp},
        {{"ff0000", "blue"}, "unrecognized color 'ff0000'; did you mean '#ff0000'?" + tryHelp},
        {{"red", "0,0,255"}, "unrecognized color '0,0,255'" + forms + tryHelp},
        {{"-remainder", ""}, "unrecognized color ''" + tryHelp},
        // No colour is a new colour or a remainder, never an old colour.
        {{"red", "none", "Transparent", "blue"},
         "'Transparent' names no color, so no pixel can match it; none may stand only as a "
         "NEWCOLOR or the remainder" +
             tryHelp},
        {{"-closeness", "x"},
         "option '-closeness': 'x' is not a number such as 10 or 2.5" + tryHelp},
        {{"-closeness", "10%", "red", "blue"},
         "option '-closeness': '10%' is not a number such as 10 or 2.5; write "
         "'-closeness 10', without '%'" +
             tryHelp},
        {{"-closeness", "7.5%", "red", "blue"},
         "option '-closeness': '7.5%' is not a number such as 10 or 2.5; write "
         "'-closeness 7.5', without '%'" +
             tryHelp},
        {{"-closeness", "1e3"},
         "option '-closeness': '1e3' is not a number such as 10 or 2.5" + tryHelp},
        {{"-closeness", "-help"},
         "option '-closeness': '-help' is not a number such as 10 or 2.5" + tryHelp},
        {{"-soft", "-2.5", "red", "blue"},
         "option '-soft': '-2.5' is negative; a width is 0 or more" + tryHelp},
        // One sign at most, however many are given (a run of them once
        // took a stack frame each).
        {{"-closeness", "+-5"},
         "option '-closeness': '+-5' is not a number such as 10 or 2.5" + tryHelp},
        {{"-soft", "--5"}, "option '-soft': '--5' is not a number such as 10 or 2.5" + tryHelp},
        {{"-soft", std::string(100000, '-') + "5"},
         "option '-soft': '" + std::string(30, '-') + "..." + std::string(29, '-') +
             "5' is not a number such as 10 or 2.5" + tryHelp},
        // Numbers beyond a double's range, either way, are numbers still.
        {{"-closeness", std::string(309, '9')},
         "option '-closeness': '" + std::string(30, '9') + "..." + std::string(30, '9') +
             "' is too large; the largest allowed is 1000000000000000" + tryHelp},
        {{"-soft", "1000000000000000.5"},
         "option '-soft': '1000000000000000.5' is too large; the largest allowed is "
         "1000000000000000" +
             tryHelp},
        {{"-soft", "0." + std::string(323, '0') + "1"},
         "option '-soft': '0." + std::string(28, '0') + "..." + std::string(29, '0') +
             "1' is too small to tell from 0; write 0" + tryHelp},
        {{"-closeness", "-0." + std::string(400, '0') + "1"},
         "option '-closeness': '-0." + std::string(27, '0') + "..." + std::string(29, '0') +
             "1' is too small to tell from 0; write 0" + tryHelp},
        // Names of several words typed unquoted, and options from other tools.
        {{"dark", "slate", "gray", "white"},
         "unrecognized color 'dark' (quote a name of several words: 'dark slate gray')" + tryHelp},
        {{"red", "light", "goldenrod", "yellow"},
         "unrecognized color 'light' (quote a name of several words: 'light goldenrod yellow')" +
             tryHelp},
        {{"-fuzz", "10%", "red", "blue"},
         "unknown option '-fuzz'; did you mean '-closeness'?" + tryHelp},
        {{"--fill", "blue"},
         "unknown option '--fill'; colors are given as pairs of arguments, OLDCOLOR NEWCOLOR, as "
         "in 'recolor red blue'" +
             tryHelp},
        {{"-opaque", "red"},
         "unknown option '-opaque'; colors are given as pairs of arguments, OLDCOLOR NEWCOLOR, "
         "as in 'recolor red blue'" +
             tryHelp},
        {{"-replace", "red"},
         "unknown option '-replace'; colors are given as pairs of arguments, OLDCOLOR NEWCOLOR, "
         "as in 'recolor red blue'" +
             tryHelp},
        {{"-remainder", "-version", "red", "blue"},
         "unrecognized color '-version'" + forms + tryHelp},
        {{"-q"}, "unknown option '-q'" + tryHelp},
        {{"-closness", "10"}, "unknown option '-closness'; did you mean '-closeness'?" + tryHelp},
        {{"--remaindr=red"}, "unknown option '--remaindr'; did you mean '--remainder'?" + tryHelp},
        {{"--help=yes"}, "option '--help' takes no value" + tryHelp},
        {{"red", "blue", "-closeness"}, "option '-closeness' needs a value" + tryHelp},
        {{"/nonexistent.ppm"}, "cannot open '/nonexistent.ppm': No such file or directory"},
        {{"--", "--help"}, "cannot open '--help': No such file or directory"},
        {{"red", "blue", "green"},
         "cannot open 'green': No such file or directory (with an odd number of "
         "arguments the last one names the input file; is a color missing?)"},
    };
    for (const Case& c : cases) {
        // A good image is supplied to each case, so a failure comes from the arguments and not
        // from the input.
        RunResult run = runRecolor(c.args, threeColors);
        EXPECT_EQ(run.status, 1) << c.err;
        // Compared whole, so that a second message or a missing line end would also show.
        EXPECT_EQ(run.err, "recolor: " + c.err + "\n");
        // Nothing may have been written, not even a header, since a reader of the pipe would take
        // it for the start of an image.
        EXPECT_EQ(run.out, "") << c.err;
    }
}

// A file's name among the colour texts is told before the input is opened,
// so that the mistake in the count of arguments comes first.
TEST(Program, AFileNameTakenAsAColorIsExplained) {
    // The file must exist: the explanation is given for names found on disk, and "nosuchfile.ppm"
    // below gets the usual message about colors.
    std::string flag = temporaryPath("flag.ppm");
    writeFile(flag, threeColors);
    // Both texts begin with the quote that closes the file's name, as each case puts the path in
    // front.
    const std::string even =
        "' is a file, not a color (with an even number of arguments each one is a color and the "
        "image is read from standard input; is an argument missing or one too many?)\nTry "
        "'recolor -help' for more.\n";
    const std::string odd =
        "' is a file, not a color (with an odd number of arguments only the last one names the "
        "input file)\nTry 'recolor -help' for more.\n";
    struct Case {
        std::vector<std::string> args;
        std::string stdinData;
        std::string err;
    };
    // Options and their values are not counted: "-remainder red blue FILE" leaves two arguments,
    // an even number. In "red FILE blue" there are three, so blue would name the input and the
    // file stands where a color belongs. The first case has empty standard input, and its message
    // must not be the one about that.
    const Case cases[] = {
        {{"red", flag}, "", "recolor: '" + flag + even},
        {{"-remainder", "red", "blue", flag}, threeColors, "recolor: '" + flag + even},
        {{"red", "blue", flag, "extra"}, threeColors, "recolor: '" + flag + even},
        {{"red", flag, "blue"}, threeColors, "recolor: '" + flag + odd},
        // Told before the input, which here is no file either.
        {{"red", flag, "/nonexistent.ppm"}, threeColors, "recolor: '" + flag + odd},
        // No hint where the last argument is no file.
        {{"red", "nosuchfile.ppm"},
         "",
         "recolor: unrecognized color 'nosuchfile.ppm' (" + kavrel::colorFormsInWords() +
             ")\nTry 'recolor -help' for more.\n"},
    };
    for (const Case& c : cases) {
        RunResult run = runRecolor(c.args, c.stdinData);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// The last argument makes standard output a terminal, where raw samples would be printed as text.
TEST(Program, RefusesATerminalBeforeReadingAnything) {
    // Standard input is empty, so reading would fail with another message.
    RunResult run = runRecolor({"red", "blue"}, {}, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "recolor: standard output is a terminal; redirect the image to a file or a pipe\n");
}

// Nobody types an image at a terminal: an image awaited from one is refused
// at once, and the program typed alone says how it is used.
TEST(Program, NeverWaitsForAnImageFromATerminal) {
    // A real file, so that the cases which name an input can succeed and those with one too many
    // can be explained.
    const std::string board = temporaryPath("board.ppm");
    writeFile(board, threeColors);
    const std::string refusal =
        "recolor: standard input is a terminal; name an image file or send one through a pipe";
    // The whole text expected on standard error when the program is typed with no arguments at a
    // terminal; asking with -help succeeds instead, with status 0.
    const std::string usage =
        "usage: recolor [-closeness PERCENT] [-soft PERCENT] [-remainder COLOR] [-allimages] "
        "[-verbose] "
        "[OLDCOLOR "
        "NEWCOLOR]... [IMAGE]\nTry 'recolor -help' for more.\n";
    // Which of the two standard streams is a terminal, and what the run must then answer.
    struct Case {
        std::vector<std::string> args;
        bool inputTerminal, outputTerminal;
        int status;
        std::string err;
    };
    // The order of checks shows in the pairs: a wrong color or a misplaced file is told even where
    // a terminal would be refused too. With no arguments a terminal on either side brings the
    // usage line. A named image makes a terminal on standard input harmless, since nothing is read
    // from it.
    const Case cases[] = {
        {{"red", "blue"}, true, false, 1, refusal + "\n"},
        // A mistake in the command line is told before the terminal.
        {{"red", "blue", "white", board},
         true,
         false,
         1,
         "recolor: '" + board +
             "' is a file, not a color (with an even number of arguments each one is a color "
             "and the image is read from standard input; is an argument missing or one too "
             "many?)\nTry 'recolor -help' for more.\n"},
        {{"bleu", "red"},
         true,
         false,
         1,
         "recolor: unrecognized color 'bleu'; did you mean 'blue'?\nTry 'recolor -help' for "
         "more.\n"},
        {{"bleu", "red"},
         false,
         true,
         1,
         "recolor: unrecognized color 'bleu'; did you mean 'blue'?\nTry 'recolor -help' for "
         "more.\n"},
        {{}, true, false, 1, usage},
        {{}, false, true, 1, usage},
        {{}, true, true, 1, usage},
        {{"red", "blue", board}, true, false, 0, ""},
        {{"-help"}, true, false, 0, ""},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.inputFromTerminal = c.inputTerminal;
        options.outputToTerminal = c.outputTerminal;
        // Standard input is empty where it is no terminal, so a run that went on to read would
        // fail with a different message.
        RunResult run = runRecolor(c.args, "", options);
        EXPECT_EQ(run.status, c.status) << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

// Writing starts before the whole input has been read, so output into the same file would destroy
// rows not yet read; the program must notice that both are one file.
TEST(Program, RefusesToWriteOverItsInput) {
    std::string path = temporaryPath("a.ppm");
    writeFile(path, threeColors);
    // Neither form empties the file: ">>" appends, and "1<>" opens for reading and writing without
    // truncating. The refusal therefore has to come from the program, with the image still whole.
    for (const char* redirect : {" >> ", " 1<> "}) {
        std::string command = std::string(RECOLOR_BINARY) + " red blue " + path + redirect + path +
                              " 2> " + path + ".err";
        // system returns a wait status, from which WEXITSTATUS takes the exit code. Standard error
        // goes to a file of its own so the message can be read back.
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1) << redirect;
        EXPECT_EQ(readFile(path + ".err"), "recolor: '" + path +
                                               "' is also standard output; write to another "
                                               "file, then rename it\n");
        // The refusal comes before the first byte of output, so the file is unchanged.
        EXPECT_EQ(readFile(path), threeColors) << redirect;
    }
    // "> a.ppm" empties the file before the program starts: say so.
    std::string emptied =
        std::string(RECOLOR_BINARY) + " red blue " + path + " > " + path + " 2> " + path + ".err";
    EXPECT_EQ(WEXITSTATUS(std::system(emptied.c_str())), 1);
    EXPECT_EQ(readFile(path + ".err"),
              "recolor: '" + path +
                  "' is also standard output, and the redirection emptied it before the program "
                  "started: the image it held is gone; next time write to another file, then "
                  "rename it\n");
    // Devices may be both.
    std::string command =
        std::string(RECOLOR_BINARY) + " red blue /dev/null > /dev/null 2> " + path + ".err";
    // The check for one shared file lets a device through, so the run gets as far as reading and
    // fails only because there is nothing to read.
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    EXPECT_EQ(readFile(path + ".err"), "recolor: '/dev/null' is empty\n");
}

// A known signature gets the format's name and a command to convert it; other bytes get the
// general message. The start of the data is enough, as none of these cases is a whole image.
TEST(Program, OtherImageFormatsAreNamed) {
    struct Case {
        std::string bytes;
        const char* format;  // null: no known format
    };
    // Cases with zero bytes that matter give their length, since a bare literal ends at the first
    // one; the GIF cases need only their first six letters. The last three come close without
    // matching: text that starts with BM, a RIFF file that holds WAVE and not WEBP, and GIF
    // without its version.
    const Case cases[] = {
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "PNG"},
        {std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), "JPEG"},
        {"GIF87a\x01\0\x01\0", "GIF"},
        {"GIF89a\x01\0\x01\0", "GIF"},
        {std::string("II*\0\x08\0\0\0", 8), "TIFF"},
        {std::string("MM\0*\0\0\0\x08", 8), "TIFF"},
        {std::string("BM\x3a\0\0\0\0\0\0\0\x36\0", 12), "BMP"},
        {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "WebP"},
        {std::string("qoif\0\0\0\x01", 8), "QOI"},
        {"BMP is not only a format", nullptr},
        {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), nullptr},
        {"GIF", nullptr},
    };
    for (const Case& c : cases) {
        RunResult run = runRecolor({"red", "blue"}, c.bytes);
        EXPECT_EQ(run.status, 1);
        // For standard input the command reads from "-", as there is no file name to put in it.
        EXPECT_EQ(run.err, c.format != nullptr
                               ? std::string("recolor: standard input is a ") + c.format +
                                     " image, not a " + kavrel::inputFormNames() +
                                     " image; convert it first: convert - ppm:- | recolor ... "
                                     "(pam:- in place of ppm:- keeps transparency)\n"
                               : "recolor: " + notAnInputForm("standard input") + "\n")
            << c.bytes;
    }
    // The conversion names the file, quoted for the shell where it must be.
    for (const std::string name : {"flag.png", "my flag.png"}) {
        std::string png = temporaryPath(name);
        writeFile(png, cases[0].bytes);
        // Only the word inside the suggested command depends on the name: a space would split it
        // in two when pasted into a shell. The name at the start of the message is quoted in both
        // cases.
        const std::string word = name == "flag.png" ? png : "'" + png + "'";
        EXPECT_EQ(runRecolor({"red", "blue", png}).err,
                  "recolor: '" + png + "' is a PNG image, not a " + kavrel::inputFormNames() +
                      " image; convert it first: convert " + word +
                      " ppm:- | recolor ... (pam:- in place of ppm:- keeps transparency)\n");
    }
}

// Whether the cube's opposite corners match at closeness 100 depends on how
// the tolerance rounded to single precision: at maxval 15 they do.
TEST(Program, ClosenessOneHundredMatchesTheFarCornerOnlyAtSomeMaxvals) {
    // A maxval, and whether black reaches the opposite corner (maxval, maxval, maxval) there.
    struct Case {
        std::uint32_t maxval;
        bool cornersMatch;
    };
    for (const Case& c : {Case{15, true}, Case{100, false}, Case{255, false}}) {
        // As a char 255 may be negative, but the byte written is still 0xff.
        auto m = static_cast<char>(c.maxval);
        std::string image = p6(2, 1, c.maxval, std::string("\0\0\0", 3) + std::string(3, m));
        RunResult run = runRecolor({"-closeness", "100", "black", "#808080"}, image);
        ASSERT_EQ(run.status, 0) << run.err;
        // Black matches itself at any closeness, so the first output pixel is the new grey at this
        // maxval and need not be worked out here. The second is the far corner: equal to that grey
        // if it matched, unchanged if not.
        std::string grey = run.out.substr(run.out.size() - 6, 3);
        std::string far = run.out.substr(run.out.size() - 3);
        EXPECT_EQ(far, c.cornersMatch ? grey : std::string(3, m)) << "maxval " << c.maxval;
    }
}

// 514 arguments are 257 pairs, one above the limit, and 512 are exactly 256, which must work.
// Pairs that repeat an old color are accepted and count like the others.
TEST(Program, TooManyPairsAreRejectedBeforeAnyOutput) {
    std::vector<std::string> args(514, "red");
    RunResult run = runRecolor(args, threeColors);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "recolor: too many color pairs (257); at most 256\nTry 'recolor -help' for "
              "more.\n");
    EXPECT_EQ(run.out, "");
    args.resize(512);
    EXPECT_EQ(runRecolor(args, threeColors).status, 0);
}

TEST(Program, AFailedWriteIsNeverSuccess) {
    // Through a shell, so standard output can be the full device; large
    // enough that the final flush is not the only write.
    std::string path = temporaryPath("big.ppm");
    // The raster is 1000 * 100 * 3 = 300000 bytes.
    writeFile(path, p6(1000, 100, 255, std::string(300000, '\x07')));
    // An empty name stands for standard input, which the shell then redirects from the same file,
    // so both ways of reading are tried.
    for (const std::string& file : {path, std::string()}) {
        std::string command = std::string(RECOLOR_BINARY) + " red blue " + file +
                              (file.empty() ? " < " + path : "") + " > /dev/full 2> " + path +
                              ".err";
        int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readFile(path + ".err"),
                  "recolor: error writing standard output: No space left on device\n");
    }
    // Each image of a stream is flushed before the next is read, so a
    // small image's failed write is told, not a later image's fault.
    std::string stream = temporaryPath("stream.ppm");
    // The second image has "x" for its width. If the first were still waiting in a buffer when
    // that header is read, the message would be about the width and the lost output would go
    // untold.
    writeFile(stream, threeColors + "P6\n1 x\n");
    std::string streamCommand = std::string(RECOLOR_BINARY) + " -allimages red blue " + stream +
                                " > /dev/full 2> " + stream + ".err";
    EXPECT_EQ(WEXITSTATUS(std::system(streamCommand.c_str())), 1);
    EXPECT_EQ(readFile(stream + ".err"),
              "recolor: error writing standard output: No space left on device\n");
    // A small image is written only by the flush at exit.
    std::string small = temporaryPath("small.ppm");
    writeFile(small, threeColors);
    // The path is the only argument, so it names the input and the image is copied without a color
    // changed.
    std::string command =
        std::string(RECOLOR_BINARY) + " " + small + " > /dev/full 2> " + small + ".err";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    EXPECT_EQ(readFile(small + ".err"),
              "recolor: error writing standard output: No space left on device\n");
}

// Runs after one another on one seekable standard input each take one image.
TEST(Program, LeavesASeekableInputJustAfterTheImage) {
    std::string second = p6(1, 1, 255, std::string("\x00\x00\xff", 3));
    std::string both = threeColors + second;
    std::string path = temporaryPath("two.ppm");
    writeFile(path, both);
    // The braces give both runs one open file and so one shared position. The first run may read
    // ahead into its buffer and must move the position back to the byte after its image, or the
    // second would start in the middle of data or at the end. The exit status is that of the
    // second run.
    std::string command = "{ " + std::string(RECOLOR_BINARY) + " red green > " + path + ".1; " +
                          RECOLOR_BINARY + " blue white > " + path + ".2; } < " + path;
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
    // Red became green and the rest stayed, with nothing of the second image behind it.
    EXPECT_EQ(readFile(path + ".1"),
              p6(3, 1, 255, std::string("\x00\xff\x00\x00\xff\x00\x00\x00\xff", 9)));
    EXPECT_EQ(readFile(path + ".2"), p6(1, 1, 255, "\xff\xff\xff"));
}

// Each file is named for its fault and read from standard input.
// A bad row ends the run with its message, and the rows before it are
// written, also when several rows are recoloured in one call.
TEST(Program, RowsBeforeABadRowAreStillWritten) {
    // The fault is the 300 in the third of four rows. (250,0,0) is 5 away from red, within the
    // 22.1 that closeness 5 allows at maxval 255, so it must change in the second row.
    const std::string image =
        "P3 3 4 255\n255 0 0 0 0 0 1 2 3\n255 0 0 9 9 9 250 0 0\n1 1 1 300 0 0 2 2 2\n0 0 0 0 0 0 "
        "0 0 0\n";
    // The header still promises 4 rows, as it goes out before the fault is met; only the 2 * 3 * 3
    // = 18 bytes of the good rows follow it.
    const std::string twoRows =
        p6(3, 4, 255,
           std::string("\x00\x00\xff\x00\x00\x00\x01\x02\x03\x00\x00\xff\x09\x09\x09\x00\x00\xff",
                       18));
    // One pair and then six. The added old colors match no pixel of the good rows, so both runs
    // must write the same bytes while taking different numbers of pairs.
    const std::vector<std::string> runs[] = {
        {"-closeness", "5", "red", "blue"},
        {"-closeness", "5", "red", "blue", "white", "black", "navy", "green", "cyan", "yellow",
         "gray", "#111111"}};
    for (const auto& args : runs) {
        RunResult run = runRecolor(args, image);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "recolor: standard input: sample 300 in row 3 is above maxval 255\n");
        // Two arguments are the option and its value, so 14 arguments are 14 / 2 - 1 = 6 pairs.
        EXPECT_EQ(run.out, twoRows) << args.size() / 2 - 1 << " pairs";
    }
}

// Many pairs within a tolerance over two-byte samples, which go as their
// bytes: the output is the reference's at maxvals whose samples take 9, 10
// and 16 bits, with and without a remainder; a PAM of depth 3 gives the
// pixmap's; and the rows before a bad sample are still written.
TEST(Program, ManyPairsOverTwoByteSamplesMatchTheReference) {
    // The standard fixes the numbers mt19937 gives for a seed, so a failure comes back with the
    // same sequence on the next run.
    std::mt19937 random(31);
    const auto byte = [&] { return static_cast<unsigned>(random() % 256); };
    std::vector<std::string> pairs;
    // 80 names make 40 pairs, the even ones old colors and the odd ones new. Two hex digits a
    // channel let the same names be parsed at each maxval.
    for (int i = 0; i < 80; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "rgb:%02x/%02x/%02x", byte(), byte(), byte());
        pairs.push_back(name);
    }
    // These samples take 9, 10, 14, 15 and 16 bits; all are above 255 and so two bytes wide in the
    // file.
    for (std::uint32_t maxval : {300u, 1000u, 16383u, 32767u, 65535u}) {
        std::vector<Pixel> olds, news;
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            Pixel o, n;
            // Parsed at the image's own maxval, so the reference compares the same scaled numbers
            // as the program does.
            ASSERT_FALSE(kavrel::parseColor(pairs[i].c_str(), maxval, o));
            ASSERT_FALSE(kavrel::parseColor(pairs[i + 1].c_str(), maxval, n));
            olds.push_back(o);
            news.push_back(n);
        }
        // Half the pixels near an old colour, half anywhere.
        Image image{301, 9, maxval, {}};
        // Moves a sample by at most a tenth of maxval either way: at 300 the spread is 30, the
        // draw is 0 to 60, and less 30 it is -30 to 30. Signed 64-bit arithmetic lets the sum go
        // below 0 before it is clamped into range.
        const auto near = [&](std::uint32_t v) {
            const auto spread = static_cast<std::int64_t>(maxval / 10);
            const std::int64_t moved =
                v + static_cast<std::int64_t>(random() % (2 * spread + 1)) - spread;
            return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 0, maxval));
        };
        const auto any = [&] { return static_cast<std::uint32_t>(random() % (maxval + 1)); };
        for (std::int32_t k = 0; k < image.width * image.height; ++k) {
            const Pixel o = olds[random() % olds.size()];
            image.pixels.push_back(k % 2 == 0 ? Pixel{near(o.red), near(o.green), near(o.blue)}
                                              : Pixel{any(), any(), any()});
        }
        const std::string pixmap = encodeImage(image, 0);
        // Cut from the end, so the length of the header does not matter: 301 * 9 pixels of 6
        // bytes.
        const std::string raster = pixmap.substr(pixmap.size() - 301 * 9 * 6);
        Pixel gray;
        ASSERT_FALSE(kavrel::parseColor("gray", maxval, gray));
        // At closeness 26, 16-bit gaps are capped past what a signed sum of
        // three squares holds, and the cells compare their sums as unsigned.
        for (const auto& [closeness, remainder] :
             {std::pair{15, false}, std::pair{15, true}, std::pair{26, false}}) {
            // At maxval 65535 closeness 26 is a distance of about 29500. Three squares of that
            // make about 2.6e9, above the signed 32-bit limit of 2147483647 and below the unsigned
            // one; at closeness 15 the sum is about 8.7e8 and fits either.
            std::vector<std::string> args = {"-closeness", std::to_string(closeness)};
            if (remainder) args.insert(args.end(), {"-remainder", "gray"});
            args.insert(args.end(), pairs.begin(), pairs.end());
            // The same pairs in the same order as the arguments. Gray is passed in each case, but
            // the count before it is 1 only when a remainder was asked for.
            const MatchRule rule =
                makeMatchRule(static_cast<std::int32_t>(olds.size()), olds.data(), news.data(),
                              remainder ? 1 : 0, gray, colorTolerance(maxval, closeness));
            Image expected = image;
            referenceRecolor(rule, image.pixels.data(), expected.pixels.data(),
                             image.pixels.size());
            RunResult run = runRecolor(args, pixmap);
            ASSERT_EQ(run.status, 0) << run.err;
            // Compared as a truth value, so that a failure prints the maxval and closeness and not
            // thousands of raw bytes.
            EXPECT_TRUE(run.out == encodeImage(expected, 0))
                << "maxval " << maxval << ", closeness " << closeness;
            const std::string pam = "P7\nWIDTH 301\nHEIGHT 9\nDEPTH 3\nMAXVAL " +
                                    std::to_string(maxval) + "\nTUPLTYPE RGB\nENDHDR\n" + raster;
            // Only the header differs from the pixmap, and with no alpha the output must be the
            // same P6 to the byte.
            EXPECT_TRUE(runRecolor(args, pam).out == run.out) << "maxval " << maxval << ", a PAM";
        }
        // Two bytes cannot hold a sample above 65535, so there is no bad image to make at this
        // maxval.
        if (maxval == 65535) continue;
        // A sample above maxval in the sixth row.
        Image bad = image;
        // Five whole rows come before this pixel, which puts it in row 6 counted from 1.
        bad.pixels[5 * 301 + 7].green = maxval + 1;
        std::vector<std::string> args = {"-closeness", "15"};
        args.insert(args.end(), pairs.begin(), pairs.end());
        RunResult run = runRecolor(args, encodeImage(bad, 0));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "recolor: standard input: sample " + std::to_string(maxval + 1) +
                               " in row 6 is above maxval " + std::to_string(maxval) + "\n");
        const MatchRule rule = makeMatchRule(static_cast<std::int32_t>(olds.size()), olds.data(),
                                             news.data(), 0, {}, colorTolerance(maxval, 15));
        Image expected = image;
        referenceRecolor(rule, image.pixels.data(), expected.pixels.data(), image.pixels.size());
        const std::string whole = encodeImage(expected, 0);
        // Of 9 rows the last 4 are cut off, 301 * 6 bytes each, which leaves the header and the
        // five rows before the bad one.
        EXPECT_TRUE(run.out == whole.substr(0, whole.size() - 4 * 301 * 6)) << "maxval " << maxval;
    }
}

// One small file for each kind of fault, run through the whole program. A file added to the folder
// needs an entry in this table, or the count at the end fails.
TEST(Program, BadInputsEachFailWithTheirMessage) {
    struct Case {
        // The name within tests/bad. The bytes are sent through standard input, so the messages do
        // not contain it.
        const char* file;
        std::string err;
    };
    const Case cases[] = {
        {"empty.ppm", "standard input is empty"},
        {"bad_magic.ppm", notAnInputForm("standard input")},
        {"magic_not_separated.ppm", notAnInputForm("standard input")},
        {"pam_alpha_above_maxval.pam", "standard input: sample 16 in row 1 is above maxval 15"},
        {"pam_blackandwhite_maxval_255.pam",
         "standard input: TUPLTYPE BLACKANDWHITE needs MAXVAL 1, not 255"},
        {"pam_depth_disagrees_with_tupltype.pam",
         "standard input: DEPTH 3 does not fit TUPLTYPE RGB_ALPHA, which has depth 4"},
        {"pam_depth_five.pam", "standard input: DEPTH 5 in header is outside 1 to 4"},
        {"pam_depth_twice.pam", "standard input: header gives DEPTH twice"},
        {"pam_depth_zero.pam", "standard input: DEPTH 0 in header is outside 1 to 4"},
        {"pam_maxval_zero.pam", "standard input: maxval 0 in header is outside 1 to 65535"},
        {"pam_no_endhdr.pam", "standard input: header ends before ENDHDR"},
        {"pam_raster_ends_early.pam",
         "standard input is too short: its header needs at least 16 bytes of image data, 9 follow"},
        {"pam_unknown_header_line.pam", "standard input: unknown header line 'COLORS'"},
        {"pam_unknown_tupltype.pam", "standard input: unknown TUPLTYPE 'CMYK\\x1b[7m'"},
        {"pam_width_missing.pam", "standard input: header has no WIDTH line"},
        {"pam_width_not_a_number.pam", "standard input: WIDTH in header is not a number: '1x'"},
        {"header_ends_before_height.ppm", "standard input: header ends before the height"},
        {"width_not_a_number.ppm", "standard input: width in header is not a number: 'abc'"},
        {"width_negative.ppm", "standard input: width in header is not a number: '-3'"},
        {"width_too_large.ppm", "standard input: width 2147483648 in header is above 2147483647"},
        {"height_too_large.pbm", "standard input: height 4294967297 in header is above 2147483647"},
        {"maxval_zero.ppm", "standard input: maxval 0 in header is outside 1 to 65535"},
        {"maxval_too_large.pgm", "standard input: maxval 65536 in header is outside 1 to 65535"},
        {"truncated_row.ppm",
         "standard input is too short: its header needs at least 12 bytes of image data, 9 "
         "follow"},
        {"truncated_raw_bitmap.pbm",
         "standard input is too short: its header needs at least 6 bytes of image data, 5 "
         "follow"},
        {"sample_above_maxval.pgm", "standard input: sample 11 in row 1 is above maxval 10"},
        {"sample_above_maxval_16bit.ppm",
         "standard input: sample 65535 in row 1 is above maxval 1000"},
        {"plain_sample_above_maxval.ppm",
         "standard input: sample 256 in row 1 is above maxval 255"},
        {"plain_sample_not_a_number.ppm", "standard input: bad sample '12x' in row 1"},
        {"plain_truncated.pgm", "standard input: image data ends in row 2 of 2"},
        {"plain_bitmap_truncated.pbm",
         "standard input is too short: its header needs at least 9 bytes of image data, 5 "
         "follow"},
        {"plain_bitmap_bad_digit.pbm",
         "standard input: bad bitmap digit '2' in row 1 (expected 0 or 1)"},
    };
    std::size_t checked = 0;
    for (const Case& c : cases) {
        std::string bytes = readFile(std::string(RECOLOR_SOURCE_DIR) + "/tests/bad/" + c.file);
        RunResult run = runRecolor({"red", "blue"}, bytes);
        // Checked beside the status, as a crash on bad input would otherwise show only as a wrong
        // number.
        EXPECT_EQ(run.signal, 0) << c.file;
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_EQ(run.err, std::string("recolor: ") + c.err + "\n") << c.file;
        ++checked;
    }
    // Every file in the folder is in the table.
    std::size_t files = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(RECOLOR_SOURCE_DIR) + "/tests/bad")) {
        (void)entry;
        // The iterator leaves out "." and "..", so this counts the real entries of the folder.
        ++files;
    }
    EXPECT_EQ(files, checked);
}

// Images from other projects' test suites, with a manifest of which are valid.
TEST(Program, SharedCorpusPassesThroughOrFailsCleanly) {
    std::string corpus = RECOLOR_CORPUS_DIR;
    std::ifstream manifest(corpus + "/MANIFEST.tsv");
    // The corpus is kept apart from the sources; without its manifest the test is skipped, not
    // failed.
    if (!manifest) GTEST_SKIP() << "no corpus at " << corpus;
    // Splits at tabs and keeps empty fields between them. getline yields nothing after a final
    // tab, so a row whose last field is empty comes out one short and is caught by the count
    // below.
    auto split = [](const std::string& line) {
        std::vector<std::string> fields;
        std::istringstream text(line);
        for (std::string field; std::getline(text, field, '\t');) fields.push_back(field);
        return fields;
    };
    std::string line;
    std::getline(manifest, line);
    // Columns are found by the start of their names, wherever they stand.
    const std::vector<std::string> names = split(line);
    // Gives the first column whose name begins with start. A missing one is recorded as a failure
    // and answered with 0, so the index stays usable while the test goes on.
    auto columnOf = [&](const std::string& start) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i].rfind(start, 0) == 0) return i;
        }
        ADD_FAILURE() << "no column " << start << " in the manifest";
        return std::size_t{0};
    };
    const std::size_t fileColumn = columnOf("file"), formatColumn = columnOf("format"),
                      widthColumn = columnOf("width"), heightColumn = columnOf("height"),
                      maxvalColumn = columnOf("maxval"),
                      readingColumn = columnOf("reference reading");
    int valid = 0, invalid = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> columns = split(line);
        // Ends the test at a row of the wrong length, before a column index could run past its
        // fields.
        ASSERT_EQ(columns.size(), names.size()) << line;
        const std::string& file = columns[fileColumn];
        // Only the start of the reading counts, so words may follow "valid"; "invalid" does not
        // begin with it.
        bool isValid = columns[readingColumn].rfind("valid", 0) == 0;
        std::string bytes = readFile(corpus + "/" + file);
        // Without colors the program changes no pixel, so the output can be held against the input
        // itself.
        RunResult run = runRecolor({}, bytes);
        EXPECT_EQ(run.signal, 0) << file;
        if (isValid) {
            ++valid;
            EXPECT_EQ(run.status, 0) << file << ": " << run.err;
            Image in, out;
            ASSERT_FALSE(decodeImage(bytes, in)) << file;
            ASSERT_FALSE(decodeImage(run.out, out)) << file;
            EXPECT_EQ(out.width, std::stol(columns[widthColumn])) << file;
            EXPECT_EQ(out.height, std::stol(columns[heightColumn])) << file;
            // Bitmaps, and PAM black and white of MAXVAL 1, read at maxval 255.
            const std::uint32_t listed =
                columns[maxvalColumn] == "-"
                    ? kavrel::bitmapWhite
                    : static_cast<std::uint32_t>(std::stoul(columns[maxvalColumn]));
            // A listed maxval of 1 leaves two outcomes. A PAM in black and white is read at 255,
            // so 255 is expected; a greymap keeps 1, because in.maxval is then 1 too. "-" in the
            // manifest stands for an image that has no maxval, which is expected at 255.
            EXPECT_EQ(out.maxval, listed == 1 && in.maxval == kavrel::bitmapWhite
                                      ? kavrel::bitmapWhite
                                      : listed)
                << file;
            // Both sides come from the same reader, so this tests what the program did to the
            // pixels, not how the reader took the file.
            EXPECT_EQ(out.pixels, in.pixels) << file;
            // Alpha comes out as it went in, in a PAM; everything else as a raw pixmap.
            bool alpha = columns[formatColumn] == "P7" && hasAlpha(bytes);
            // The first line tells the form of the output: a PAM where the input is a PAM with
            // alpha, a raw pixmap for the rest, plain and grey inputs included.
            EXPECT_EQ(run.out.rfind(alpha ? "P7\n" : "P6\n", 0), 0u) << file;
            if (alpha) {
                // Pixels carry no alpha, so the comparison above would not notice a change in it.
                EXPECT_EQ(alphaSamples(run.out), alphaSamples(bytes)) << file;
            }
        } else {
            ++invalid;
            EXPECT_EQ(run.status, 1) << file;
            EXPECT_EQ(run.err.rfind("recolor: ", 0), 0u) << file << ": " << run.err;
            // One line end means one line of message, whatever bytes from the file are quoted in
            // it.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1)
                << file << ": " << run.err;
        }
    }
    // Guards against passing on nothing: a manifest that ended early or was misread would leave
    // the loop with few or no files checked.
    EXPECT_GT(valid, 40);
    EXPECT_GT(invalid, 40);
}

}  // namespace
