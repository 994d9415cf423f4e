// What the program's parent hands it: descriptors left non-blocking, and a
// program name that holds anything.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "test_support.h"

namespace {

// Both pipes non-blocking, as Node's child processes leave them: the input
// arrives in pieces with pauses, and the output is read late, so that both
// sides find their pipe not ready at times. The run waits and goes on.
TEST(Descriptors, NonBlockingPipesAreWaitedFor) {
    signal(SIGPIPE, SIG_IGN);
    Image image{1000, 700, 255, {}};
    for (std::uint32_t i = 0; i < 1000u * 700u; ++i) {
        image.pixels.push_back({i % 256, i / 256 % 256, i % 3 == 0 ? 255u : 0u});
    }
    const std::string input = encodeImage(image, 0);
    const std::string expected = runRecolor({"red", "blue"}, input).out;
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    pid_t child = startRecolor({"red", "blue"}, toChild, fromChild);
    // The writer sends in pieces with pauses; the reader starts late.
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < input.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(at == 0 ? 50 : 2));
            pollfd ready{toChild[1], POLLOUT, 0};
            poll(&ready, 1, 1000);
            ssize_t n = write(toChild[1], input.data() + at,
                              std::min<std::size_t>(input.size() - at, 100000));
            if (n < 0 && errno != EAGAIN) break;  // the reader is gone
            if (n > 0) at += static_cast<std::size_t>(n);
        }
        close(toChild[1]);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string got;
    for (;;) {
        pollfd ready{fromChild[0], POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0) break;
        char buffer[65536];
        ssize_t n = read(fromChild[0], buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    writer.join();
    close(fromChild[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// A link's name, or exec -a, can put terminal escapes in argv[0]: messages
// show it as they show every other value.
TEST(Descriptors, TheProgramNameIsShownEscaped) {
    const std::pair<const char*, const char*> names[] = {
        {"/usr/bin/x\x1b[7mINV\x1b[0m", "x\\x1b[7mINV\\x1b[0m"},
        // DEL, and a byte that some terminals take as a control sequence's start.
        {"x\x9b"
         "7m\x7f",
         "x\\x9b7m\\x7f"},
    };
    for (const auto& [name, shown] : names) {
        RunOptions options;
        options.programName = name;
        RunResult run = runRecolor({"bleu", "blue"}, "", options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.substr(0, run.err.find(':')), shown);
    }
}

}  // namespace

namespace {

// The faster level is the one in use wherever the processor offers it, as
// the system reports it: outputs are equal at every level, so only this
// tells a level never chosen.
TEST(SimdLevel, TheBestLevelIsChosenWhereTheProcessorHasIt) {
#if defined(__x86_64__) && KAVREL_HAS_AVX2_PATHS
    std::string cpuinfo = readFile("/proc/cpuinfo");
    std::string flags = cpuinfo.substr(cpuinfo.find("\nflags"));
    flags = flags.substr(0, flags.find('\n', 1)) + " ";
    bool offered =
        flags.find(" avx2 ") != std::string::npos && flags.find(" bmi2 ") != std::string::npos;
    if (!offered) GTEST_SKIP() << "this processor has no AVX2";
    EXPECT_EQ(kavrel::bestSimdLevel(), kavrel::SimdLevel::avx2);
    EXPECT_EQ(kavrel::simdLevel(), kavrel::SimdLevel::avx2);
#else
    GTEST_SKIP() << "no AVX2 paths in this build";
#endif
}

}  // namespace
