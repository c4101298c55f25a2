// The pixel formats as programs outside the library see them: the list, each family, and the
// names that stand for them, against the layouts written out here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "PXImage.h"
#include "pixels.h"

namespace {

// Walks the library's format list by index and checks it against a table of formats and families,
// then resolves names back to format codes. Both tests rely on PXImage_formatAt returning 0 past
// the last entry, so 0 can never be a format itself. It is also the answer expected for a name
// that stands for nothing.
TEST(PXImageFormatInfo, ListsEveryFormatOnceWithItsFamily) {
    const struct {
        unsigned format;
        int family;
    } expected[] = {
        {PX_FORMAT_NV21, PX_FAMILY_YUV420}, {PX_FORMAT_NV12, PX_FAMILY_YUV420}, {PX_FORMAT_YV12, PX_FAMILY_YUV420},
        {PX_FORMAT_YUVP, PX_FAMILY_YUV420}, {PX_FORMAT_YUYV, PX_FAMILY_YUV422}, {PX_FORMAT_YVYU, PX_FAMILY_YUV422},
        {PX_FORMAT_GREY, PX_FAMILY_GREY},   {PX_FORMAT_RGB8, PX_FAMILY_RGB},    {PX_FORMAT_BGR8, PX_FAMILY_RGB},
        {PX_FORMAT_RGBA, PX_FAMILY_RGB},    {PX_FORMAT_BGRA, PX_FAMILY_RGB},    {PX_FORMAT_ARGB, PX_FAMILY_RGB},
        {PX_FORMAT_ABGR, PX_FAMILY_RGB},
    };
    std::set<unsigned> listed;
    int count = 0;
    // When the loop ends, count is the number of listed formats and the first index that gives 0.
    for (; PXImage_formatAt(count) != 0; ++count) {
        const unsigned f = PXImage_formatAt(count);
        EXPECT_TRUE(listed.insert(f).second) << kivtest::fourccName(f) << " listed twice";
        // Both sides are even, so formats with subsampled chroma get whole samples too.
        EXPECT_GT(PXImage_requiredSize(2, 2, f), 0) << kivtest::fourccName(f);
    }
    EXPECT_EQ(PXImage_formatAt(-1), 0u);
    // The loop already saw 0 at count; one further shows that the list stays ended.
    EXPECT_EQ(PXImage_formatAt(count + 1), 0u);
    for (const auto& e : expected) {
        SCOPED_TRACE(kivtest::fourccName(e.format));
        EXPECT_EQ(listed.count(e.format), 1u);
        EXPECT_EQ(PXImage_formatFamily(e.format), e.family);
    }
    // A code can be well formed and still have no family: JPEG is a compressed stream, and UYVY is
    // a packed 4:2:2 order that isn't listed.
    for (unsigned none : {0u, PX_FORMAT_JPEG, 0x12345678u, PX_FOURCC('U', 'Y', 'V', 'Y')}) {
        EXPECT_EQ(PXImage_formatFamily(none), PX_FAMILY_NONE) << kivtest::fourccName(none);
        EXPECT_EQ(listed.count(none), 0u);
    }
}

TEST(PXImageFormatInfo, NamesStandForTheirFormats) {
    // Case doesn't matter and some formats have aliases, such as i420 for YUVP. RGB88, NV2 and I42
    // are one character too long or too short, so matching on a prefix would fail here.
    const struct {
        const char* name;
        unsigned format;
    } cases[] = {
        {"NV21", PX_FORMAT_NV21},
        {"nv12", PX_FORMAT_NV12},
        {"Yv12", PX_FORMAT_YV12},
        {"YUVP", PX_FORMAT_YUVP},
        {"i420", PX_FORMAT_YUVP},
        {"YUY2", PX_FORMAT_YUYV},
        {"yvyu", PX_FORMAT_YVYU},
        {"GRAY", PX_FORMAT_GREY},
        {"grey", PX_FORMAT_GREY},
        {"rgb", PX_FORMAT_RGB8},
        {"BGR", PX_FORMAT_BGR8},
        {"rgb8", PX_FORMAT_RGB8},
        {"abgr", PX_FORMAT_ABGR},
        {"JPEG", 0},
        {"", 0},
        {"RGB88", 0},
        {"NV2", 0},
        {"I42", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PXImage_formatFromName(c.name), c.format) << '"' << c.name << '"';
    EXPECT_EQ(PXImage_formatFromName(nullptr), 0u);
    // Every format answers to its own code.
    for (int i = 0; PXImage_formatAt(i) != 0; ++i) {
        const unsigned f = PXImage_formatAt(i);
        EXPECT_EQ(PXImage_formatFromName(kivtest::fourccName(f).c_str()), f);
    }
}

}  // namespace
