// Conversions between plane views whose rows lie apart: every pair of formats gives, row for row,
// the bytes of the conversion of packed records, and leaves the bytes between rows untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PXImage.h"
#include "kernels/plane_view.h"
#include "pixels.h"
#include "strided_planes.h"
#include "pxcore/src/px_image/px_convert_planes.h"
#include "pxcore/src/px_image/px_layouts.h"
#include "formats.h"

namespace {

using kivtest::Bytes;
using kivtest::differingRows;
using kivtest::randomBytes;
using kivtest::StridedPlanes;

constexpr uint8_t kGap = 0xE7;

const std::vector<uint32_t>& kFormats = kivtest::allFormats();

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
    const kiv::ConstPlaneView packedSource = kiv::packedPlanesOf<const uint8_t>(pixels.data(), w, h, from);
    StridedPlanes src(packedSource, gap, 0);
    src.fillGapsWithNoise(7);
    src.copyRowsFrom(packedSource);
    StridedPlanes dst(kiv::packedPlanesOf<const uint8_t>(nullptr, w, h, to), gap, kGap);

    kiv::pxcore::convertPlanes(src.view(), dst.view());

    EXPECT_EQ(differingRows(dst.view(), kiv::packedPlanesOf<const uint8_t>(expected.data(), w, h, to)), 0);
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
