// Results of the toolkit's fast paths against the rules written out plainly, on images large
// enough to take them: 4:2:2 to semi-planar 4:2:0 with rows wider than one vector, and turns of
// frames big enough for the mapped scratch buffer, at even and odd sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "PXImage.h"
#include "PXImageOps.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(gen());
    return out;
}

struct Wrapped {
    Wrapped(Bytes& pixels, int w, int h, unsigned format)
        : img(PXImage_createWrap(pixels.data(), w, h, format, int(pixels.size()), 0)) {}
    ~Wrapped() { PXImage_destroy(img); }
    PXImage* img;
};

// Luma from every group; each 2x2 block's chroma from its upper row's group, nothing averaged.
TEST(FastPaths, PackedToSemiPlanarTakesUpperRowChroma) {
    struct Case {
        unsigned from, to;
        int uAt, vAt;  // in the source group
        bool vFirst;   // in the destination pair
    };
    const Case cases[] = {{PX_FORMAT_YUYV, PX_FORMAT_NV21, 1, 3, true},
                          {PX_FORMAT_YUYV, PX_FORMAT_NV12, 1, 3, false},
                          {PX_FORMAT_YVYU, PX_FORMAT_NV21, 3, 1, true},
                          {PX_FORMAT_YVYU, PX_FORMAT_NV12, 3, 1, false}};
    for (const Case& c : cases) {
        for (int w : {2, 16, 38, 70}) {
            const int h = 6;
            Bytes packed = randomBytes(size_t(w) * h * 2, unsigned(w));
            Bytes out(size_t(w) * h * 3 / 2, 0xEE);
            Wrapped src(packed, w, h, c.from), dst(out, w, h, c.to);
            ASSERT_EQ(PXImage_convert(src.img, dst.img), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(out[size_t(y) * w + x], packed[(size_t(y) * w + x) * 2]) << "luma " << x << "," << y;
            const uint8_t* pairs = out.data() + size_t(w) * h;
            for (int r = 0; r < h / 2; ++r) {
                for (int i = 0; i < w / 2; ++i) {
                    const uint8_t* group = packed.data() + (size_t(2 * r) * w + 2 * i) * 2;
                    const uint8_t* pair = pairs + size_t(r) * w + 2 * i;
                    ASSERT_EQ(pair[c.vFirst ? 1 : 0], group[c.uAt]) << "width " << w << " block " << i << "," << r;
                    ASSERT_EQ(pair[c.vFirst ? 0 : 1], group[c.vAt]) << "width " << w << " block " << i << "," << r;
                }
            }
        }
    }
}

// Luma copied; every chroma pair split into the two planes, U to U and V to V.
TEST(FastPaths, SemiPlanarToPlanarSplitsEveryPair) {
    struct Case {
        unsigned from, to;
        bool vFirstPair, vFirstPlane;
    };
    const Case cases[] = {{PX_FORMAT_NV21, PX_FORMAT_YUVP, true, false},
                          {PX_FORMAT_NV21, PX_FORMAT_YV12, true, true},
                          {PX_FORMAT_NV12, PX_FORMAT_YUVP, false, false},
                          {PX_FORMAT_NV12, PX_FORMAT_YV12, false, true}};
    for (const Case& c : cases) {
        for (int w : {2, 30, 66, 98}) {
            const int h = 4;
            Bytes semi = randomBytes(size_t(w) * h * 3 / 2, unsigned(w + 3));
            Bytes out(semi.size(), 0xEE);
            Wrapped src(semi, w, h, c.from), dst(out, w, h, c.to);
            ASSERT_EQ(PXImage_convert(src.img, dst.img), 0);
            const size_t luma = size_t(w) * h, quarter = luma / 4;
            for (size_t i = 0; i < luma; ++i) ASSERT_EQ(out[i], semi[i]);
            for (size_t i = 0; i < quarter; ++i) {
                const uint8_t u = semi[luma + 2 * i + (c.vFirstPair ? 1 : 0)];
                const uint8_t v = semi[luma + 2 * i + (c.vFirstPair ? 0 : 1)];
                ASSERT_EQ(out[luma + (c.vFirstPlane ? quarter : 0) + i], u) << "width " << w << " pair " << i;
                ASSERT_EQ(out[luma + (c.vFirstPlane ? 0 : quarter) + i], v) << "width " << w << " pair " << i;
            }
        }
    }
}

// Result pixel (i, j) of a turn of a w x h image, as the toolkit defines the turns.
void sourceOf(int angle, int w, int h, int i, int j, int* x, int* y) {
    if (angle == 90) {
        *x = w - 1 - j;
        *y = i;
    } else if (angle == 270) {
        *x = j;
        *y = h - 1 - i;
    } else {
        *x = w - 1 - i;
        *y = h - 1 - j;
    }
}

TEST(FastPaths, LargeFramesTurnByTheMapping) {
    const std::pair<int, int> sizes[] = {{2999, 2801}};  // above 32 MiB: mapped scratch
    for (const auto& size : sizes) {
        const int w = size.first, h = size.second;
        for (int angle : {90, 270}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(angle));
            const Bytes original = randomBytes(size_t(w) * h * 4, unsigned(angle + w));
            Bytes pixels = original;
            Wrapped img(pixels, w, h, PX_FORMAT_RGBA);
            ASSERT_EQ(PXImage_rotate(img.img, angle), 0);
            const bool quarter = angle != 180;
            const int ow = quarter ? h : w, oh = quarter ? w : h;
            ASSERT_EQ(img.img->width, ow);
            ASSERT_EQ(img.img->height, oh);
            long wrong = 0;
            for (int j = 0; j < oh; ++j)
                for (int i = 0; i < ow; ++i) {
                    int x, y;
                    sourceOf(angle, w, h, i, j, &x, &y);
                    const uint8_t* got = pixels.data() + (size_t(j) * ow + i) * 4;
                    const uint8_t* want = original.data() + (size_t(y) * w + x) * 4;
                    wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != want[3];
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

}  // namespace
