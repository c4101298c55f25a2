// The cases every selection setting runs: each TYPE (and values outside the enumeration) on both
// sides, with job formats that each built-in backend takes or refuses.
#ifndef KIV_TESTS_CODEC_SELECTION_CASES_H
#define KIV_TESTS_CODEC_SELECTION_CASES_H

#include <vector>

#include "selection_expectations.h"

namespace kivtest {

// TYPE_AUTO, TYPE_HW, TYPE_SW, TYPE_ARCSOFT, TYPE_QURAM, and two values that behave as TYPE_AUTO.
inline const std::vector<int>& allTypes() {
    static const std::vector<int> types{0, 1, 2, 3, 4, 5, -1};
    return types;
}

// Encoder: NV21 (libjpeg), ARGB8888 (Skia only), BGRA (no built-in backend).
// Decoder: NV21 (libjpeg), YUV420P (no built-in backend).
inline std::vector<int> formatsFor(Side side) {
    return side == Side::kEncoder ? std::vector<int>{2, 9, 7} : std::vector<int>{2, 4};
}

inline const char* sideName(Side side) { return side == Side::kEncoder ? "encoder" : "decoder"; }

}  // namespace kivtest

#endif
