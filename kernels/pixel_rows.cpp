// The table of the 32-bit pixel row kernels: plain pointers first, then each level the
// processor runs.
#include "kernels/pixel_rows.h"

#include <stdio.h>
#include <unistd.h>

#include "kernels/kernel_families.h"
#include "kernels/pixel_rows_plain.h"

namespace kiv {
namespace {

void copyPlain(uint8_t* out, const uint8_t* in, size_t bytes) { memcpy(out, in, bytes); }
void transposePlain(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width, int height,
                    bool) {
    plain::transpose(src, srcStride, dst, dstStride, width, height);
}
void gatherPlain(uint8_t* out, const uint8_t* in, const int* columns, int count, bool) {
    plain::gather(out, in, columns, count);
}
void gatherStepPlain(uint8_t* out, const uint8_t* in, int first, int step, int count, bool) {
    plain::gatherStep(out, in, first, step, count);
}
void gatherPeriodicPlain(uint8_t* out, const uint8_t* in, int first, int period, int advance, const int8_t* offsets,
                         int count, bool) {
    plain::gatherPeriodic(out, in, first, period, advance, offsets, count);
}
void doubledPlain(uint8_t* out, const uint8_t* in, int count, bool) { plain::doubled(out, in, count); }

const PixelRowKernels kPortable = {
    copyPlain,   copyPlain,       plain::copyReversed, plain::swapReversed, transposePlain,
    gatherPlain, gatherStepPlain, gatherPeriodicPlain, doubledPlain,
};

PixelRowKernels gKernels = kPortable;

void fill(PixelRowKernels* table, KernelLevel level) {
    *table = kPortable;
    if (level >= KernelLevel::Sse2) addPixelRowsSse2(table);
    if (level >= KernelLevel::Avx2) addPixelRowsAvx2(table);
}

}  // namespace

const PixelRowKernels& portablePixelRowKernels() { return kPortable; }

const PixelRowKernels& pixelRowKernels() {
    static const bool filled = (fill(&gKernels, kernelLevel()), true);
    (void)filled;
    return gKernels;
}

PixelRowKernels pixelRowKernelsAt(KernelLevel level) {
    PixelRowKernels table;
    fill(&table, kernelLevelSupported(level) ? level : KernelLevel::Plain);
    return table;
}

void refillPixelRowKernels(KernelLevel level) {
    pixelRowKernels();
    fill(&gKernels, level);
}

namespace {

// The size the kernel reports for the highest cache level of the first processor, "32768K".
long sysfsLastLevelCache() {
    long found = -1;
    for (int index = 0; index < 8; ++index) {
        char path[96];
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/size", index);
        FILE* file = fopen(path, "re");
        if (file == nullptr) break;
        long kib = 0;
        if (fscanf(file, "%ldK", &kib) == 1 && kib > 0) found = kib * 1024;
        fclose(file);
    }
    return found;
}

}  // namespace

size_t lastLevelCacheBytes() {
    // The C library's figure may be the whole package's, far beyond what one core's cache
    // complex holds: the kernel's per-cache figure comes first.
    static const size_t bytes = [] {
        long reported = sysfsLastLevelCache();
#if defined(_SC_LEVEL3_CACHE_SIZE)
        if (reported <= 0) reported = sysconf(_SC_LEVEL3_CACHE_SIZE);
        if (reported <= 0) reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
#endif
        return reported > 0 ? static_cast<size_t>(reported) : size_t{8} << 20;
    }();
    return bytes;
}

}  // namespace kiv
