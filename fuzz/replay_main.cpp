// Runs a fuzz target over saved inputs without the fuzzer, once at each SIMD
// level this processor has: each argument is a file or a directory of files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "kavrel/simd_level.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void replay(const std::filesystem::path& path) {
    // Named first, so that a crash shows which input it was.
    std::printf("replaying %s at %s\n", path.string().c_str(),
                kavrel::simdLevelName(kavrel::simdLevel()));
    std::fflush(stdout);
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::size_t replayAll(const std::filesystem::path& path) {
    if (!std::filesystem::is_directory(path)) {
        replay(path);
        return 1;
    }
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) {
            replay(entry.path());
            ++count;
        }
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (kavrel::SimdLevel level : kavrel::everySimdLevel) {
        if (!kavrel::forceSimdLevel(level)) continue;
        for (int i = 1; i < argc; ++i) count += replayAll(argv[i]);
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
