/*
 * Converts between image bytes and pixels through the library's own reader and writer, and runs
 * the recolor program as a child process so that tests can check its exit, output and messages. A
 * full run writes its input to a file in a shared temporary folder, forks, points descriptors 0 to
 * 2 at files, a pipe or a pseudo-terminal, waits, then reads the results back and deletes the
 * files. The other way to start the program wires it to the caller's pipes and returns without
 * waiting. The folder is made on first use and shared by later runs.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kavrel/input_stream.h"
#include "kavrel/ppm_read.h"
#include "kavrel/ppm_write.h"

kavrel::Error decodeImage(const std::string& bytes, Image& image, bool sizeKnown) {
    auto stream = kavrel::openMemory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size(), sizeKnown);
    kavrel::ImageHeader header;
    if (kavrel::Error error = kavrel::readHeader(*stream, header)) return error;
    // The size is set before any row is read, so a failure in a later row leaves image with full
    // dimensions and default pixels after the rows already decoded.
    image = Image{header.width, header.height, header.maxval, {}};
    // Both factors are widened before multiplying: 50000 by 50000 is 2500000000, past the
    // 2147483647 that std::int32_t can hold.
    image.pixels.resize(static_cast<std::size_t>(header.width) *
                        static_cast<std::size_t>(header.height));
    for (std::int32_t row = 0; row < header.height; ++row) {
        Pixel* start = image.pixels.data() +
                       static_cast<std::size_t>(row) * static_cast<std::size_t>(header.width);
        if (kavrel::Error error =
                kavrel::readRow(*stream, start, header.width, header.maxval, header.format)) {
            return error;
        }
    }
    return {};
}

std::string encodeImage(const Image& image, int plain) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    if (kavrel::writeHeader(file, image.width, image.height, image.maxval, plain)) {
        throw std::runtime_error("header write failed");
    }
    for (std::int32_t row = 0; row < image.height; ++row) {
        const Pixel* start = image.pixels.data() +
                             static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width);
        if (kavrel::writeRow(file, start, image.width, image.maxval, plain)) {
            throw std::runtime_error("row write failed");
        }
    }
    // The stream sets buffer and size for good only when flushed or closed, so this comes before
    // they are read. The buffer then belongs to this function, which must free it.
    std::fclose(file);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

// A file that can't be opened gives an empty string, not an error. A run with its output on a
// terminal relies on this, as its output file is never created.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

bool hasAlpha(const std::string& bytes) {
    auto stream =
        kavrel::openMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    kavrel::ImageHeader header;
    return !kavrel::readHeader(*stream, header) && kavrel::formatHasAlpha(header.format);
}

std::vector<std::uint16_t> alphaSamples(const std::string& bytes) {
    auto stream =
        kavrel::openMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    kavrel::ImageHeader header;
    std::vector<std::uint16_t> all;
    // A header that fails to read and a format without alpha look the same to the caller: both
    // give an empty result.
    if (kavrel::readHeader(*stream, header) || !kavrel::formatHasAlpha(header.format)) return all;
    const auto width = static_cast<std::size_t>(header.width);
    std::vector<Pixel> row(width);
    std::vector<std::uint16_t> alpha(width);
    for (std::int32_t y = 0; y < header.height; ++y) {
        // The colours land in row only because the reader delivers them along with the alpha; they
        // are overwritten by the next row. A failure drops the alpha already gathered too.
        if (kavrel::readRowWithAlpha(*stream, row.data(), alpha.data(), header.width, header.maxval,
                                     header.format)) {
            return {};
        }
        all.insert(all.end(), alpha.begin(), alpha.end());
    }
    return all;
}

// Replaces what the file held. The stream closes on return, so a child started afterwards can read
// the data.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream file(path, std::ios::binary);
    file << data;
}

namespace {

// One folder for the whole test program, removed with everything in it.
struct TemporaryFolder {
    std::string path;
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "recolor-test-XXXXXX");
        // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
        // only after this call.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the program.
        std::filesystem::remove_all(path, ignored);
    }
};

// The pseudo-terminal's name, with its controlling side in master.
std::string openTerminal(int& master) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // The terminal side can be opened by name only once it has been granted and unlocked.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    return ptsname(master);
}

}  // namespace

std::string temporaryPath(const std::string& name) {
    static TemporaryFolder folder;
    static int serial = 0;
    // The serial keeps equal names apart: a first run gets 0-stdin, 1-stdout and 2-stderr, the
    // next 3-stdin and so on.
    return folder.path + "/" + std::to_string(serial++) + "-" + name;
}

RunResult runRecolor(const std::vector<std::string>& args, const std::string& stdinData,
                     const RunOptions& options) {
    const bool outputToTerminal = options.outputToTerminal, inputFromPipe = options.inputFromPipe;
    int master = -1;
    int pipeEnds[2] = {-1, -1};
    if (inputFromPipe && pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
    std::string terminal =
        outputToTerminal || options.inputFromTerminal ? openTerminal(master) : std::string();
    std::string inPath = temporaryPath("stdin");
    std::string outPath = temporaryPath("stdout");
    std::string errPath = temporaryPath("stderr");
    writeFile(inPath, stdinData);

    std::vector<char*> argv;
    // Only argv[0] changes with programName; the file executed stays RECOLOR_BINARY. The pointers
    // borrow from args and options, which outlive the call.
    argv.push_back(const_cast<char*>(options.programName.empty() ? RECOLOR_BINARY
                                                                 : options.programName.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        int in = inputFromPipe               ? pipeEnds[0]
                 : options.inputFromTerminal ? open(terminal.c_str(), O_RDONLY | O_NOCTTY)
                                             : open(inPath.c_str(), O_RDONLY);
        // While the child held a write end itself, its standard input would never reach end of
        // file.
        if (inputFromPipe) close(pipeEnds[1]);
        int out = outputToTerminal ? open(terminal.c_str(), O_WRONLY | O_NOCTTY)
                                   : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        alarm(60);  // a hang ends as a signal, which the tests report
        execv(RECOLOR_BINARY, argv.data());
        // Reached only if execv fails, and seen by the parent as status 127. Plain exit would run
        // static destructors in the child and delete the temporary folder the parent still uses.
        _exit(127);
    }
    if (inputFromPipe) {
        // One write: a small input arrives whole, in one read.
        close(pipeEnds[0]);
        // If the child exits before reading everything, write then returns -1 and the loop stops,
        // where the signal would kill the test program.
        signal(SIGPIPE, SIG_IGN);
        for (std::size_t at = 0; at < stdinData.size();) {
            ssize_t wrote = write(pipeEnds[1], stdinData.data() + at, stdinData.size() - at);
            if (wrote <= 0) break;
            at += static_cast<std::size_t>(wrote);
        }
        // Gives the child its end of file; waiting before this could block both processes forever.
        close(pipeEnds[1]);
    }
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    // Kept open until the child has ended, since closing this side hangs up the terminal.
    if (master >= 0) close(master);
    RunResult result;
    if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
    // A child stopped by the alarm has signal SIGALRM and keeps status -1.
    if (WIFSIGNALED(waitStatus)) result.signal = WTERMSIG(waitStatus);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

int startRecolor(const std::vector<std::string>& args, const int (&toChild)[2],
                 const int (&fromChild)[2]) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(RECOLOR_BINARY));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // The copies on 0 and 1 remain. A leftover toChild[1] would hide the end of input when the
        // caller closes its own.
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
        alarm(60);  // a hang ends as a signal, which the tests report
        execv(RECOLOR_BINARY, argv.data());
        _exit(127);
    }
    close(toChild[0]);
    // With this copy gone, the caller's reads from fromChild[0] can end once the child exits. The
    // caller still has to wait for the process.
    close(fromChild[1]);
    return child;
}

std::vector<kavrel::SimdLevel> simdLevelsHere() {
    std::vector<kavrel::SimdLevel> levels;
    for (kavrel::SimdLevel level : kavrel::everySimdLevel) {
        // Filtering keeps the order of everySimdLevel, and relies on levels comparing from lowest
        // to highest.
        if (level <= kavrel::bestSimdLevel()) levels.push_back(level);
    }
    return levels;
}
