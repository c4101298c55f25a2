// The library's converter hooks with the stand-in modules on the loader's path: csc_run hands
// BGRA to NV12 to libcsc.so and PXConverter works through libpxcore_csc.so, and the results
// are those of the built-in routines.
#include <gtest/gtest.h>

#include <cstring>

#include "PXConverter.h"
#include "PXImage.h"
#include "RWLog.h"
#include "converter_images.h"
#include "rw_log_capture.h"

using kivtest::fourccName;
using kivtest::Record;

TEST(ConvertersInLibrary, BgraToNv12GoesThroughLibcscWithTheSameBytes) {
    Record bgra = kivtest::photoBgra(640, 480);
    ASSERT_NE(nullptr, bgra);
    // BGRA to NV21 is no pair for the outside converter: the built-in routine makes it.
    Record nv21(PXImage_copyAndConvert(bgra.get(), PX_FORMAT_NV21));
    ASSERT_NE(nullptr, nv21);
    kivtest::RwLogCapture log;
    Record nv12(PXImage_copyAndConvert(bgra.get(), PX_FORMAT_NV12));
    ASSERT_NE(nullptr, nv12);
    EXPECT_EQ(1, log.countReports("PX_ERROR_NOT_IMPLEMENTED", -42, "pxcore/src/px_csc")) << log.dump();
    EXPECT_EQ(0, log.countReports("PX_ERROR_UNSUPPORTED", -6, "pxcore/src/px_csc")) << "libcsc.so was not used";
    EXPECT_TRUE(log.contains(RW_LOG_DEBUG, "[PXImage] Conversion successful with external CSC module"));
    const size_t luma = 640 * 480;
    EXPECT_EQ(0, memcmp(nv21->data, nv12->data, luma));
    int swapped = 0;
    for (size_t i = luma; i < luma * 3 / 2; i += 2)
        swapped += nv12->data[i] != nv21->data[i + 1] || nv12->data[i + 1] != nv21->data[i];
    EXPECT_EQ(0, swapped);
}

TEST(ConvertersInLibrary, PXConverterGivesTheBuiltInResults) {
    kivtest::RwLogCapture log;
    const int w = 160, h = 120;
    Record bgra = kivtest::photoBgra(w, h);
    ASSERT_NE(nullptr, bgra);
    const unsigned pairs[][2] = {{PX_FORMAT_RGBA, PX_FORMAT_NV21}, {PX_FORMAT_NV21, PX_FORMAT_RGBA},
                                 {PX_FORMAT_YUYV, PX_FORMAT_BGR8}, {PX_FORMAT_ABGR, PX_FORMAT_RGB8},
                                 {PX_FORMAT_NV12, PX_FORMAT_YV12}, {PX_FORMAT_GREY, PX_FORMAT_NV21},
                                 {PX_FORMAT_RGB8, PX_FORMAT_YVYU}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(fourccName(pair[0]) + " -> " + fourccName(pair[1]));
        Record src(PXImage_copyAndConvert(bgra.get(), pair[0]));
        Record want(PXImage_copyAndConvert(src.get(), pair[1]));
        Record got(PXImage_createNew(w, h, pair[1]));
        ASSERT_TRUE(src && want && got);
        PXConverter* conv = PXConverter_create(w, h, pair[0], pair[1]);
        ASSERT_NE(nullptr, conv) << log.dump();
        EXPECT_EQ(0, PXConverter_convert(conv, src.get(), got.get()));
        EXPECT_EQ(0, memcmp(want->data, got->data, want->size));
        PXConverter_release(conv);
    }
    // A pair the module leaves to the library: no converter, and the module stays available.
    EXPECT_EQ(nullptr, PXConverter_create(w, h, PX_FORMAT_YUYV, PX_FORMAT_NV21));
    EXPECT_TRUE(log.contains(RW_LOG_ERROR, "PXConverter: Could not create this converter."));
    PXConverter* again = PXConverter_create(w, h, PX_FORMAT_BGRA, PX_FORMAT_NV12);
    EXPECT_NE(nullptr, again);
    PXConverter_release(again);
}
