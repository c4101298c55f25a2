// The table of the YUV row kernels: plain pointers first, then each level the processor runs.
#include "kernels/yuv_rows.h"

#include "kernels/kernel_families.h"
#include "kernels/yuv_rows_plain.h"

namespace kiv {
namespace {

const RowKernels kPortableKernels = {
    plain::splitPairs,     plain::mergePairs,     plain::mergePairsAveraged,
    plain::splitPacked<0>, plain::splitPacked<1>, plain::mergeLumaFirst,
    plain::averageRows,    plain::evenBytes,      plain::splitLumaFirstToPairs,
};

RowKernels gKernels = kPortableKernels;

// Starting from the plain table and adding levels in ascending order lets a higher level override
// only what it has: at Avx2, mergePairsAveraged stays the SSE2 kernel.
void fill(RowKernels* table, KernelLevel level) {
    *table = kPortableKernels;
    if (level >= KernelLevel::Sse2) addYuvRowsSse2(table);
    if (level >= KernelLevel::Avx2) addYuvRowsAvx2(table);
}

}  // namespace

const RowKernels& portableRowKernels() { return kPortableKernels; }

const RowKernels& rowKernels() {
    // The static's initialiser runs fill once, even when several threads make the first call
    // together.
    static const bool filled = (fill(&gKernels, kernelLevel()), true);
    (void)filled;
    return gKernels;
}

RowKernels rowKernelsAt(KernelLevel level) {
    RowKernels table;
    // An unsupported level yields the plain table, so the returned pointers can be called on this
    // processor.
    fill(&table, kernelLevelSupported(level) ? level : KernelLevel::Plain);
    return table;
}

void refillYuvRowKernels(KernelLevel level) {
    // Gets the one-time fill done first; otherwise a later first call of rowKernels() would
    // overwrite the level set here.
    rowKernels();
    fill(&gKernels, level);
}

}  // namespace kiv
