// The library with the working stand-ins on the loader's path: the factories find the plug-ins
// in their order, and every one-call function returns the image TurboJPEG itself decodes.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "KivJpegCodec.h"
#include "PXImage.h"
#include "android_log_capture.h"
#include "fastjpeg.h"
#include "qjpg.h"
#include "test_files.h"
#include "frames.h"
#include "psnr.h"
#include "turbo.h"

using namespace android;
using kivtest::Planes;

namespace {

// The one-call functions hand back raw heap blocks that the caller owns and must give back with
// free, not delete. Buffer ties that to scope, so a failed ASSERT that leaves the test early still
// frees the image. A null result never reaches the deleter.
struct Freer {
    void operator()(void* p) const { free(p); }
};
using Buffer = std::unique_ptr<unsigned char, Freer>;

std::vector<std::vector<uint8_t>> realImages() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& p : kivtest::photographs()) out.push_back(kivtest::readFile(p));
    for (const auto& p : kivtest::testImages()) out.push_back(kivtest::readFile(p));
    return out;
}

// Codec kind an encoder factory hands out: its TYPE, or its name for the built-in backends.
std::string kindOf(const KivJpegCodec* codec) {
    // A null codec becomes a word of its own, so a factory that finds nothing shows up as a
    // readable mismatch in the table test instead of a crash.
    if (!codec) return "none";
    switch (codec->codecType()) {
        case KivJpegCodec::TYPE_HW: return "board";
        case KivJpegCodec::TYPE_ARCSOFT: return "arcsoft";
        case KivJpegCodec::TYPE_QURAM: return "quram";
        default: return codec->codecName();
    }
}

// Expects a full luma plane at the start of the buffer with rows packed at ref.width and no
// padding. That fits the NV21, NV12 and YUVP outputs; the packed 4:2:2 ones need their own loop.
// Chroma is not looked at.
int lumaMismatches(const uint8_t* y, const Planes& ref) {
    int n = 0;
    for (int row = 0; row < ref.height; ++row)
        for (int x = 0; x < ref.width; ++x) n += y[static_cast<size_t>(row) * ref.width + x] != ref.lumaAt(x, row);
    return n;
}

}  // namespace

// Each case asks both factories for the same type and format. The encoder is also run, while the
// decoder is only created and released. Running it would need a larger buffer: out has 64 * 64 * 8
// = 32768 bytes, but a 227x149 NV21 image takes 33823 + 2 * 113 * 74 = 50547.
TEST(FactoriesWithStandins, PickThePluginsInTheirOrder) {
    kivtest::AndroidLogCapture quiet;
    std::vector<uint8_t> raw(64 * 64 * 4, 90), out(64 * 64 * 8);
    struct Case {
        KivJpegCodec::TYPE type;
        RAW_FORMAT format;
        const char* encoder;
        const char* decoder;
    };
    const Case cases[] = {
        {KivJpegCodec::TYPE_AUTO, RAW_NV21, "board", "board"},
        {KivJpegCodec::TYPE_HW, RAW_NV21, "board", "board"},
        {KivJpegCodec::TYPE_SW, RAW_NV21, "LibJpeg", "LibJpeg"},
        {KivJpegCodec::TYPE_SW, RAW_BGRA, "arcsoft", "arcsoft"},  // refused by libjpeg and Skia
        {KivJpegCodec::TYPE_SW, RAW_ARGB8888, "Skia", "arcsoft"},
        {KivJpegCodec::TYPE_ARCSOFT, RAW_NV21, "arcsoft", "arcsoft"},
        {KivJpegCodec::TYPE_QURAM, RAW_BGRA, "quram", "quram"},
        {KivJpegCodec::TYPE_QURAM, RAW_NV21, "board", "board"},  // Quram takes no NV21
        {KivJpegCodec::TYPE_QURAM, RAW_YUV420P, "quram", "quram"},
    };
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " format " << c.format);
        jpeg_encoder ej{};
        ej.inBuf = raw.data();
        ej.inBufSize = static_cast<int>(raw.size());
        ej.width = ej.height = 64;
        ej.format = c.format;
        ej.outBuf = out.data();
        ej.outBufSize = static_cast<int>(out.size());
        ej.quality = 90;
        KivJpegEncoder* enc = KivJpegEncoder::create(&ej, c.type);
        EXPECT_EQ(c.encoder, kindOf(enc));
        // No case expects "none", so a null encoder has already failed the check above; the guard
        // only lets the remaining cases run.
        if (enc) {
            EXPECT_EQ(ERR_NONE, enc->startEncodeSync(ej));
            KivJpegEncoder::release(enc);
        }
        jpeg_decoder dj{};
        dj.inBuf = const_cast<uint8_t*>(jpeg.data());
        dj.inBufSize = static_cast<int>(jpeg.size());
        dj.outBuf = out.data();
        dj.outBufSize = static_cast<int>(out.size());
        dj.format = c.format;
        dj.width = 227;
        dj.height = 149;
        KivJpegDecoder* dec = KivJpegDecoder::create(&dj, c.type);
        EXPECT_EQ(c.decoder, kindOf(dec));
        if (dec) KivJpegDecoder::release(dec);
    }
}

TEST(OneCallWithStandins, DecodeEveryFormatAsTurboJpegDoes) {
    // A call of our own keeps the Quram provider among the executable's libraries, where the
    // library looks its functions up.
    ASSERT_EQ(0, QjpgGetImageInfoFromBuffer(nullptr, 0, 0, nullptr, nullptr));
    kivtest::AndroidLogCapture quiet;
    for (const auto& jpeg : realImages()) {
        Planes ref;
        ASSERT_TRUE(kivtest::turboDecodePlanes(jpeg, ref));
        SCOPED_TRACE(testing::Message() << ref.width << "x" << ref.height);
        const int size = static_cast<int>(jpeg.size());
        for (unsigned fourcc : {PX_FORMAT_NV21, PX_FORMAT_NV12, PX_FORMAT_YUVP, PX_FORMAT_YUYV, PX_FORMAT_YVYU}) {
            // Both start at zero for each format, so matching sizes afterwards prove that this
            // call wrote them.
            int w = 0, h = 0;
            Buffer out(static_cast<unsigned char*>(fastJpegDecode(jpeg.data(), size, &w, &h, fourcc)));
            ASSERT_NE(nullptr, out) << kivtest::fourccName(fourcc);
            EXPECT_EQ(ref.width, w);
            EXPECT_EQ(ref.height, h);
            // In both packed layouts luma sits on the even bytes, so pixel x of a row is at (row *
            // w + x) * 2. The loop stops at x + 1 < w, which leaves out the unpaired last column
            // of an odd width: for 227 pixels it compares columns 0 to 225.
            if (fourcc == PX_FORMAT_YUYV || fourcc == PX_FORMAT_YVYU) {
                int n = 0;
                for (int row = 0; row < h; ++row)
                    for (int x = 0; x + 1 < w; ++x)
                        n += out.get()[(static_cast<size_t>(row) * w + x) * 2] != ref.lumaAt(x, row);
                EXPECT_EQ(0, n);
            } else {
                EXPECT_EQ(0, lumaMismatches(out.get(), ref));
            }
        }
        // The four-byte formats are compared whole, alpha included. The sizes have to be asserted
        // first, because memcmp reads want.size() bytes from a buffer whose length is known only
        // through w and h.
        for (auto [fourcc, pf] : {std::pair{PX_FORMAT_BGRA, TJPF_BGRA}, {PX_FORMAT_RGBA, TJPF_RGBA}}) {
            std::vector<uint8_t> want;
            int rw, rh, w = 0, h = 0;
            ASSERT_TRUE(kivtest::turboDecode(jpeg, pf, want, rw, rh));
            Buffer out(static_cast<unsigned char*>(fastJpegDecode(jpeg.data(), size, &w, &h, fourcc)));
            ASSERT_NE(nullptr, out);
            ASSERT_EQ(rw, w);
            ASSERT_EQ(rh, h);
            EXPECT_EQ(0, memcmp(want.data(), out.get(), want.size()));
        }
        int w = 0, h = 0;
        Buffer nv21(static_cast<unsigned char*>(fastJpegDecodeNV21(jpeg.data(), size, &w, &h)));
        ASSERT_NE(nullptr, nv21) << "the ArcSoft stand-in decodes every stream TurboJPEG reads";
        EXPECT_EQ(ref.width, w);
        EXPECT_EQ(0, lumaMismatches(nv21.get(), ref));
    }
}

TEST(OneCallWithStandins, EncodeEveryEntryFaithfully) {
    kivtest::AndroidLogCapture quiet;
    for (const auto& path : kivtest::photographs()) {
        const auto jpeg = kivtest::readFile(path);
        std::vector<uint8_t> bgra;
        int w, h;
        ASSERT_TRUE(kivtest::turboDecode(jpeg, TJPF_BGRA, bgra, w, h));
        Planes ref;
        ASSERT_TRUE(kivtest::turboDecodePlanes(jpeg, ref));
        // NV21 keeps one chroma pair for each 2x2 block, so the frame is cut to even sides, for
        // example 227x149 to 226x148. The BGRA and RGBA calls below keep the full picture, which
        // is why each Result carries its own expected size.
        const int ew = w & ~1, eh = h & ~1;
        const std::vector<uint8_t> nv21 = kivtest::toRawFrame(ref, RAW_NV21, ew, eh);
        std::vector<uint8_t> rgba(bgra);
        // Swapping bytes 0 and 2 of each pixel turns BGRA into RGBA; green and alpha stay where
        // they are.
        for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);

        struct Result {
            const char* what;
            Buffer stream;
            int length;
            int w, h;
        };
        std::vector<Result> results;
        int len = 0;
        // The order of the fields matters. A braced list is evaluated from left to right, so the
        // encoder has written len before the next element copies it. If length came before stream
        // in Result, it would get the value left by the previous call.
        results.push_back({"NV21",
                           Buffer(static_cast<unsigned char*>(
                               fastJpegEncodeNV21(&len, nv21.data(), static_cast<int>(nv21.size()), ew, eh, 90))),
                           len, ew, eh});
        results.push_back({"BGRA",
                           Buffer(static_cast<unsigned char*>(
                               fastJpegEncodeBGRA(&len, bgra.data(), static_cast<int>(bgra.size()), w, h, 90))),
                           len, w, h});
        results.push_back(
            {"Quram RGBA",
             Buffer(static_cast<unsigned char*>(fastJpegEncode(rgba.data(), w, h, PX_FORMAT_RGBA, &len, 90))), len, w,
             h});
        for (auto& r : results) {
            SCOPED_TRACE(testing::Message() << path << " " << r.what);
            ASSERT_NE(nullptr, r.stream);
            std::vector<uint8_t> back;
            int bw, bh;
            ASSERT_TRUE(kivtest::turboDecode(r.stream.get(), static_cast<size_t>(r.length), TJPF_BGRA, back, bw, bh));
            ASSERT_EQ(r.w, bw);
            ASSERT_EQ(r.h, bh);
            // Compare the common top-left part with the source picture.
            std::vector<uint8_t> a, b;
            // The two pictures need different strides when the source has an odd width: an NV21
            // result 226 pixels wide has rows of 904 bytes, the 227-pixel source rows of 908.
            // Copying the shared part into a and b gives psnr two arrays that line up byte for
            // byte.
            for (int row = 0; row < bh; ++row)
                for (int x = 0; x < bw * 4; ++x) {
                    a.push_back(back[static_cast<size_t>(row) * bw * 4 + x]);
                    b.push_back(bgra[static_cast<size_t>(row) * w * 4 + x]);
                }
            EXPECT_GT(kivtest::psnr(a.data(), b.data(), a.size()), 30.0);
        }
    }
}
