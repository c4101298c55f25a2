// Refill hooks of every kernel family, for the level switch in kernel_level.cpp.
#pragma once

#include "kernels/kernel_level.h"

namespace kiv {

void refillConvertKernels(KernelLevel level);
void refillYuvRowKernels(KernelLevel level);
void refillPixelRowKernels(KernelLevel level);

}  // namespace kiv
