#pragma once

// Which vector instructions the library's and the program's inner loops
// use. Every build runs the baseline (SSE2 on x86, NEON on ARM64); byte
// shuffles within 16-byte vectors (SSSE3 on x86; every ARM64 has them) and
// wider forms are chosen at run time when the processor has them. Every
// level gives the same bytes: tests force each level this machine has and
// compare.

namespace kavrel {

enum class SimdLevel {
    baseline,  // what every build of the program may assume
    shuffles,  // the baseline, byte shuffles of 16-byte vectors by indices, and blends by bytes
    avx2,
};

inline constexpr SimdLevel everySimdLevel[] = {SimdLevel::baseline, SimdLevel::shuffles,
                                               SimdLevel::avx2};

const char* simdLevelName(SimdLevel level);

// The best level this processor has.
SimdLevel bestSimdLevel();

// The level in use: the best this processor has, unless forced lower.
SimdLevel simdLevel();

// Makes the inner loops use level, when this processor has it; returns
// whether it has. For tests and benchmarks: the program never calls it.
bool forceSimdLevel(SimdLevel level);

}  // namespace kavrel

// Marks a function compiled for AVX2, called only when simdLevel() says so.
// A build with KAVREL_BASELINE_ONLY leaves every such path out, so that what
// processors without AVX2 run (ARM64 among them) can be tested and timed on
// any machine.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(KAVREL_BASELINE_ONLY)
#define KAVREL_HAS_AVX2_PATHS 1
#define KAVREL_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
#else
#define KAVREL_HAS_AVX2_PATHS 0
#endif

// Marks a function compiled for the byte shuffles of 16-byte vectors and
// their blends by a mask of bytes, called only when simdLevel() is at least
// shuffles: SSSE3's and SSE4.1's on x86 (every x86-64 processor since
// about 2009), which SSE2 lacks; NEON's, which every ARM64 has.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KAVREL_HAS_SHUFFLE_PATHS 1
#define KAVREL_TARGET_SHUFFLES __attribute__((target("ssse3,sse4.1")))
#elif defined(__aarch64__)
#define KAVREL_HAS_SHUFFLE_PATHS 1
#define KAVREL_TARGET_SHUFFLES
#else
#define KAVREL_HAS_SHUFFLE_PATHS 0
#define KAVREL_TARGET_SHUFFLES
#endif

namespace kavrel {

// Whether functions marked KAVREL_TARGET_SHUFFLES may be called here.
inline bool shufflePathsRun() {
    return KAVREL_HAS_SHUFFLE_PATHS && simdLevel() >= SimdLevel::shuffles;
}

}  // namespace kavrel
