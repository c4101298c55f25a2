/*
 * Decides which instruction-set level the row kernels use and has every kernel family refill its
 * table when a test changes it. The processor check yields the best level, the settings may lower
 * it, and a test override held in one atomic takes precedence over both. The best and configured
 * levels are computed once, on first use, and then kept for the life of the process.
 */
#include "kernels/kernel_level.h"

#include <strings.h>

#include <atomic>

#include "diag/settings.h"
#include "kernels/kernel_families.h"

namespace kiv {
namespace {

// -1: no test override, the best level.
std::atomic<int> gChosenLevel{-1};

bool processorRuns(KernelLevel level) {
#if KIV_X86_KERNELS
    switch (level) {
        case KernelLevel::Plain: return true;
        case KernelLevel::Sse2: return __builtin_cpu_supports("sse2");
        case KernelLevel::Ssse3: return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
        case KernelLevel::Avx2: return __builtin_cpu_supports("avx2");
    }
    return false;
#else
    return level == KernelLevel::Plain;
#endif
}

void refillAll(KernelLevel level) {
    refillConvertKernels(level);
    refillYuvRowKernels(level);
    refillPixelRowKernels(level);
}

}  // namespace

bool kernelLevelSupported(KernelLevel level) { return processorRuns(level); }

KernelLevel bestKernelLevel() {
    static const KernelLevel best = [] {
        KernelLevel found = KernelLevel::Plain;
        // Stops at the first level that fails, so a processor without SSSE3 ends at Sse2 and AVX2
        // is not even tried.
        for (int l = 1; l < kKernelLevelCount; ++l) {
            // Each level includes the ones below it.
            if (!processorRuns(static_cast<KernelLevel>(l))) break;
            found = static_cast<KernelLevel>(l);
        }
        return found;
    }();
    return best;
}

KernelLevel configuredKernelLevel() {
    static const KernelLevel configured = [] {
        const KernelLevel best = bestKernelLevel();
        const char* wanted = settings().kernelLevel;
        // Only levels below the best are compared: with Ssse3 as best, "SSE2" gives Sse2, while
        // "avx2" matches nothing and leaves Ssse3.
        for (int l = 0; l < static_cast<int>(best); ++l) {
            if (strcasecmp(wanted, kernelLevelName(static_cast<KernelLevel>(l))) == 0)
                return static_cast<KernelLevel>(l);
        }
        return best;
    }();
    return configured;
}

KernelLevel kernelLevel() {
    const int chosen = gChosenLevel.load(std::memory_order_relaxed);
    return chosen < 0 ? configuredKernelLevel() : static_cast<KernelLevel>(chosen);
}

const char* kernelLevelName(KernelLevel level) {
    switch (level) {
        case KernelLevel::Plain: return "plain";
        case KernelLevel::Sse2: return "sse2";
        case KernelLevel::Ssse3: return "ssse3";
        case KernelLevel::Avx2: return "avx2";
    }
    return "?";
}

void setKernelLevelForTesting(KernelLevel level) {
    // Capped before the store, so that kernelLevel() reports the same level the tables are
    // refilled with.
    if (static_cast<int>(level) > static_cast<int>(bestKernelLevel())) level = bestKernelLevel();
    gChosenLevel.store(static_cast<int>(level), std::memory_order_relaxed);
    refillAll(level);
}

void restoreKernelLevelForTesting() {
    // Any negative value sends kernelLevel() back to the configured level.
    gChosenLevel.store(-1, std::memory_order_relaxed);
    refillAll(configuredKernelLevel());
}

}  // namespace kiv
