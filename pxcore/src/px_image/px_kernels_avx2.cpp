// AVX2 row kernels, compiled for that instruction set only and chosen at run time.
#include "pxcore/src/px_image/px_kernels_simd.h"

namespace pxcore {

bool simdAvx2Supported() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

YuvToRgbRowFn simdYuvToRgbRow(uint32_t, uint32_t) { return nullptr; }
RgbToLumaRowFn simdRgbToLumaRow(uint32_t, uint32_t) { return nullptr; }
RgbToChromaRowFn simdRgbToChromaRow(uint32_t, uint32_t) { return nullptr; }
RgbToRgbRowFn simdRgbToRgbRow(uint32_t, uint32_t) { return nullptr; }

}  // namespace pxcore
