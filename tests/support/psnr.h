// Peak signal-to-noise ratio of two byte arrays, the closeness measure of the codec suites.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace kivtest {

// In dB over equal-sized arrays, optionally skipping every fourth byte from `skipFrom` (an
// alpha channel); 1000 when equal, 0 when the sizes differ or both are empty.
inline double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int skipFrom = -1) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (skipFrom >= 0 && static_cast<int>(i % 4) == skipFrom) continue;
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
        ++n;
    }
    if (sum == 0) return 1000;
    return 10 * std::log10(255.0 * 255.0 * n / sum);
}

}  // namespace kivtest
