// Every banded operation gives the same bytes whatever the number of threads (1, 2, 7, 16) and
// whatever kernel level the tables hold, on frames large enough to be cut into many bands, with
// odd sizes and chroma placed beyond the luma.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "PXImage.h"
#include "PXImageOps.h"
#include "kernels/kernel_level.h"
#include "kernels/worker_pool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The seed alone decides the bytes, so each run of an operation starts from the same input and any
// difference in its output comes from the thread count or the kernel level.
Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// A record over a copy of `pixels` (with `chromaOffset`), the operation applied, the bytes out.
using Operation = std::function<Bytes()>;

// `run` builds its input, applies the operation and frees its records within one call, so a case
// can be run any number of times and no run sees what an earlier one left.
struct Case {
    std::string name;
    Operation run;
};

// GoogleTest finds this overload through the argument's namespace and prints a failing parameter
// by its name rather than as raw object bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// With `chromaPad` 0 the record gets chroma offset 0, meaning chroma right behind the luma.
// Otherwise the buffer grows by the pad and the chroma starts that far beyond the luma: 2050 x
// 2050 with a pad of 4096 gives 4,202,500 + 4096 = 4,206,596. The lambda captures by value because
// it runs long after this function has returned.
Operation convert(int w, int h, uint32_t from, uint32_t to, uint32_t chromaPad) {
    return [=] {
        const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, from)) + chromaPad;
        Bytes in = randomBytes(bytes, w * 31 + from);
        const uint32_t offset = chromaPad != 0 ? static_cast<uint32_t>(w) * h + chromaPad : 0;
        PXImage* src = PXImage_createWrap(in.data(), w, h, from, static_cast<int>(bytes), offset);
        // A fixed fill makes bytes the conversion never writes equal in every run; a band skipped
        // at one thread count stands out against the reference.
        Bytes out(static_cast<size_t>(PXImage_requiredSize(w, h, to)), 0x5A);
        PXImage* dst = PXImage_createWrap(out.data(), w, h, to, static_cast<int>(out.size()), 0);
        EXPECT_EQ(PXImage_convert(src, dst), 0);
        PXImage_destroy(src);
        PXImage_destroy(dst);
        return out;
    };
}

// `owned` picks whether the record has a buffer of its own, filled from `pixels`, or wraps the
// local `copy`. The result is read through `img->data`, which holds for both kinds, and before the
// record is destroyed. A quarter turn swaps the sides but keeps w * h * 4 bytes, so one length
// serves every angle.
Operation rotate(int w, int h, int angle, bool owned) {
    return [=] {
        const Bytes pixels = randomBytes(static_cast<size_t>(w) * h * 4, w + angle);
        Bytes copy = pixels;
        PXImage* img = owned ? PXImage_createNew(w, h, PX_FORMAT_RGBA)
                             : PXImage_createWrap(copy.data(), w, h, PX_FORMAT_RGBA, static_cast<int>(copy.size()), 0);
        if (owned) memcpy(img->data, pixels.data(), pixels.size());
        EXPECT_EQ(PXImage_rotate(img, angle), 0);
        Bytes out(img->data, img->data + pixels.size());
        PXImage_destroy(img);
        return out;
    };
}

// Orientations 5 to 8 swap the sides, so the destination is h x w: 2049 x 2051 becomes 2051 x
// 2049. `bytes` is worked out from the source's sides and used for both buffers, so a 4:2:0 format
// should be given even sides here, as the cases do.
Operation orient(int w, int h, uint32_t format, int orientation) {
    return [=] {
        const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, format));
        Bytes in = randomBytes(bytes, w + orientation);
        PXImage* src = PXImage_createWrap(in.data(), w, h, format, static_cast<int>(bytes), 0);
        const bool transposes = orientation >= 5;
        Bytes out(bytes, 0);
        PXImage* dst = PXImage_createWrap(out.data(), transposes ? h : w, transposes ? w : h, format,
                                          static_cast<int>(bytes), 0);
        EXPECT_EQ(PXImage_orientInto(src, dst, orientation), 0);
        PXImage_destroy(src);
        PXImage_destroy(dst);
        return out;
    };
}

// Source and destination are both RGBA, and the two ratios are independent: dw / w across and dh /
// h down.
Operation scale(int w, int h, int dw, int dh) {
    return [=] {
        Bytes in = randomBytes(static_cast<size_t>(w) * h * 4, dw);
        PXImage* src = PXImage_createWrap(in.data(), w, h, PX_FORMAT_RGBA, static_cast<int>(in.size()), 0);
        Bytes out(static_cast<size_t>(dw) * dh * 4, 0);
        PXImage* dst = PXImage_createWrap(out.data(), dw, dh, PX_FORMAT_RGBA, static_cast<int>(out.size()), 0);
        EXPECT_EQ(PXImage_scale(src, dst), 0);
        PXImage_destroy(src);
        PXImage_destroy(dst);
        return out;
    };
}

// For 2049 x 2051 the crop is 2012 x 2030, taken at (19, 11), and is then drawn back onto its own
// source at (5, 3), where it fits whole. The draw overwrites `in`, so the crop has to come first;
// the result joins both buffers so that either step can fail the comparison.
Operation cropAndDraw(int w, int h) {
    return [=] {
        Bytes in = randomBytes(static_cast<size_t>(w) * h * 4, 77);
        PXImage* src = PXImage_createWrap(in.data(), w, h, PX_FORMAT_RGBA, static_cast<int>(in.size()), 0);
        const int cw = w - 37, ch = h - 21;
        Bytes cropped(static_cast<size_t>(cw) * ch * 4, 0);
        PXImage* dst = PXImage_createWrap(cropped.data(), cw, ch, PX_FORMAT_RGBA, static_cast<int>(cropped.size()), 0);
        EXPECT_EQ(PXImage_crop(src, dst, 19, 11), 0);
        EXPECT_EQ(PXImage_drawImage(dst, src, 5, 3), 0);
        Bytes out = cropped;
        out.insert(out.end(), in.begin(), in.end());
        PXImage_destroy(src);
        PXImage_destroy(dst);
        return out;
    };
}

// The same on a 4:2:0 record, whose bands carry the chroma rows beside their luma rows; the
// draw goes into a destination of odd sides and reaches its last column and row, so that the
// visible part has odd sides too: the last band ends on a row without chroma.
Operation cropAndDrawYuv420(int w, int h, uint32_t format) {
    return [=] {
        const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, format));
        Bytes in = randomBytes(bytes, 78 + format);
        PXImage* src = PXImage_createWrap(in.data(), w, h, format, static_cast<int>(bytes), 0);
        // Even margins and an even crop origin keep whole 2 x 2 chroma blocks: 2050 x 2050 gives
        // 2012 x 2028 from (18, 10), whose chroma starts at block (9, 5).
        const int cw = w - 38, ch = h - 22;
        Bytes cropped(static_cast<size_t>(PXImage_requiredSize(cw, ch, format)), 0);
        PXImage* part = PXImage_createWrap(cropped.data(), cw, ch, format, static_cast<int>(cropped.size()), 0);
        EXPECT_EQ(PXImage_crop(src, part, 18, 10), 0);
        // Every row of every plane against the source: luma, then one chroma plane (NV21) or two.
        const bool interleaved = format == PX_FORMAT_NV21;
        // Comparing runs with each other would not notice a crop that is wrong in the same way at
        // every thread count, so the rows are also checked against the source here.
        for (int r = 0; r < ch; ++r)
            EXPECT_EQ(memcmp(&cropped[size_t(r) * cw], &in[size_t(r + 10) * w + 18], cw), 0) << "luma row " << r;
        // Only NV21 is walked as interleaved; any other format passed in must be planar. Column 18
        // is byte 18 of an interleaved row, nine pairs in, but byte 9 of a planar row.
        const int planes = interleaved ? 1 : 2;
        const size_t rowOf = interleaved ? w : w / 2, partRowOf = interleaved ? cw : cw / 2;
        const size_t planeOf = rowOf * (h / 2), partPlaneOf = partRowOf * (ch / 2);
        for (int p = 0; p < planes; ++p)
            for (int r = 0; r < ch / 2; ++r)
                EXPECT_EQ(memcmp(&cropped[size_t(cw) * ch + p * partPlaneOf + r * partRowOf],
                                 &in[size_t(w) * h + p * planeOf + (r + 5) * rowOf + (interleaved ? 18 : 9)],
                                 partRowOf),
                          0)
                    << "chroma plane " << p << " row " << r;
        // With w = h = 2050 the destination is 2049 x 2047. Drawn at (38, 24), the 2012 x 2028
        // part is clipped to 2011 x 2023.
        const int dw = w - 1, dh = h - 3;
        Bytes drawn(static_cast<size_t>(PXImage_requiredSize(dw, dh, format)), 0x33);
        PXImage* dst = PXImage_createWrap(drawn.data(), dw, dh, format, static_cast<int>(drawn.size()), 0);
        EXPECT_EQ(PXImage_drawImage(part, dst, 38, 24), 0);
        Bytes out = cropped;
        out.insert(out.end(), drawn.begin(), drawn.end());
        PXImage_destroy(src);
        PXImage_destroy(part);
        PXImage_destroy(dst);
        return out;
    };
}

// Building the list allocates no frames, since each entry only holds its sizes until it is run.
// The sizes also separate near ratios from exact ones: 2049 * 3 / 4 truncates to 1536, slightly
// under three quarters, while 2048 x 2052 gives exactly 1536 x 1539.
std::vector<Case> cases() {
    // 16 MB of RGBA and more: every thread count up to 16 gets bands of its own.
    const int w = 2050, h = 2050;
    const int ow = 2049, oh = 2051;  // odd sides
    return {
        {"NV21 to RGBA", convert(w, h, PX_FORMAT_NV21, PX_FORMAT_RGBA, 0)},
        {"NV21 with chroma offset to RGBA", convert(w, h, PX_FORMAT_NV21, PX_FORMAT_RGBA, 4096)},
        {"NV12 to BGRA", convert(w, h, PX_FORMAT_NV12, PX_FORMAT_BGRA, 0)},
        {"YUVP to RGB8", convert(w, h, PX_FORMAT_YUVP, PX_FORMAT_RGB8, 0)},
        {"YUYV to ARGB", convert(w, h, PX_FORMAT_YUYV, PX_FORMAT_ARGB, 0)},
        {"RGBA to NV21", convert(w, h, PX_FORMAT_RGBA, PX_FORMAT_NV21, 0)},
        {"BGR8 to YV12", convert(w, h, PX_FORMAT_BGR8, PX_FORMAT_YV12, 0)},
        {"RGBA to YUYV", convert(w, h, PX_FORMAT_RGBA, PX_FORMAT_YUYV, 0)},
        {"odd RGBA to GREY", convert(ow, oh, PX_FORMAT_RGBA, PX_FORMAT_GREY, 0)},
        {"odd RGB8 to BGRA", convert(ow, oh, PX_FORMAT_RGB8, PX_FORMAT_BGRA, 0)},
        {"YUYV to NV21", convert(w, h, PX_FORMAT_YUYV, PX_FORMAT_NV21, 0)},
        {"NV21 with chroma offset to YUVP", convert(w, h, PX_FORMAT_NV21, PX_FORMAT_YUVP, 2050)},
        {"odd GREY to RGBA", convert(ow, oh, PX_FORMAT_GREY, PX_FORMAT_RGBA, 0)},
        {"rotate 90", rotate(ow, oh, 90, false)},
        {"rotate 180", rotate(ow, oh, 180, false)},
        {"rotate 270", rotate(ow, oh, 270, false)},
        {"rotate 90 of an owned buffer", rotate(w, h - 6, 90, true)},
        {"orient 2 (mirror) RGBA", orient(ow, oh, PX_FORMAT_RGBA, 2)},
        {"orient 5 (transpose) BGRA", orient(ow, oh, PX_FORMAT_BGRA, 5)},
        {"orient 7 (transverse) RGB8", orient(ow, oh, PX_FORMAT_RGB8, 7)},
        {"orient 4 (upside down) RGB8", orient(ow, oh, PX_FORMAT_RGB8, 4)},
        {"orient 6 GREY", orient(ow, oh, PX_FORMAT_GREY, 6)},
        {"orient 8 NV21", orient(w, h, PX_FORMAT_NV21, 8)},
        {"orient 7 YV12", orient(w, h, PX_FORMAT_YV12, 7)},
        {"scale x0.5", scale(w, h, w / 2, h / 2)},
        {"scale x0.75", scale(ow, oh, ow * 3 / 4, oh * 3 / 4)},
        {"scale by exactly 3/4", scale(w - 2, h + 2, (w - 2) * 3 / 4, (h + 2) * 3 / 4)},
        {"scale x2", scale(1025, 1027, 2050, 2054)},
        {"scale 0.6 x 1.3", scale(ow, 1500, 1229, 1950)},
        {"crop and draw", cropAndDraw(ow, oh)},
        {"crop and draw of NV21", cropAndDrawYuv420(w, h, PX_FORMAT_NV21)},
        {"crop and draw of YV12", cropAndDrawYuv420(w, h, PX_FORMAT_YV12)},
    };
}

class ThreadCount : public ::testing::TestWithParam<Case> {
protected:
    // Both settings outlive a test, and this runs even after a failed ASSERT has left the body
    // early, so the next case in the process does not inherit them.
    void TearDown() override {
        kiv::setWorkerCountForTesting(0);
        kiv::restoreKernelLevelForTesting();
    }
};

// The reference comes from one thread at the kernel level in force at the start. `ASSERT_TRUE` on
// the comparison reports the case and thread count instead of printing the contents of two large
// buffers.
TEST_P(ThreadCount, EveryOperationGivesTheSameBytesForAnyCountAndLevel) {
    const Case& c = GetParam();
    kiv::setWorkerCountForTesting(1);
    const Bytes reference = c.run();
    for (int threads : {2, 7, 16}) {
        kiv::setWorkerCountForTesting(threads);
        ASSERT_TRUE(c.run() == reference) << c.name << " with " << threads << " threads";
    }
    // The plain kernels, on the most threads: the same bytes again.
    kiv::setKernelLevelForTesting(kiv::KernelLevel::Plain);
    // The worker count is still 16 from the loop's last pass.
    ASSERT_TRUE(c.run() == reference) << c.name << " with the plain kernels";
}

// One test a case, so that the runner spreads the large frames over the machine's cores.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // GoogleTest accepts only letters, digits and underscores here, so "scale x0.5" becomes
    // "scale_x0_5". Names must stay distinct after this replacement, as duplicates are refused.
    // The cast matters because `isalnum` is undefined for negative values.
    std::string name;
    for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, ThreadCount, ::testing::ValuesIn(cases()), caseName);

}  // namespace
