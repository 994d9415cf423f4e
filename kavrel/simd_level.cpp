/*
 * Decides which vector code paths may run, from CPU features detected on first use. The level in
 * use can be changed by forceSimdLevel, while bestSimdLevel keeps the detected one as its ceiling.
 */
#include "kavrel/simd_level.h"

namespace kavrel {
namespace {

SimdLevel detectLevel() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
#if KAVREL_HAS_AVX2_PATHS
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) return SimdLevel::avx2;
#endif
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1")) {
        return SimdLevel::shuffles;
    }
#elif KAVREL_HAS_SHUFFLE_PATHS
    return SimdLevel::shuffles;
#endif
    return SimdLevel::baseline;
}

// Returns a reference so that forceSimdLevel can assign to the same static that simdLevel reads.
SimdLevel& levelInUse() {
    static SimdLevel level = detectLevel();
    return level;
}

}  // namespace

SimdLevel bestSimdLevel() {
    static const SimdLevel best = detectLevel();
    return best;
}

SimdLevel simdLevel() { return levelInUse(); }

const char* simdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::baseline:
            return "baseline";
        case SimdLevel::shuffles:
            return "shuffles";
        case SimdLevel::avx2:
            return "avx2";
    }
    return "?";
}

bool forceSimdLevel(SimdLevel level) {
    // Relies on the enumerators rising with capability.
    if (level > bestSimdLevel()) return false;
    levelInUse() = level;
    return true;
}

}  // namespace kavrel
