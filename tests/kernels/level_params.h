// The kernel levels this processor runs, as test parameters.
#ifndef KIV_TESTS_KERNELS_LEVEL_PARAMS_H
#define KIV_TESTS_KERNELS_LEVEL_PARAMS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/kernel_level.h"

namespace kivtest {

// Goes through the level numbers from 0 to the count and keeps those the processor supports, so
// that a suite built on the list runs no level's code on a processor without it, while a second
// function names each test after its level.
inline std::vector<kiv::KernelLevel> supportedKernelLevels() {
    std::vector<kiv::KernelLevel> levels;
    for (int l = 0; l < kiv::kKernelLevelCount; ++l) {
        const auto level = static_cast<kiv::KernelLevel>(l);
        if (kiv::kernelLevelSupported(level)) levels.push_back(level);
    }
    return levels;
}

inline std::string kernelLevelName(const ::testing::TestParamInfo<kiv::KernelLevel>& info) {
    return kiv::kernelLevelName(info.param);
}

}  // namespace kivtest

#endif
