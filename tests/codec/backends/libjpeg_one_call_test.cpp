// The one-call decoder sizes its buffer for what the libjpeg decoder writes, so that images with
// odd sides decode through it like the others.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "PXImage.h"
#include "android_log_capture.h"
#include "fastjpeg.h"
#include "test_files.h"

TEST(LibjpegOneCall, OddSidedImagesDecodeToEveryLayout) {
    kivtest::AndroidLogCapture quiet;
    for (const char* file : {"ijg/testorig.jpg", "reftest/mozilla/jpg-size-33x33.jpg"}) {
        const std::vector<unsigned char> jpeg = kivtest::readFile(kivtest::testdataPath(file));
        for (const unsigned fourcc : {PX_FORMAT_NV21, PX_FORMAT_NV12, PX_FORMAT_YUYV, PX_FORMAT_YVYU}) {
            int width = 0, height = 0;
            void* pixels = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, fourcc);
            EXPECT_NE(pixels, nullptr) << file << " " << std::hex << fourcc << "\n" << quiet.dump();
            EXPECT_GT(width, 0);
            std::free(pixels);
        }
    }
}
