// Refill hooks of every kernel family, for the level switch in kernel_level.cpp.
#ifndef KIV_KERNELS_KERNEL_FAMILIES_H
#define KIV_KERNELS_KERNEL_FAMILIES_H

#include "kernels/kernel_level.h"

namespace kiv {

void refillConvertKernels(KernelLevel level);
void refillYuvRowKernels(KernelLevel level);
void refillPixelRowKernels(KernelLevel level);

}  // namespace kiv

#endif
