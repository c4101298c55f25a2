// Instruction-set levels of the row kernels. Every kernel family keeps one table of function
// pointers, filled with the plain kernels first and then overwritten, level by level, with the
// kernels of each level this processor runs. Tests can ask for any level's table, or make every
// table hold a lower level, to compare each kernel with its plain reference.
#ifndef KIV_KERNELS_KERNEL_LEVEL_H
#define KIV_KERNELS_KERNEL_LEVEL_H

namespace kiv {

enum class KernelLevel { Plain = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3 };
constexpr int kKernelLevelCount = 4;

// Whether this processor (and its operating system) runs the level's instructions.
bool kernelLevelSupported(KernelLevel level);
// The highest level the processor runs.
KernelLevel bestKernelLevel();
// The level the tables are filled with: the best one, or the level KIV_KERNEL_LEVEL names when
// that is lower (a word that names no level caps nothing).
KernelLevel configuredKernelLevel();
// The level the tables hold now: the configured one unless a test chose another.
KernelLevel kernelLevel();
const char* kernelLevelName(KernelLevel level);

// White-box tests: fills every table at `level` (capped at the best level); Plain included.
// Not to be called while other threads use the kernels. Restoring goes back to the configured
// level.
void setKernelLevelForTesting(KernelLevel level);
void restoreKernelLevelForTesting();

// Function attributes that compile one function for a level, whatever the build's flags, so
// that the rest of the program never runs those instructions unless the level was chosen.
#if defined(__x86_64__) || defined(__i386__)
#define KIV_X86_KERNELS 1
#define KIV_TARGET_SSE2 __attribute__((target("sse2")))
#define KIV_TARGET_SSSE3 __attribute__((target("sse2,ssse3")))
#define KIV_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define KIV_X86_KERNELS 0
#endif

}  // namespace kiv

#endif
