// SIMD row kernels for the pairs that matter most, with the processor check that allows them.
// Each lookup returns null where no SIMD kernel exists for the pair (or none is compiled).
#pragma once

#include <cstdint>

#include "pxcore/src/px_image/px_kernels.h"

namespace pxcore {

bool simdAvx2Supported();
YuvToRgbRowFn simdYuvToRgbRow(uint32_t src, uint32_t dst);
RgbToLumaRowFn simdRgbToLumaRow(uint32_t src, uint32_t dst);
RgbToChromaRowFn simdRgbToChromaRow(uint32_t src, uint32_t dst);
RgbToLumaChromaRowFn simdRgbToLumaChromaRow(uint32_t src, uint32_t dst);
RgbToRgbRowFn simdRgbToRgbRow(uint32_t src, uint32_t dst);

}  // namespace pxcore
