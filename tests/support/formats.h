// The suites' one list of pixel formats, drawn from the library's format table, so that a format
// added to the table is tested wherever the suites go through "every format".
#ifndef KIV_TESTS_SUPPORT_FORMATS_H
#define KIV_TESTS_SUPPORT_FORMATS_H

#include <cstdint>
#include <vector>

#include "kernels/pixel_formats.h"

namespace kivtest {

// Every pixel format of the table, in its order.
inline const std::vector<uint32_t>& allFormats() {
    static const std::vector<uint32_t> formats = [] {
        std::vector<uint32_t> all;
        for (const kiv::PixelFormat& f : kiv::kPixelFormats) all.push_back(f.fourcc);
        return all;
    }();
    return formats;
}

// The formats of the table for which `keep` holds (kiv::isRgbFamily, kiv::isYuv420, ...).
inline std::vector<uint32_t> formatsWhere(bool (*keep)(uint32_t)) {
    std::vector<uint32_t> some;
    for (uint32_t f : allFormats()) {
        if (keep(f)) some.push_back(f);
    }
    return some;
}

}  // namespace kivtest

#endif
