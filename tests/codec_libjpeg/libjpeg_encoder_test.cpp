// The libjpeg encoder backend: streams checked with TurboJPEG, failure rows, progress.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "frames.h"
#include "test_files.h"
#include "turbo_oracle.h"

using namespace android;
using kivtest::AndroidLogCapture;

namespace {

constexpr int kDebug = 3;
constexpr int kWarn = 5;
constexpr int kError = 6;
const std::string kTag = "KivJpegLibjpeg";

struct EncodeResult {
    int status = -1;
    std::vector<std::uint8_t> stream;
};

// Runs one synchronous job on the shared encoder; the output buffer is generous unless given.
EncodeResult encodeFrame(std::vector<std::uint8_t>& frame, int width, int height, int format, int quality = 90,
                         int outSize = -1, KivJpegListener* listener = nullptr) {
    jpeg_encoder job{};
    job.inBuf = frame.data();
    job.inBufSize = static_cast<int>(frame.size());
    job.width = width;
    job.height = height;
    job.format = static_cast<RAW_FORMAT>(format);
    std::vector<std::uint8_t> out(outSize >= 0 ? outSize : width * height * 4 + 4096);
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = quality;
    job.listener = listener;
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(nullptr);
    EncodeResult result;
    result.status = encoder->startEncodeSync(job);
    KivJpegEncoder::release(encoder);
    if (result.status == 0) result.stream.assign(out.begin(), out.begin() + job.jpegSize);
    return result;
}

// Offset of the first marker `code` before the scan data, or -1.
long findHeaderMarker(const std::vector<std::uint8_t>& jpeg, std::uint8_t code) {
    for (std::size_t i = 2; i + 3 < jpeg.size();) {
        if (jpeg[i] != 0xFF) return -1;
        if (jpeg[i + 1] == code) return static_cast<long>(i);
        if (jpeg[i + 1] == 0xDA) return -1;
        i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
    }
    return -1;
}

struct EncodeCase {
    int format;
    int width;
    int height;
};

std::string caseName(const testing::TestParamInfo<EncodeCase>& info) {
    static const char* names[] = {"YUYV", "NV12", "NV21", "", "", "", "", "", "UYVY"};
    return std::string(names[info.param.format]) + "_" + std::to_string(info.param.width) + "x" +
           std::to_string(info.param.height);
}

class EncoderStreams : public testing::TestWithParam<EncodeCase> {};

}  // namespace

// Our stream, decoded by TurboJPEG, must be as close to the input planes as TurboJPEG's own
// encode of the same planes at the same quality (within 1 dB; the two differ only in how the
// right and bottom edges are padded and, for packed input, in the rounding of the vertical
// chroma mean), and well above what a misplaced row or a padding artefact would leave (30 dB).
TEST_P(EncoderStreams, DecodeWithTurboJpegCloseToInput) {
    KIV_REQUIRE_TESTDATA();
    const EncodeCase c = GetParam();
    const kivtest::Planes420 planes = kivtest::photoPlanes(c.width, c.height);
    std::vector<std::uint8_t> frame = kivtest::toRawFrame(planes, c.format);
    const EncodeResult result = encodeFrame(frame, c.width, c.height, c.format);
    ASSERT_EQ(result.status, 0);

    const std::vector<std::uint8_t>& jpeg = result.stream;
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    const long dri = findHeaderMarker(jpeg, 0xDD);
    ASSERT_GE(dri, 0) << "no restart interval";
    EXPECT_EQ((jpeg[dri + 4] << 8) | jpeg[dri + 5], (c.width + 15) / 16) << "one interval per MCU row";
    EXPECT_GE(findHeaderMarker(jpeg, 0xC0), 0) << "baseline frame";

    const int height = c.height & ~1;
    kivtest::TurboPlanes decoded;
    ASSERT_TRUE(kivtest::turboDecodePlanes(jpeg, decoded));
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_EQ(decoded.subsampling, TJSAMP_420);

    kivtest::Planes420 cropped = kivtest::photoPlanes(c.width, height);
    const std::vector<std::uint8_t> reference =
        kivtest::turboEncodePlanes(cropped.y, cropped.cb, cropped.cr, c.width, height, TJSAMP_420, 90);
    kivtest::TurboPlanes oracle;
    ASSERT_TRUE(kivtest::turboDecodePlanes(reference, oracle));

    const int cw = c.width / 2;
    const int ch = height / 2;
    const double ours[3] = {
        kivtest::psnr(cropped.y.data(), c.width, decoded.y.data(), decoded.lumaStride, c.width, height),
        kivtest::psnr(cropped.cb.data(), cropped.chromaWidth(), decoded.cb.data(), decoded.chromaWidth, cw, ch),
        kivtest::psnr(cropped.cr.data(), cropped.chromaWidth(), decoded.cr.data(), decoded.chromaWidth, cw, ch)};
    const double theirs[3] = {
        kivtest::psnr(cropped.y.data(), c.width, oracle.y.data(), oracle.lumaStride, c.width, height),
        kivtest::psnr(cropped.cb.data(), cropped.chromaWidth(), oracle.cb.data(), oracle.chromaWidth, cw, ch),
        kivtest::psnr(cropped.cr.data(), cropped.chromaWidth(), oracle.cr.data(), oracle.chromaWidth, cw, ch)};
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_GT(ours[plane], 30.0) << "plane " << plane;
        EXPECT_GT(ours[plane], theirs[plane] - 1.0) << "plane " << plane;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FormatsAndSizes, EncoderStreams,
    testing::ValuesIn(std::vector<EncodeCase>{
        {2, 64, 48}, {1, 64, 48}, {0, 64, 48}, {8, 64, 48},          // multiples of 16
        {2, 226, 148}, {1, 226, 148}, {0, 226, 148}, {8, 226, 148},  // neither side a multiple of 16
        {2, 50, 33}, {0, 50, 33},                                    // odd height: last line dropped
        {2, 2, 2}, {8, 18, 2}, {1, 18, 2},                           // frames smaller than one block
        {2, 640, 481},
    }),
    caseName);
