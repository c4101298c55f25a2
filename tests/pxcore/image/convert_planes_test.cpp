// Conversions between plane views whose rows lie apart: every pair of formats gives, row for row,
// the bytes of the conversion of packed records, and leaves the bytes between rows untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PXImage.h"
#include "kernels/plane_view.h"
#include "pixels.h"
#include "pxcore/src/px_image/px_convert_planes.h"
#include "pxcore/src/px_image/px_layouts.h"
#include "formats.h"

namespace {

using kivtest::Bytes;

constexpr uint8_t kGap = 0xE7;

const std::vector<uint32_t>& kFormats = kivtest::allFormats();

Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// A w x h image whose planes lie in one buffer, each row `gap` bytes short of the next one's
// start, the planes apart from each other as well; every byte starts as `fill`.
struct StridedImage {
    StridedImage(int w, int h, uint32_t format, size_t gap, uint8_t fill) {
        kiv::PlaneView shape = kiv::packedPlanesOf<uint8_t>(nullptr, w, h, format);
        size_t at[3] = {};
        size_t total = 0;
        for (int p = 0; p < shape.planes(); ++p) {
            at[p] = total + gap;
            total = at[p] + (shape.rowBytes(p) + gap) * static_cast<size_t>(shape.planeRows(p));
        }
        bytes.assign(total + gap, fill);
        view = shape;
        for (int p = 0; p < shape.planes(); ++p) {
            view.data[p] = bytes.data() + at[p];
            view.stride[p] = static_cast<std::ptrdiff_t>(shape.rowBytes(p) + gap);
        }
    }
    // Whether every byte outside the rows' samples still holds `fill`.
    bool gapsHold(uint8_t fill) const {
        std::vector<bool> inRow(bytes.size(), false);
        for (int p = 0; p < view.planes(); ++p)
            for (int r = 0; r < view.planeRows(p); ++r) {
                const size_t start = static_cast<size_t>(view.row(p, r) - bytes.data());
                for (size_t i = 0; i < view.rowBytes(p); ++i) inRow[start + i] = true;
            }
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!inRow[i] && bytes[i] != fill) return false;
        return true;
    }
    Bytes bytes;
    kiv::PlaneView view;
};

void copyRows(const kiv::ConstPlaneView& from, const kiv::PlaneView& to) {
    for (int p = 0; p < from.planes(); ++p)
        for (int r = 0; r < from.planeRows(p); ++r) memcpy(to.row(p, r), from.row(p, r), from.rowBytes(p));
}

// Rows of plane p that differ between the two views.
int differingRows(const kiv::ConstPlaneView& a, const kiv::ConstPlaneView& b) {
    int differing = 0;
    for (int p = 0; p < a.planes(); ++p)
        for (int r = 0; r < a.planeRows(p); ++r) differing += memcmp(a.row(p, r), b.row(p, r), a.rowBytes(p)) != 0;
    return differing;
}

// The conversion of packed records, through the public call.
Bytes convertRecords(const Bytes& pixels, int w, int h, uint32_t from, uint32_t to) {
    Bytes in = pixels;
    Bytes out(static_cast<size_t>(PXImage_requiredSize(w, h, to)), 0);
    PXImage* src = PXImage_createWrap(in.data(), w, h, from, static_cast<int>(in.size()), 0);
    PXImage* dst = PXImage_createWrap(out.data(), w, h, to, static_cast<int>(out.size()), 0);
    EXPECT_EQ(PXImage_convert(src, dst), 0);
    PXImage_destroy(src);
    PXImage_destroy(dst);
    return out;
}

void checkStridedPair(int w, int h, uint32_t from, uint32_t to, size_t gap) {
    SCOPED_TRACE(kivtest::fourccName(from) + " -> " + kivtest::fourccName(to) + " " + std::to_string(w) + "x" +
                 std::to_string(h) + " gap " + std::to_string(gap));
    const Bytes pixels = randomBytes(static_cast<size_t>(PXImage_requiredSize(w, h, from)), from ^ to);
    Bytes expected = convertRecords(pixels, w, h, from, to);

    // The source's gaps hold noise that must not reach the result.
    StridedImage src(w, h, from, gap, 0x5A);
    const Bytes noise = randomBytes(src.bytes.size(), 7);
    for (size_t i = 0; i < noise.size(); ++i) src.bytes[i] = noise[i];
    copyRows(kiv::packedPlanesOf<const uint8_t>(pixels.data(), w, h, from), src.view);
    StridedImage dst(w, h, to, gap, kGap);

    kiv::pxcore::convertPlanes(src.view, dst.view);

    EXPECT_EQ(differingRows(dst.view, kiv::packedPlanesOf<const uint8_t>(expected.data(), w, h, to)), 0);
    EXPECT_TRUE(dst.gapsHold(kGap));
}

TEST(ConvertPlanes, EveryPairOverRowsApartGivesThePackedBytes) {
    for (uint32_t from : kFormats)
        for (uint32_t to : kFormats)
            if (from != to) checkStridedPair(38, 22, from, to, 13);
}

// Frames large enough to be cut into bands over the workers, each band starting in the middle of
// the strided buffer.
TEST(ConvertPlanes, BandsOverRowsApartGiveThePackedBytes) {
    const std::pair<uint32_t, uint32_t> pairs[] = {
        {PX_FORMAT_RGBA, PX_FORMAT_NV21}, {PX_FORMAT_NV21, PX_FORMAT_RGBA}, {PX_FORMAT_YUYV, PX_FORMAT_NV12},
        {PX_FORMAT_NV21, PX_FORMAT_YV12}, {PX_FORMAT_BGRA, PX_FORMAT_RGB8}, {PX_FORMAT_RGBA, PX_FORMAT_GREY},
    };
    for (const auto& pair : pairs) checkStridedPair(1024, 1026, pair.first, pair.second, 64);
}

TEST(PlaneView, ChromaOfEachLayoutIsFoundWhereTheRecordKeepsIt) {
    // YV12 keeps V first in memory, and so do the view's planes.
    uint8_t buffer[8 * 4 * 3 / 2] = {};
    PXImage* yv12 = PXImage_createWrap(buffer, 8, 4, PX_FORMAT_YV12, sizeof buffer, 0);
    const kiv::ConstPlaneView view = kiv::pxcore::planeViewOf(static_cast<const PXImage*>(yv12));
    EXPECT_EQ(view.data[1], buffer + 32);  // V
    EXPECT_EQ(view.data[2], buffer + 40);  // U
    EXPECT_EQ(view.stride[1], 4);
    const kiv::ChromaRow<const uint8_t> chroma = kiv::chromaRowOf(view, 3);
    EXPECT_EQ(chroma.u, buffer + 40 + 4);
    EXPECT_EQ(chroma.v, buffer + 32 + 4);
    PXImage_destroy(yv12);
    // NV21 with its chroma placed apart: pairs V U from the offset.
    uint8_t nv21[64] = {};
    PXImage* apart = PXImage_createWrap(nv21, 4, 4, PX_FORMAT_NV21, sizeof nv21, 40);
    const kiv::ChromaRow<const uint8_t> pairs =
        kiv::chromaRowOf(kiv::pxcore::planeViewOf(static_cast<const PXImage*>(apart)), 2);
    EXPECT_EQ(pairs.v, nv21 + 44);
    EXPECT_EQ(pairs.u, nv21 + 45);
    EXPECT_EQ(pairs.step, 2);
    PXImage_destroy(apart);
}

}  // namespace
