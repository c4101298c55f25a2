// The Quram functions of a test process: a library of them is loaded once with global symbols, as
// the process's own Quram codec would be, and kept (once the codec interface has looked a function
// up, the loader keeps the library for the life of the process anyway, so one process tests one
// library).
#ifndef KIV_TESTS_CODEC_QURAM_FIXTURE_H
#define KIV_TESTS_CODEC_QURAM_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "PXImage.h"
#include "android_log_capture.h"
#include "fastjpeg.h"
#include "plugin_fixture.h"
#include "quram_double.h"
#include "psnr.h"
#include "synthetic.h"
#include "turbo.h"

namespace kivtest {

class QuramFixture : public PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();
        // Opened once and kept for the process, like a codec library the process links.
        static void* const library = dlopen(KIV_QURAM_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(nullptr, library) << dlerror();
        reinterpret_cast<kivquram_reset_fn>(dlsym(library, "kivquram_reset"))();
        quram = reinterpret_cast<kivquram_control_fn>(dlsym(library, "kivquram_control_of"))();
    }
    kivquram_control* quram = nullptr;
};

// A BGRA decode that the Quram path hands to the codec path, where ArcSoft decodes it; with
// `failedDecodeLine` the Quram decode was tried and failed first.
inline void expectCodecPathDecode(bool failedDecodeLine) {
    decoderOf(KIVDOUBLE_ARCSOFT)->refuse = 0;
    const Bytes jpeg = turboJpeg(64, 48, 2 /* TJSAMP_420 */);
    int w = 0, h = 0;
    AndroidLogCapture capture;
    void* out = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_BGRA);
    ASSERT_NE(nullptr, out) << capture.dump();
    const kivdouble_control* arcsoft = decoderOf(KIVDOUBLE_ARCSOFT);
    EXPECT_EQ(7, arcsoft->seenFormat);
    EXPECT_EQ(64 * 48 * 4, arcsoft->seenOutBufSize);
    EXPECT_EQ(64, w);
    EXPECT_EQ(48, h);
    EXPECT_TRUE(hasPattern(out, 64 * 48 * 4, KIVDOUBLE_ARCSOFT));
    std::vector<LogEntry> expected{debug("Trying to decode with Quram library: BGRA")};
    if (failedDecodeLine) expected.push_back(error("Failed to decode image with Quram"));
    expected.push_back(warn("Jpeg engine could not load any codec. Fallback to Arcsoft codec."));
    EXPECT_EQ(formatLogLines(expected), formatLogLines(capture.entries()));
    std::free(out);
}

}  // namespace kivtest

#endif
