// Copies standard input to standard output in small reads with pauses, like a
// slow consumer at the end of a pipeline.

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
    char chunk[4096];
    std::size_t total = 0;
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
        if (std::fwrite(chunk, 1, got, stdout) != got) return 1;
        total += got;
        if (total % (1 << 22) < sizeof chunk) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
