// The Quram function provider, checked against TurboJPEG's own decode.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>

#include "qjpg.h"
#include "test_files.h"
#include "psnr.h"
#include "turbo.h"

namespace {

std::vector<std::vector<uint8_t>> inputs() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& p : kivtest::photographs()) out.push_back(kivtest::readFile(p));
    for (const auto& p : kivtest::testImages()) out.push_back(kivtest::readFile(p));
    return out;
}

}  // namespace

TEST(QuramFunctions, DecodeRgbLayoutsAsTurboJpegDoes) {
    for (const auto& jpeg : inputs()) {
        int w = 0, h = 0;
        ASSERT_EQ(1, QjpgGetImageInfoFromBuffer(jpeg.data(), 0, static_cast<int>(jpeg.size()), &w, &h));
        // The first element spells out std::pair because the list's element type is deduced from
        // it alone; the bare braces after it are then converted to that type.
        for (auto [color, pf] : {std::pair{QJPG_COLOR_RGBA, TJPF_RGBA}, {QJPG_COLOR_BGRA, TJPF_BGRA}}) {
            std::vector<uint8_t> want;
            int rw, rh;
            ASSERT_TRUE(kivtest::turboDecode(jpeg, pf, want, rw, rh));
            ASSERT_EQ(rw, w);
            ASSERT_EQ(rh, h);
            // Sized from the reference, so both vectors have the same length and the comparison
            // below covers every byte, the fourth one of each pixel included.
            std::vector<uint8_t> got(want.size());
            ASSERT_EQ(1, QjpgDecodeBuffer(jpeg.data(), got.data(), static_cast<int>(jpeg.size()), color, 1));
            EXPECT_EQ(want, got) << w << "x" << h << " colour " << color;
        }
    }
}

TEST(QuramFunctions, DecodesPlanarYuvIntoTheToolkitsSize) {
    for (const auto& jpeg : inputs()) {
        kivtest::Planes ref;
        ASSERT_TRUE(kivtest::turboDecodePlanes(jpeg, ref));
        const int w = ref.width, h = ref.height;
        // One and a half bytes per pixel, rounded up when the product is odd: 33x33 gives (3267 +
        // 1) >> 1 = 1634. The cast comes first so that the product is formed in size_t.
        const size_t required = (3 * static_cast<size_t>(w) * h + 1) >> 1;
        std::vector<uint8_t> got(required + 16, 0xEE);
        ASSERT_EQ(1, QjpgDecodeBuffer(jpeg.data(), got.data(), static_cast<int>(jpeg.size()), QJPG_COLOR_YUV420P, 1));
        // This is the first byte after the required size, and it was filled with 0xEE beforehand,
        // so a decoder that runs on and changes it is noticed here.
        EXPECT_EQ(0xEE, got[required]) << "wrote past the toolkit's size";
        // Counted over the whole plane and checked once, so a wrong image gives one failure with
        // the number of differing pixels instead of one per pixel.
        int mismatches = 0;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) mismatches += got[static_cast<size_t>(row) * w + x] != ref.lumaAt(x, row);
        EXPECT_EQ(0, mismatches) << w << "x" << h;
        // Only here do the stream's own chroma samples map one to one onto the output planes.
        // Other subsamplings would have to be resampled first, and odd sizes would leave partial
        // blocks. For 4x2, luma is 8 and q is 2, so Cb is at 8 and 9 and Cr at 10 and 11.
        if (ref.subsampling == TJSAMP_420 && w % 2 == 0 && h % 2 == 0) {
            const size_t luma = static_cast<size_t>(w) * h, q = luma / 4;
            for (int cy = 0; cy < h / 2; ++cy)
                for (int cx = 0; cx < w / 2; ++cx) {
                    const size_t i = static_cast<size_t>(cy) * (w / 2) + cx;
                    ASSERT_EQ(ref.cbAt(cx * 2, cy * 2), got[luma + i]);
                    ASSERT_EQ(ref.crAt(cx * 2, cy * 2), got[luma + q + i]);
                }
        }
    }
}

TEST(QuramFunctions, EncodeHandsOverAMallocedStream) {
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    std::vector<uint8_t> bgra;
    int w, h;
    ASSERT_TRUE(kivtest::turboDecode(jpeg, TJPF_BGRA, bgra, w, h));
    unsigned char* stream = nullptr;
    int length = 0;
    ASSERT_EQ(1, QjpgEncodeToBuffer(&stream, &length, bgra.data(), w, h, QJPG_COLOR_BGRA, 95));
    ASSERT_NE(nullptr, stream);
    std::vector<uint8_t> back;
    int bw, bh;
    ASSERT_TRUE(kivtest::turboDecode(std::vector<uint8_t>(stream, stream + length), TJPF_BGRA, back, bw, bh));
    // The encoder hands the buffer over to the caller, who releases it with free. The decode above
    // works on a copy, so nothing refers to the stream any more.
    free(stream);
    EXPECT_EQ(w, bw);
    EXPECT_EQ(h, bh);
    // JPEG is lossy, so closeness is checked instead of equality. 30 dB corresponds to a mean
    // squared error of about 65 per byte.
    EXPECT_GT(kivtest::psnr(bgra.data(), back.data(), bgra.size()), 30.0);
}

TEST(QuramFunctions, RefuseWhatTheyDoNotKnow) {
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    std::vector<uint8_t> out(227 * 149 * 4), raw(6 * 5 * 2, 100);
    int w = -1, h = -1;
    EXPECT_EQ(0, QjpgGetImageInfoFromBuffer(raw.data(), 0, static_cast<int>(raw.size()), &w, &h));
    // A refused stream must leave the output arguments as they were, hence the starting value of
    // -1.
    EXPECT_EQ(-1, w);
    EXPECT_EQ(0, QjpgDecodeBuffer(jpeg.data(), out.data(), static_cast<int>(jpeg.size()), 3, 1));
    unsigned char* stream = nullptr;
    int length = 0;
    EXPECT_EQ(0, QjpgEncodeToBuffer(&stream, &length, raw.data(), 5, 5, QJPG_COLOR_YUV420P, 90))
        << "planar 4:2:0 needs even dimensions";
    EXPECT_EQ(0, QjpgEncodeToBuffer(&stream, &length, raw.data(), 6, 5, 99, 90));
    // Neither refused encode may leave a buffer behind, since a caller that sees 0 has nothing to
    // free.
    EXPECT_EQ(nullptr, stream);
}
