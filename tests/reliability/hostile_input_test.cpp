// Hostile input, run under ASan in CI: damaged real JPEGs through every decode entry point and
// output format, and image sizes at the limits of 32-bit arithmetic through every sizing and
// allocating function. Nothing may crash, read or write out of bounds, leak, or report success
// with a result that cannot be right.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "PXImage.h"
#include "PXImageOps.h"
#include "fastjpeg.h"
#include "fuzz/stoppers.h"
#include "hostile_jpeg.h"
#include "kivcodec.h"
#include "quiet_logs.h"
#include "test_files.h"
#include "synthetic.h"
#include "formats.h"

namespace {

using android::KivJpegDecoder;
using android::KivJpegEncoder;

const android::RAW_FORMAT kDecoderFormats[] = {android::RAW_NV21, android::RAW_NV12, android::RAW_YUYV,
                                               android::RAW_YVYU};
const std::vector<uint32_t>& kFourccs = kivtest::allFormats();

struct Probe {
    bool found = false;
    int width = 0;
    int height = 0;
};

Probe probe(const std::vector<unsigned char>& bytes) {
    const auto bounded = kivfuzz::withStoppers(bytes.data(), bytes.size());
    Probe p;
    p.found = KivJpegDecoder::get_WH(bounded.data(), p.width, p.height) == 1;
    return p;
}

// The libjpeg decoder on a job sized for the probed image (or a small guess when the probe finds
// no frame), output buffer exactly as long as the job says.
void decodeWithLibjpeg(const kivtest::HostileInput& input, android::RAW_FORMAT format, const Probe& p) {
    const int width = p.found ? p.width : 16;
    const int height = p.found ? p.height : 16;
    const long long bytes = static_cast<long long>(width) * height * 2 + width * 2 + 64;
    if (bytes > (64 << 20)) return;  // refused before any scan data by the size check anyway
    // Not cleared: most damaged streams fail long before the decoder writes, and clearing
    // megabytes for each of them would cost more than all the decoding.
    std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<size_t>(bytes)]);
    std::vector<unsigned char> in(input.bytes);
    android::jpeg_decoder job{};
    job.inBuf = in.empty() ? nullptr : in.data();
    job.inBufSize = static_cast<int>(in.size());
    job.outBuf = out.get();
    job.outBufSize = static_cast<int>(bytes);
    job.format = format;
    job.width = width;
    job.height = height;
    KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    ASSERT_NE(decoder, nullptr);
    const int status = decoder->startDecodeSync(job);
    KivJpegDecoder::release(decoder);
    EXPECT_TRUE(status == 0 || status == 1 || status == 5 || status == 6) << input.what << ": status " << status;
    if (status == 0) {
        EXPECT_TRUE(job.width > 0 && job.height > 0) << input.what;
    }
}

void decodeInOneCall(const kivtest::HostileInput& input, unsigned fourcc) {
    const void* data = input.bytes.empty() ? nullptr : input.bytes.data();
    const int size = static_cast<int>(input.bytes.size());
    int width = -1, height = -1;
    void* pixels = fastJpegDecode(data, size, &width, &height, fourcc);
    if (pixels) {
        EXPECT_TRUE(width > 0 && height > 0) << input.what;
    }
    std::free(pixels);
    width = height = -1;
    pixels = fastJpegDecodeNV21(data, size, &width, &height);
    if (pixels) {
        EXPECT_TRUE(width > 0 && height > 0) << input.what;
    }
    std::free(pixels);
}

// The toolkit's decode into a record of `format`: header-only, or owning a buffer for a size
// that may not be the image's. A success must leave a record that holds its whole image.
void decodeIntoRecord(const kivtest::HostileInput& input, unsigned format, bool ownBuffer) {
    PXImage* img = ownBuffer ? PXImage_createNew(32, 32, format) : PXImage_createEmpty(0, 0, format);
    ASSERT_NE(img, nullptr);
    const int code = PXImage_decodeFromJpeg(img, input.bytes.empty() ? nullptr : input.bytes.data(),
                                            static_cast<unsigned>(input.bytes.size()));
    EXPECT_LE(code, 0) << input.what;
    if (code == 0) {
        EXPECT_NE(img->data, nullptr) << input.what;
        EXPECT_GE(PXImage_size(img), static_cast<unsigned>(PXImage_requiredSize(img->width, img->height, format)))
            << input.what;
    }
    PXImage_destroy(img);
}

// A lossless transform of the damaged stream, the turn and options changing with `n`: a status
// of the interface, and on success a whole JPEG stream.
void transformLosslessly(const kivtest::HostileInput& input, size_t n) {
    kivcodec_transform_options o;
    kivcodec_transform_options_init(&o);
    o.turn = static_cast<uint32_t>(n % 8);
    const uint32_t extras[] = {0, KIVCODEC_TRANSFORM_TRIM, KIVCODEC_TRANSFORM_GREY, KIVCODEC_TRANSFORM_PROGRESSIVE,
                               KIVCODEC_TRANSFORM_OPTIMIZE | KIVCODEC_TRANSFORM_CROP};
    o.flags = extras[n % 5];  // 8 and 5 coprime: every pair within 40 calls
    o.crop_x = 9, o.crop_y = 5, o.crop_width = 17, o.crop_height = 0;
    o.restart_rows = static_cast<int32_t>(n % 3);
    kivcodec_context* ctx = kivcodec_create();
    void* out = nullptr;
    size_t size = 0;
    const int status = kivcodec_transform(ctx, input.bytes.data(), input.bytes.size(), &o, &out, &size);
    EXPECT_TRUE(status <= 0 && status >= KIVCODEC_ERROR_INTERNAL + 1) << input.what << ": " << status;
    if (status == KIVCODEC_OK) {
        const auto* b = static_cast<const unsigned char*>(out);
        EXPECT_TRUE(size >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[size - 2] == 0xFF && b[size - 1] == 0xD9)
            << input.what;
    } else {
        EXPECT_EQ(nullptr, out) << input.what;
    }
    kivcodec_free(out);
    kivcodec_destroy(ctx);
}

class HostileJpeg : public ::testing::TestWithParam<std::string> {
protected:
    kivtest::QuietLogs quiet;
};

TEST_P(HostileJpeg, DamagedStreamsThroughEveryDecoder) {
    KIV_REQUIRE_TESTDATA();
    const auto variants = kivtest::hostileVariants(GetParam(), 0x8eed);
    ASSERT_FALSE(variants.empty());
    size_t i = 0;
    for (const auto& input : variants) {
        const Probe p = probe(input.bytes);
        if (p.found) {
            EXPECT_TRUE(p.width <= 65535 && p.height <= 65535) << input.what;
        }
        decodeWithLibjpeg(input, kDecoderFormats[i % 4], p);
        // Every third variant through the one-call decoders too: each call looks for the codec
        // plug-ins on disk, and that search, not the decoding, would dominate the suite's time.
        if (i % 3 == 0) decodeInOneCall(input, kFourccs[(i / 3) % kFourccs.size()]);
        // The toolkit's decoder (one-call path, then the 2D layer's) every fifth variant, into
        // every format in turn, with and without a buffer of the record's own.
        if (i % 5 == 0) {
            const size_t k = i / 5;
            decodeIntoRecord(input, kFourccs[k % kFourccs.size()], k % 2 == 1);
        }
        // The lossless transforms every 16th variant (each reads and writes the whole stream).
        if (i % 16 == 0) transformLosslessly(input, i / 16);
        ASSERT_EQ(android::KivJpegLibjpegDec::sharedHolders(), 0) << input.what;
        if (HasFailure()) break;
        ++i;
    }
    RecordProperty("variants", static_cast<int>(variants.size()));
}

std::vector<std::string> jpegFilesOrNone() {
    auto files = kivtest::realJpegFiles();
    if (files.empty()) files.push_back("(no test images)");
    return files;
}

INSTANTIATE_TEST_SUITE_P(RealFiles, HostileJpeg, ::testing::ValuesIn(jpegFilesOrNone()), [](const auto& info) {
    std::string name = info.param.substr(info.param.find_last_of('/') + 1);
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// Sizes at the limits: zero, one, odd, negative, 65535 x 65535, and products just past 2^31 and
// 2^32 (which wrap to small positive numbers in 32-bit arithmetic).
struct Dims {
    int width;
    int height;
};
const Dims kLimits[] = {{0, 0},
                        {0, 1},
                        {1, 0},
                        {1, 1},
                        {3, 3},
                        {1, 7},
                        {-1, 1},
                        {1, -1},
                        {-2, -3},
                        {-65536, -65536},
                        {65535, 65535},
                        {46341, 46341},
                        {37838, 37838},
                        {23171, 23171},
                        {32768, 32768},
                        {32769, 32768},
                        {65537, 65537},
                        {2, INT_MAX},
                        {INT_MAX, INT_MAX},
                        {INT_MIN, -1}};

long long pixels(const Dims& d) { return static_cast<long long>(d.width) * d.height; }

TEST(HostileSizes, EncodeEstimatesNeverWrapIntoASmallSize) {
    for (const auto& d : kLimits) {
        for (int quality : {0, 50, 85, 100}) {
            const int estimate = KivJpegEncoder::estimateEncodeBufSize(d.width, d.height, quality);
            // Either refused (<= 0) or at least the 6.26 bits per pixel of the smallest quality.
            if (estimate > 0) {
                EXPECT_GE(estimate, pixels(d) * 6 / 8) << d.width << "x" << d.height;
            }
        }
        for (int format = -1; format <= 10; ++format) {
            const int raw = KivJpegEncoder::estimateEncodeBufSize(d.width, d.height,
                                                                  static_cast<android::RAW_FORMAT>(format));
            if (raw > 0) {
                EXPECT_GE(raw, pixels(d)) << d.width << "x" << d.height << " format " << format;
            }
        }
    }
}

TEST(HostileSizes, RequiredSizeIsExactOrRefused) {
    for (const auto& d : kLimits) {
        for (unsigned format : kFourccs) {
            const int size = PXImage_requiredSize(d.width, d.height, format);
            if (d.width < 1 || d.height < 1) {
                EXPECT_EQ(size, 0) << d.width << "x" << d.height;
                continue;
            }
            const long long bpp2 = (format == PX_FORMAT_NV21 || format == PX_FORMAT_NV12 || format == PX_FORMAT_YV12 ||
                                    format == PX_FORMAT_YUVP)
                                       ? 3
                                   : (format == PX_FORMAT_YUYV || format == PX_FORMAT_YVYU) ? 4
                                   : format == PX_FORMAT_GREY                               ? 2
                                   : (format == PX_FORMAT_RGB8 || format == PX_FORMAT_BGR8) ? 6
                                                                                            : 8;
            const long double wide = static_cast<long double>(pixels(d));  // exact: 64 mantissa bits
            const long double exact = bpp2 == 3 ? std::floor((3 * wide + 1) / 2) : wide * bpp2 / 2;
            // Exact, or refused (0) where the size or a step on the way to it leaves 32 bits.
            const bool exactOrRefused = size == exact || (size == 0 && 3 * exact > INT_MAX);
            EXPECT_TRUE(exactOrRefused) << d.width << "x" << d.height << " format " << format << ": " << size;
        }
    }
}

TEST(HostileSizes, CreateAndAllocateRefuseWhatDoesNotFit) {
    kivtest::QuietLogs quiet;
    for (const auto& d : kLimits) {
        for (unsigned format : kFourccs) {
            const int required = PXImage_requiredSize(d.width, d.height, format);
            if (required > (1 << 20)) continue;  // a real size, too big to take here
            if (required <= 0) {
                EXPECT_EQ(PXImage_createNew(d.width, d.height, format), nullptr) << d.width << "x" << d.height;
                PXImage* empty = PXImage_createEmpty(d.width, d.height, format);
                if (required <= 0) {
                    EXPECT_EQ(PXImage_allocate(empty), PX_ERROR_INVALID_PARAM);
                }
                PXImage_destroy(empty);
                continue;
            }
            PXImage* img = PXImage_createNew(d.width, d.height, format);
            ASSERT_NE(img, nullptr);
            EXPECT_EQ(PXImage_size(img), static_cast<unsigned>(required));
            std::memset(img->data, 0, required);  // the whole buffer is there
            PXImage_destroy(img);
        }
    }
}

TEST(HostileSizes, OneCallEncodersRefuseSizesThatDoNotFit) {
    kivtest::QuietLogs quiet;
    // The encoders take the frame's length on trust (only its being nonzero is checked), so only
    // sizes that must be refused before any pixel is read are tried, on a frame of 64 bytes.
    std::vector<unsigned char> frame(64, 0x80);
    for (const auto& d : kLimits) {
        if (pixels(d) > 0 && pixels(d) <= INT_MAX && d.width > 0) continue;
        int outSize = -1;
        EXPECT_EQ(fastJpegEncodeNV21(&outSize, frame.data(), 64, d.width, d.height, 90), nullptr)
            << d.width << "x" << d.height;
        EXPECT_EQ(fastJpegEncodeBGRA(&outSize, frame.data(), 64, d.width, d.height, 90), nullptr)
            << d.width << "x" << d.height;
    }
}

// Records whose header claims sizes at the limits while the buffer they wrap holds 64 bytes and
// records that length: no operation may reach past those 64 bytes.
TEST(HostileSizes, RecordOperationsStayInsideTheRecordedSize) {
    kivtest::QuietLogs quiet;
    std::vector<unsigned char> small(64, 0x33);
    std::vector<unsigned char> other(64, 0x44);
    std::vector<Dims> sizes(std::begin(kLimits), std::end(kLimits));
    sizes.insert(sizes.end(), {{100, 50}, {17, 1}, {8, 8}, {5, 4}});  // a little or a lot too big
    for (const auto& d : sizes) {
        for (unsigned format : {PX_FORMAT_RGBA, PX_FORMAT_NV21, PX_FORMAT_YUYV, PX_FORMAT_GREY, PX_FORMAT_RGB8}) {
            if (PXImage_requiredSize(d.width, d.height, format) > 0 &&
                PXImage_requiredSize(d.width, d.height, format) <= 64)
                continue;  // genuinely fits
            PXImage* src = PXImage_createWrap(small.data(), d.width, d.height, format, 64, 0);
            PXImage* dst = PXImage_createWrap(other.data(), d.width, d.height, PX_FORMAT_RGBA, 64, 0);
            PXImage* tiny = PXImage_createWrap(other.data(), 4, 4, PX_FORMAT_RGBA, 64, 0);
            const std::string what = std::to_string(d.width) + "x" + std::to_string(d.height);
            // Whatever each one decides, it answers with 0 or a negative code and touches
            // nothing outside the 64 bytes (ASan watches).
            // (In this order: converting into src gives it tiny's size, so that comes last.)
            for (int code :
                 {PXImage_convert(src, tiny), PXImage_crop(src, tiny, 0, 0), PXImage_drawImage(src, tiny, 0, 0),
                  PXImage_drawImage(tiny, dst, 1, 1), PXImage_rotate(src, 90), PXImage_scale(src, tiny),
                  PXImage_scale(tiny, dst), PXImage_convert(tiny, src)}) {
                EXPECT_LE(code, 0) << what;
            }
            PXImage_destroy(PXImage_clone(src));
            PXImage_destroy(PXImage_copyAndConvert(src, PX_FORMAT_BGRA));
            PXImage_destroy(src);
            PXImage_destroy(dst);
            PXImage_destroy(tiny);
        }
    }
}

TEST(HostileSizes, DecodersRefuseFramesWhoseOutputDoesNotFit) {
    kivtest::QuietLogs quiet;
    for (const auto& d : {Dims{65535, 65535}, Dims{37838, 37838}, Dims{46341, 46341}, Dims{65535, 32769}}) {
        const auto jpeg = kivtest::frameHeaderClaiming(d.width, d.height);
        int width = 0, height = 0;
        for (unsigned fourcc : kFourccs) {
            void* pixels = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, fourcc);
            EXPECT_EQ(pixels, nullptr) << d.width << "x" << d.height;
            std::free(pixels);
        }
        for (int format = 0; format <= 12; ++format) {
            const auto bounded = kivfuzz::withStoppers(jpeg.data(), jpeg.size());
            const int estimate = KivJpegDecoder::estimateDecodeBufSize(bounded.data(),
                                                                       static_cast<android::RAW_FORMAT>(format), &width,
                                                                       &height);
            EXPECT_TRUE(estimate == 0 || estimate >= static_cast<long long>(d.width) * d.height) << format;
        }
    }
}

}  // namespace
