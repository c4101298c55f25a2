// The stand-in codec plug-ins, driven the way the library drives a plug-in: open the file,
// call its entry point, run the job on the object, release it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "KivJpegCodec.h"
#include "test_files.h"
#include "frames.h"
#include "psnr.h"
#include "turbo.h"

using namespace android;
using kivtest::Planes;

namespace {

using EncoderEntry = KivJpegEncoder* (*)(jpeg_encoder*);
using DecoderEntry = KivJpegDecoder* (*)(jpeg_decoder*);

// Both parameterised suites run once for each name here and expect formats 0, 1, 2, 4, 5, 7, 8 and
// 9 to work, so a plug-in added to this list has to take them all. The Quram plug-in is exercised
// only by the last test.
const char* const kCodecPlugins[] = {"libkivjpegboard.so", "libkivjpegarcsoft.so"};

std::string standin(const char* file) { return std::string(KIV_STANDIN_DIR) + "/" + file; }

// Encodes or decodes one job with a freshly opened plug-in; the status, or -1 when the
// plug-in refused the job.
int runEncode(const char* plugin, jpeg_encoder& job) {
    void* lib = dlopen(standin(plugin).c_str(), RTLD_NOW);
    // A library that does not load gets its own status, so the tests that expect -1 for a refusal
    // cannot pass just because the file is missing.
    if (!lib) return -100;
    auto entry = reinterpret_cast<EncoderEntry>(dlsym(lib, "create_KivJpegEncoder"));
    KivJpegEncoder* codec = entry ? entry(&job) : nullptr;
    // No codec exists to carry the library handle, so it is closed here. A missing entry point
    // ends up on this path too and counts as a refusal.
    if (!codec) {
        dlclose(lib);
        return -1;
    }
    // From here the codec carries the handle and this helper no longer closes it. A dlclose before
    // release would risk unmapping the code that the live object still runs.
    codec->mLibHandle = lib;
    const int status = codec->startEncodeSync(job);
    EXPECT_EQ(0, KivJpegEncoder::release(codec));
    return status;
}

// The decoding twin of runEncode, with the same status values. The job is passed by reference so
// that the caller sees the width and height the plug-in writes back.
int runDecode(const char* plugin, jpeg_decoder& job) {
    void* lib = dlopen(standin(plugin).c_str(), RTLD_NOW);
    if (!lib) return -100;
    auto entry = reinterpret_cast<DecoderEntry>(dlsym(lib, "create_KivJpegDecoder"));
    KivJpegDecoder* codec = entry ? entry(&job) : nullptr;
    if (!codec) {
        dlclose(lib);
        return -1;
    }
    codec->mLibHandle = lib;
    const int status = codec->startDecodeSync(job);
    EXPECT_EQ(0, KivJpegDecoder::release(codec));
    return status;
}

// Bytes of a tightly packed image. Formats 0, 5 and 8 take two bytes a pixel; 1, 2 and 4 are 4:2:0
// with the chroma sides rounded down, so 227x149 gives 33823 + 2 * 113 * 74 = 50547. Anything else
// counts as four bytes a pixel, which the tests use for 7 and 9.
size_t rawSize(int format, int w, int h) {
    switch (format) {
        case 0:
        case 5:
        case 8: return static_cast<size_t>(w) * h * 2;
        case 1:
        case 2:
        case 4: return static_cast<size_t>(w) * h + 2 * (w / 2) * (h / 2);
        default: return static_cast<size_t>(w) * h * 4;
    }
}

// A 4:4:0 stream of a real picture: TurboJPEG writes it, no shared image has that sampling.
std::vector<uint8_t> sampledAs440(const std::string& source) {
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    // An unreadable source gives an empty vector, which the decode test catches with its
    // ASSERT_FALSE before using the stream.
    if (!kivtest::turboDecode(kivtest::readFile(source), TJPF_RGB, rgb, w, h)) return {};
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer, a zero size and no flags, TurboJPEG allocates the output itself. The
    // stream is therefore copied into the vector first and the block then returned with tjFree,
    // not free.
    tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_440, 90, 0);
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

std::vector<std::vector<uint8_t>> decodeInputs() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& path : kivtest::photographs()) out.push_back(kivtest::readFile(path));
    for (const auto& path : kivtest::testImages()) out.push_back(kivtest::readFile(path));
    out.push_back(sampledAs440(kivtest::testdataPath("ijg/testorig.jpg")));
    return out;
}

// Mean absolute difference of the chroma of a raw YUV output against TurboJPEG's chroma
// under the top-left pixel of each group.
double chromaError(const uint8_t* raw, int format, const Planes& p) {
    const int w = p.width, h = p.height;
    const size_t luma = static_cast<size_t>(w) * h;
    double sum = 0;
    size_t n = 0;
    auto add = [&](uint8_t got, uint8_t want) {
        sum += std::abs(int(got) - int(want));
        ++n;
    };
    if (format == 0 || format == 5 || format == 8) {
        // Byte offsets of U and V in the four-byte group that two pixels share: 1 and 3 for format
        // 0, 3 and 1 for format 5, 0 and 2 for format 8. Luma takes the two remaining bytes, as
        // lumaOf reads them.
        const int u = format == 0 ? 1 : format == 5 ? 3 : 0, v = format == 0 ? 3 : format == 5 ? 1 : 2;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x + 1 < w; x += 2) {
                const uint8_t* g = raw + (static_cast<size_t>(row) * w + x) * 2;
                add(g[u], p.cbAt(x, row));
                add(g[v], p.crAt(x, row));
            }
    } else {
        // The 4:2:0 chroma follows the luma plane at half size, rounded down. For 227x149 that is
        // 113x74 samples: format 4 holds U from byte 33823 and V from 33823 + 8362 = 42185, while
        // formats 1 and 2 interleave the pairs, U first in 1 and V first in 2.
        const int cw = w / 2;
        for (int cy = 0; cy < h / 2; ++cy)
            for (int cx = 0; cx < cw; ++cx) {
                const size_t i = static_cast<size_t>(cy) * cw + cx;
                uint8_t u, v;
                if (format == 4) {
                    u = raw[luma + i];
                    v = raw[luma + static_cast<size_t>(cw) * (h / 2) + i];
                } else {
                    u = raw[luma + 2 * i + (format == 1 ? 0 : 1)];
                    v = raw[luma + 2 * i + (format == 1 ? 1 : 0)];
                }
                // cbAt and crAt take luma coordinates, so chroma sample (cx, cy) is checked
                // against pixel (2 * cx, 2 * cy), the top-left one of its block.
                add(u, p.cbAt(cx * 2, cy * 2));
                add(v, p.crAt(cx * 2, cy * 2));
            }
    }
    // An image too small to hold a single chroma group adds no samples; it reports no error
    // instead of dividing by zero.
    return n ? sum / n : 0;
}

uint8_t lumaOf(const uint8_t* raw, int format, int w, int x, int row) {
    // Formats 0 and 5 begin each pixel pair with luma, format 8 with chroma, hence the extra 1
    // below. The other YUV layouts start with a plain luma plane.
    if (format == 0 || format == 5) return raw[(static_cast<size_t>(row) * w + x) * 2];
    if (format == 8) return raw[(static_cast<size_t>(row) * w + x) * 2 + 1];
    return raw[static_cast<size_t>(row) * w + x];
}

}  // namespace

class PluginDecode : public ::testing::TestWithParam<const char*> {};

// Every output layout from every kind of stream: real dimensions written back, luma exactly
// TurboJPEG's, chroma TurboJPEG's (exact where the stream is 4:2:0 and the output too), BGRA
// exactly TurboJPEG's BGRA.
TEST_P(PluginDecode, GivesTurboJpegsImageInEveryLayout) {
    for (const auto& jpeg : decodeInputs()) {
        ASSERT_FALSE(jpeg.empty());
        Planes ref;
        ASSERT_TRUE(kivtest::turboDecodePlanes(jpeg, ref));
        for (int format : {0, 1, 2, 4, 5, 7, 8, 9}) {
            SCOPED_TRACE(testing::Message()
                         << ref.width << "x" << ref.height << " sampling " << ref.subsampling << " format " << format);
            // The 64 extra bytes are a guard zone. The job is told only the exact image size, so
            // out[job.outBufSize] is the first guard byte and must still hold 0xEE after the
            // decode.
            std::vector<uint8_t> out(rawSize(format, ref.width, ref.height) + 64, 0xEE);
            jpeg_decoder job{};
            job.inBuf = const_cast<uint8_t*>(jpeg.data());
            job.inBufSize = static_cast<int>(jpeg.size());
            job.outBuf = out.data();
            job.outBufSize = static_cast<int>(rawSize(format, ref.width, ref.height));
            job.format = static_cast<RAW_FORMAT>(format);
            // Deliberately wrong dimensions: the checks after the decode pass only if the plug-in
            // replaces them with those of the stream.
            job.width = 1;
            job.height = 1;
            ASSERT_EQ(0, runDecode(GetParam(), job));
            EXPECT_EQ(ref.width, job.width);
            EXPECT_EQ(ref.height, job.height);
            EXPECT_EQ(0xEE, out[job.outBufSize]) << "wrote past the output buffer";
            // Formats 7 and 9 have no YUV planes, so the whole buffer is compared with TurboJPEG's
            // BGRA or RGBA and the luma and chroma checks are skipped.
            if (format == 7 || format == 9) {
                std::vector<uint8_t> bgra;
                int w, h;
                ASSERT_TRUE(kivtest::turboDecode(jpeg, format == 7 ? TJPF_BGRA : TJPF_RGBA, bgra, w, h));
                EXPECT_EQ(0, memcmp(bgra.data(), out.data(), bgra.size()));
                continue;
            }
            // The last column of an odd width is left out for all the YUV layouts, because the
            // packed ones have no complete pair for it. At 227 pixels the comparison covers 226.
            int lumaMismatches = 0;
            for (int row = 0; row < ref.height; ++row)
                for (int x = 0; x < ref.width - (ref.width & 1); ++x)
                    lumaMismatches += lumaOf(out.data(), format, ref.width, x, row) != ref.lumaAt(x, row);
            EXPECT_EQ(0, lumaMismatches);
            const double err = chromaError(out.data(), format, ref);
            // Chroma can match exactly only when neither side is resampled, that is, a 4:2:0
            // stream into format 1, 2 or 4. Other combinations may differ by 6 levels on average.
            const bool sameSampling = ref.subsampling == TJSAMP_420 && format != 0 && format != 5 && format != 8;
            EXPECT_LE(err, sameSampling ? 0.0 : 6.0);
        }
    }
}

TEST_P(PluginDecode, RefusesWhatItCannotWrite) {
    auto jpeg = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    std::vector<uint8_t> out(227 * 149 * 4);
    jpeg_decoder job{};
    job.inBuf = jpeg.data();
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    // None of these values is a layout the plug-ins write, and -1 requires the refusal to come
    // from the entry point, before any object exists.
    for (int format : {3, 6, 10, -1}) {
        job.format = static_cast<RAW_FORMAT>(format);
        EXPECT_EQ(-1, runDecode(GetParam(), job)) << "format " << format;
    }
    job.format = RAW_NV21;
    // 33823 bytes hold just the luma plane, while NV21 needs 50547. Whether the plug-in refuses at
    // creation or fails in the run is left open, but the stream's width must be in the job
    // afterwards.
    job.outBufSize = 227 * 149;  // too small for NV21
    EXPECT_NE(0, runDecode(GetParam(), job));
    EXPECT_EQ(227, job.width);

    // Forty bytes end inside the headers of the JPEG. The output size is put back to the full
    // buffer so that the broken stream is the only reason left to fail.
    std::vector<uint8_t> garbage(jpeg.begin(), jpeg.begin() + 40);
    job.inBuf = garbage.data();
    job.inBufSize = static_cast<int>(garbage.size());
    job.outBufSize = static_cast<int>(out.size());
    EXPECT_NE(0, runDecode(GetParam(), job));
}

// A stream coded in RGB has no YCbCr planes; its YUV output is TurboJPEG's own conversion of
// the decoded RGB. CMYK has none without colour management and is refused.
TEST_P(PluginDecode, RgbStreamsComeOutInYuvAndCmykIsRefused) {
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("reftest/rgb.jpg"));
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(kivtest::turboDecode(jpeg, TJPF_RGB, rgb, w, h));
    std::vector<uint8_t> y(static_cast<size_t>(w) * h);
    tjhandle tj = tjInitCompress();
    // TJSAMP_GRAY makes TurboJPEG produce luma alone, so the two chroma pointers may be null, and
    // null strides mean rows packed at the plane width. The temporary array lives until the call
    // returns, which is long enough. NV21 begins with luma, so y.size() bytes can be compared
    // directly.
    ASSERT_EQ(0, tjEncodeYUVPlanes(tj, rgb.data(), w, w * 3, h, TJPF_RGB,
                                   std::array<unsigned char*, 3>{y.data(), nullptr, nullptr}.data(), nullptr,
                                   TJSAMP_GRAY, 0));
    tjDestroy(tj);
    std::vector<uint8_t> out(rawSize(RAW_NV21, w, h));
    jpeg_decoder job{};
    job.inBuf = const_cast<uint8_t*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.format = RAW_NV21;
    ASSERT_EQ(0, runDecode(GetParam(), job));
    EXPECT_EQ(0, memcmp(y.data(), out.data(), y.size()));

    const auto cmyk = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-cmyk-1.jpg"));
    job.inBuf = const_cast<uint8_t*>(cmyk.data());
    job.inBufSize = static_cast<int>(cmyk.size());
    EXPECT_NE(0, runDecode(GetParam(), job));
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginDecode, ::testing::ValuesIn(kCodecPlugins));

class PluginEncode : public ::testing::TestWithParam<const char*> {};

// Every input layout of a real picture round-trips through TurboJPEG with the image intact.
TEST_P(PluginEncode, EncodesEveryLayoutFaithfully) {
    Planes src;
    ASSERT_TRUE(kivtest::turboDecodePlanes(kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg")), src));
    const int w = 226, h = 148;  // even, so that every layout carries the whole picture
    std::vector<uint8_t> rgb;
    int rw, rh;
    ASSERT_TRUE(
        kivtest::turboDecode(kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg")), TJPF_BGRA, rgb, rw, rh));
    for (int format : {0, 1, 2, 4, 5, 7, 8, 9}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        std::vector<uint8_t> raw;
        // Despite its name, rgb holds BGRA pixels in rows of rw, the full source width, while raw
        // is cropped to rows of w. Each side therefore needs its own stride, and format 9 also
        // exchanges blue and red.
        if (format == 7 || format == 9) {
            raw.resize(static_cast<size_t>(w) * h * 4);
            for (int row = 0; row < h; ++row)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = &rgb[(static_cast<size_t>(row) * rw + x) * 4];
                    uint8_t* q = &raw[(static_cast<size_t>(row) * w + x) * 4];
                    if (format == 7)
                        memcpy(q, p, 4);
                    else {
                        q[0] = p[2];
                        q[1] = p[1];
                        q[2] = p[0];
                        q[3] = p[3];
                    }
                }
        } else {
            raw = kivtest::toRawFrame(src, format, w, h);
        }
        std::vector<uint8_t> out(w * h * 4);
        jpeg_encoder job{};
        job.inBuf = raw.data();
        job.inBufSize = static_cast<int>(raw.size());
        job.width = w;
        job.height = h;
        job.format = static_cast<RAW_FORMAT>(format);
        job.outBuf = out.data();
        job.outBufSize = static_cast<int>(out.size());
        job.quality = 95;
        ASSERT_EQ(0, runEncode(GetParam(), job));
        // A size that was never set, or a bare stub of a stream, stops here. The buffer is then
        // cut to jpegSize so that TurboJPEG reads the stream alone and not the unused rest.
        ASSERT_GT(job.jpegSize, 100);
        out.resize(job.jpegSize);
        Planes back;
        ASSERT_TRUE(kivtest::turboDecodePlanes(out, back));
        EXPECT_EQ(w, back.width);
        EXPECT_EQ(h, back.height);
        std::vector<uint8_t> gotY, wantY, gotU, wantU;
        // Luma and Cb are gathered for each pixel of the cropped area, so images with different
        // chroma sampling can still be compared sample by sample. The limit for Cb is lower than
        // for luma, 33 dB against 35, which leaves room for the resampling.
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                gotY.push_back(back.lumaAt(x, row));
                wantY.push_back(src.lumaAt(x, row));
                gotU.push_back(back.cbAt(x, row));
                wantU.push_back(src.cbAt(x, row));
            }
        EXPECT_GT(kivtest::psnr(gotY.data(), wantY.data(), gotY.size()), 35.0);
        EXPECT_GT(kivtest::psnr(gotU.data(), wantU.data(), gotU.size()), 33.0);
    }
}

TEST_P(PluginEncode, RefusesUnknownLayoutsAndShortOutput) {
    // The input is large enough for a 64x64 image of four bytes a pixel, but 64 bytes of output
    // cannot hold even the headers and one quantisation table of a JPEG.
    std::vector<uint8_t> raw(64 * 64 * 4, 100), out(64);
    jpeg_encoder job{};
    job.inBuf = raw.data();
    job.inBufSize = static_cast<int>(raw.size());
    job.width = 64;
    job.height = 64;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = 90;
    for (int format : {3, 6, 10}) {
        job.format = static_cast<RAW_FORMAT>(format);
        EXPECT_EQ(-1, runEncode(GetParam(), job)) << "format " << format;
    }
    job.format = RAW_NV21;
    EXPECT_NE(0, runEncode(GetParam(), job)) << "a stream that does not fit must fail";
    // A failed encode must report no length, so that a caller does not take a partial stream for a
    // finished one.
    EXPECT_EQ(0, job.jpegSize);
    job.width = 0;
    EXPECT_EQ(-1, runEncode(GetParam(), job));
    job.width = 64;
    // NV21 at 64x64 needs 6144 bytes and the job states 6143. The refusal has to come at creation,
    // hence -1 and not just any failure.
    job.inBufSize = 64 * 64 * 3 / 2 - 1;  // one byte short of the NV21 image
    EXPECT_EQ(-1, runEncode(GetParam(), job)) << "would read past the stated input";
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginEncode, ::testing::ValuesIn(kCodecPlugins));

// Looks at new codec objects without starting an encode, so the job has no output buffer. Quram is
// given BGRA because the factory table for the library shows it does not take NV21.
TEST(PluginObjects, ReportTheirKindAndAreNotShared) {
    std::vector<uint8_t> raw(16 * 16 * 2, 128);
    jpeg_encoder job{};
    job.inBuf = raw.data();
    job.width = job.height = 16;
    job.format = RAW_NV21;
    const std::pair<const char*, KivJpegCodec::TYPE> kinds[] = {{"libkivjpegboard.so", KivJpegCodec::TYPE_HW},
                                                                {"libkivjpegarcsoft.so", KivJpegCodec::TYPE_ARCSOFT},
                                                                {"libkivjpegquram.so", KivJpegCodec::TYPE_QURAM}};
    for (const auto& [file, type] : kinds) {
        void* lib = dlopen(standin(file).c_str(), RTLD_NOW);
        ASSERT_NE(nullptr, lib) << dlerror();
        auto entry = reinterpret_cast<EncoderEntry>(dlsym(lib, "create_KivJpegEncoder"));
        ASSERT_NE(nullptr, entry);
        job.format = type == KivJpegCodec::TYPE_QURAM ? RAW_BGRA : RAW_NV21;
        KivJpegEncoder* codec = entry(&job);
        ASSERT_NE(nullptr, codec);
        EXPECT_EQ(type, codec->codecType());
        EXPECT_NE(nullptr, codec->codecName());
        // The entry point leaves the handle empty; whoever opened the library fills it in, as
        // runEncode does. No job may be attached yet either.
        EXPECT_EQ(nullptr, codec->mLibHandle);
        EXPECT_EQ(nullptr, codec->mJob);
        // Zero from decref on a new object shows that nobody else holds a reference. The call does
        // not destroy the codec, which is still needed to take the handle and go through release.
        EXPECT_EQ(0, codec->decref());
        codec->mLibHandle = lib;
        EXPECT_EQ(0, KivJpegEncoder::release(codec));
    }
}
