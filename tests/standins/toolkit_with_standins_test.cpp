// The toolkit's JPEG functions with the stand-ins on the loader's path and the Quram functions
// loaded: every one returns the real image, checked against TurboJPEG's own decode.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>

#include "PXImage.h"
#include "PXImageOps.h"
#include "android_log_capture.h"
#include "converter_images.h"
#include "qjpg.h"
#include "rw_log_capture.h"
#include "test_files.h"
#include "psnr.h"
#include "turbo.h"

using kivtest::Planes;
using kivtest::Record;

namespace {

std::vector<std::string> realImagePaths() {
    std::vector<std::string> out = kivtest::photographs();
    for (const auto& p : kivtest::testImages()) out.push_back(p);
    return out;
}

std::vector<uint8_t> turboPixels(const std::vector<uint8_t>& jpeg, int pf, int& w, int& h) {
    std::vector<uint8_t> px;
    kivtest::turboDecode(jpeg, pf, px, w, h);
    return px;
}

}  // namespace

TEST(ToolkitWithStandins, DecodeAndLoadGiveTurboJpegsImage) {
    kivtest::RwLogCapture quiet;
    // Lives until the test ends. Meanwhile messages to the Android log are recorded and not
    // printed, and its destructor puts the previous minimum priority back.
    kivtest::AndroidLogCapture quietToo;
    // Keeps the Quram provider among the executable's libraries, where the library looks.
    ASSERT_EQ(0, QjpgGetImageInfoFromBuffer(nullptr, 0, 0, nullptr, nullptr));
    for (const auto& path : realImagePaths()) {
        SCOPED_TRACE(path);
        const auto jpeg = kivtest::readFile(path);
        int w, h;
        const auto rgba = turboPixels(jpeg, TJPF_RGBA, w, h);
        // Establishes that TurboJPEG itself can read the file before the toolkit's results are
        // judged against it.
        ASSERT_FALSE(rgba.empty());
        for (auto [fourcc, pf] : {std::pair{PX_FORMAT_RGBA, TJPF_RGBA}, {PX_FORMAT_BGRA, TJPF_BGRA}}) {
            // The record starts at 0x0 with nothing but a format. The format selects the channel
            // order of the decode, and the call is expected to fill in the size and the pixels.
            Record img(PXImage_createEmpty(0, 0, fourcc));
            ASSERT_EQ(0, PXImage_decodeFromJpeg(img.get(), jpeg.data(), static_cast<unsigned>(jpeg.size())));
            int tw, th;
            const auto want = turboPixels(jpeg, pf, tw, th);
            // The size has to be settled before the memcmp below, which reads want.size() bytes
            // from img->data and relies on the record holding as many.
            ASSERT_EQ(tw, img->width);
            ASSERT_EQ(th, img->height);
            EXPECT_EQ(0, memcmp(want.data(), img->data, want.size())) << kivtest::fourccName(fourcc);
        }
        Planes ref;
        ASSERT_TRUE(kivtest::turboDecodePlanes(jpeg, ref));
        // The second route starts from the file instead of from memory and asks for NV21. Its luma
        // plane comes first with rows exactly width bytes apart, so pixel (x, y) is at y * width +
        // x. Only this plane is compared.
        Record nv21(PXImage_createEmpty(0, 0, PX_FORMAT_NV21));
        ASSERT_EQ(0, PXImage_loadFromFile(nv21.get(), path.c_str()));
        ASSERT_EQ(ref.width, nv21->width);
        ASSERT_EQ(ref.height, nv21->height);
        int mismatches = 0;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x)
                mismatches += nv21->data[static_cast<size_t>(y) * ref.width + x] != ref.lumaAt(x, y);
        EXPECT_EQ(0, mismatches) << "luma of the codec path is TurboJPEG's";
    }
}

TEST(ToolkitWithStandins, EncodeAndSaveWriteTheImage) {
    kivtest::RwLogCapture quiet;
    kivtest::AndroidLogCapture quietToo;
    // Refers to the Quram function directly for the same reason as in the decode test. A null
    // buffer of size 0 must be answered with 0.
    ASSERT_EQ(0, QjpgGetImageInfoFromBuffer(nullptr, 0, 0, nullptr, nullptr));
    const std::string dir = kivtest::makeTempDir();
    for (const auto& path : kivtest::photographs()) {
        SCOPED_TRACE(path);
        const auto jpeg = kivtest::readFile(path);
        int w, h;
        auto rgba = turboPixels(jpeg, TJPF_RGBA, w, h);
        // The vector is both the encoders' input and the reference for the comparisons, so it must
        // stay alive and unchanged until the end of the loop body.
        Record img(PXImage_createWrap(rgba.data(), w, h, PX_FORMAT_RGBA, static_cast<int>(rgba.size()), 0));
        // Through the Quram functions: a record holding a JPEG stream.
        Record encoded(PXImage_encodeToJpeg(img.get(), 92));
        ASSERT_NE(nullptr, encoded);
        EXPECT_EQ(static_cast<unsigned>(PX_FORMAT_JPEG), encoded->format);
        // The record's size is the length of the stream here, not a pixel count. The bytes are
        // copied because the decode helper takes a vector.
        const std::vector<uint8_t> stream(encoded->data, encoded->data + encoded->size);
        int bw, bh;
        auto back = turboPixels(stream, TJPF_RGBA, bw, bh);
        ASSERT_EQ(w, bw);
        ASSERT_EQ(h, bh);
        // psnr reads rgba.size() bytes from both buffers, which is why the dimensions are asserted
        // first. The limit allows for the loss of JPEG compression.
        EXPECT_GT(kivtest::psnr(rgba.data(), back.data(), rgba.size()), 30.0);
        // Through the 2D layer's encoder.
        const std::string file = dir + "/saved.jpg";
        // The same file name is used for each photograph, so the result has to be read back before
        // the next pass saves again.
        ASSERT_EQ(0, PXImage_saveToFile(img.get(), file.c_str(), 92));
        back = turboPixels(kivtest::readFile(file), TJPF_RGBA, bw, bh);
        ASSERT_EQ(w, bw);
        EXPECT_GT(kivtest::psnr(rgba.data(), back.data(), rgba.size()), 30.0);
    }
}
