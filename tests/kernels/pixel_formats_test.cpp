// The rows of the format table hold together: a row added with a family and a layout that do
// not agree, or RGB positions that collide or leave the pixel, fails here before any kernel
// takes it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kernels/pixel_formats.h"
#include "pixels.h"

namespace {

using kiv::ChromaLayout;
using kiv::ChromaOrder;
using kiv::FormatFamily;
using kiv::PixelFormat;

// The positions gather in a set, so its size shows at the end whether two channels share a byte.
void expectRgbPositions(const PixelFormat& f) {
    const int bpp = f.twiceBytesPerPixel / 2;
    // The table keeps twice the bytes per pixel so that 4:2:0 stays a whole number. An RGB row
    // must be even, since the halving above would turn 7 into 3 and hide the error.
    EXPECT_EQ(f.twiceBytesPerPixel % 2, 0);
    EXPECT_TRUE(bpp == 3 || bpp == 4) << bpp;
    std::set<int> used;
    for (int p : {int(f.r), int(f.g), int(f.b)}) {
        EXPECT_TRUE(p >= 0 && p < bpp) << p;
        used.insert(p);
    }
    if (bpp == 4) {
        EXPECT_TRUE(f.a >= 0 && f.a < 4);
        used.insert(f.a);
    } else {
        EXPECT_EQ(f.a, -1);
    }
    // With r 0, g 1, b 1 and a 3 the set is {0, 1, 3}, three entries where four bytes are due.
    EXPECT_EQ(static_cast<int>(used.size()), bpp) << "positions collide";
    EXPECT_EQ(f.chroma, ChromaLayout::None);
    EXPECT_EQ(f.order, ChromaOrder::None);
}

void expectYuvLayout(const PixelFormat& f) {
    for (int p : {int(f.r), int(f.g), int(f.b), int(f.a)}) EXPECT_EQ(p, -1);
    switch (f.family) {
        case FormatFamily::Yuv420:
            // Four pixels take 4 luma and 2 chroma bytes, 1.5 a pixel, hence 3.
            EXPECT_EQ(f.twiceBytesPerPixel, 3);
            EXPECT_TRUE(f.chroma == ChromaLayout::Planar || f.chroma == ChromaLayout::SemiPlanar);
            EXPECT_NE(f.order, ChromaOrder::None);
            break;
        case FormatFamily::Yuv422:
            // Two pixels share 4 bytes, 2 a pixel, hence 4.
            EXPECT_EQ(f.twiceBytesPerPixel, 4);
            EXPECT_EQ(f.chroma, ChromaLayout::Packed);
            EXPECT_NE(f.order, ChromaOrder::None);
            break;
        // Any further family must be one byte a pixel without chroma; a new family with another
        // layout needs a case of its own.
        default:
            EXPECT_EQ(f.twiceBytesPerPixel, 2);
            EXPECT_EQ(f.chroma, ChromaLayout::None);
            EXPECT_EQ(f.order, ChromaOrder::None);
            break;
    }
}

TEST(PixelFormatTable, EveryRowHoldsTogether) {
    // Both sets outlive the loop, so a code or name repeated in a later row is found.
    std::set<uint32_t> codes;
    std::set<std::string> names;
    for (const PixelFormat& f : kiv::kPixelFormats) {
        SCOPED_TRACE(kivtest::fourccName(f.fourcc));
        EXPECT_TRUE(codes.insert(f.fourcc).second) << "two rows for one code";
        // Stops the test here, as building a std::string from a null pointer is undefined.
        ASSERT_NE(f.names[0], nullptr);
        EXPECT_EQ(std::string(f.names[0]), kivtest::fourccName(f.fourcc)) << "the code is the first name";
        for (const char* name : f.names) {
            if (name != nullptr) {
                EXPECT_TRUE(names.insert(name).second) << name << " names two rows";
            }
        }
        if (f.family == FormatFamily::Rgb)
            expectRgbPositions(f);
        else
            expectYuvLayout(f);
    }
    EXPECT_EQ(codes.count(PX_FORMAT_JPEG), 0u) << "a JPEG record holds no pixels";
}

TEST(PixelFormatTable, UnknownCodesAnswerNone) {
    // Zero, a named code that has no row, and an arbitrary number must all get the same answers.
    for (uint32_t none : {0u, PX_FORMAT_JPEG, 0x12345678u}) {
        EXPECT_FALSE(kiv::isKnownFormat(none));
        EXPECT_EQ(kiv::twiceBytesPerPixel(none), 0);
        EXPECT_EQ(kiv::rgbBytes(none), 0);
        EXPECT_EQ(kiv::rgbR(none), -1);
        EXPECT_EQ(kiv::rgbA(none), -1);
        EXPECT_FALSE(kiv::isYuvFamily(none) || kiv::isRgbFamily(none));
    }
    // A YUV layout is no RGB order either.
    EXPECT_EQ(kiv::rgbBytes(PX_FORMAT_NV21), 0);
    EXPECT_EQ(kiv::rgbG(PX_FORMAT_YUYV), -1);
}

}  // namespace
