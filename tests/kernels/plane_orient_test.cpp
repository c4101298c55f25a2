// The orientation mapping of plane elements (1 to 4 bytes) at strides wider than the rows: every
// EXIF orientation against the table written out plainly, the bytes between rows left as they
// were, and the same bytes on the caller's thread alone or two threads as over the pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/plane_orient.h"
#include "kernels/worker_pool.h"

namespace {

using Bytes = std::vector<uint8_t>;

void storedElement(int o, int x, int y, int w, int h, int& sx, int& sy) {
    switch (o) {
        case 2: sx = w - 1 - x, sy = y; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sx = x, sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: sx = x, sy = y; break;
    }
}

constexpr uint8_t kGap = 0xA5;

struct Oriented {
    Bytes got, want;
};

// A w x h plane of `bytes`-byte elements, `pad` bytes past each row on both sides.
Oriented orientOnce(int w, int h, int bytes, int o, int pad, int maxThreads) {
    const std::ptrdiff_t srcStride = static_cast<std::ptrdiff_t>(w) * bytes + pad;
    Bytes src(static_cast<size_t>(srcStride) * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131 + (i >> 8) + 7);
    const bool swap = o >= 5;
    const int ow = swap ? h : w, oh = swap ? w : h;
    const std::ptrdiff_t dstStride = static_cast<std::ptrdiff_t>(ow) * bytes + pad;
    Oriented r;
    r.got.assign(static_cast<size_t>(dstStride) * oh, kGap);
    r.want = r.got;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            int sx, sy;
            storedElement(o, x, y, w, h, sx, sy);
            std::memcpy(&r.want[static_cast<size_t>(y * dstStride + x * bytes)],
                        &src[static_cast<size_t>(sy * srcStride + sx * bytes)], static_cast<size_t>(bytes));
        }
    kiv::mapElements(kiv::ElementPlane{src.data(), srcStride}, kiv::ElementTarget{r.got.data(), dstStride, ow, oh},
                     kiv::exifElementMap(o, w, h), bytes, maxThreads);
    return r;
}

TEST(PlaneOrient, EveryOrientationOfEveryElementSizeAtWideStrides) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {13, 9}, {130, 67}};
    for (int bytes = 1; bytes <= 4; ++bytes)
        for (const auto& s : sizes)
            for (int o = 1; o <= 8; ++o) {
                SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(s[0]) + "x" + std::to_string(s[1]) +
                             ", orientation " + std::to_string(o));
                const Oriented r = orientOnce(s[0], s[1], bytes, o, 5, 0);
                EXPECT_TRUE(r.got == r.want);
            }
}

TEST(PlaneOrient, AnyThreadCapGivesThePoolsBytes) {
    kiv::setWorkerCountForTesting(7);
    for (int o : {2, 5, 7}) {
        SCOPED_TRACE(o);
        const Oriented spread = orientOnce(1500, 1100, 2, o, 3, 0);
        EXPECT_TRUE(spread.got == spread.want);
        for (int cap : {1, 2}) EXPECT_TRUE(orientOnce(1500, 1100, 2, o, 3, cap).got == spread.got) << cap;
    }
    kiv::setWorkerCountForTesting(0);
}

}  // namespace
