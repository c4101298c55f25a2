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
#include "psnr.h"
#include "turbo.h"

using namespace android;
using kivtest::AndroidLogCapture;

namespace {

constexpr std::size_t kGuardBytes = 64;
// Warning and error in the priority numbers of the Android log.
constexpr int kWarn = 5;
constexpr int kError = 6;
const std::string kTag = "KivJpegLibjpeg";

// The stream stays empty unless the status is 0.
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
    // A negative size selects the default, so 0 can still be asked for explicitly. For 64 x 48 the
    // default is 12288 + 4096 = 16384 bytes.
    std::vector<std::uint8_t> out(outSize >= 0 ? outSize : width * height * 4 + 4096);
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = quality;
    job.listener = listener;
    // Created without a job, so the factory has no format to check and an unsupported one gets as
    // far as startEncodeSync.
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(nullptr);
    EncodeResult result;
    result.status = encoder->startEncodeSync(job);
    KivJpegEncoder::release(encoder);
    // jpegSize is meaningful only after success; a failed job leaves it untouched.
    if (result.status == 0) result.stream.assign(out.begin(), out.begin() + job.jpegSize);
    return result;
}

// Offset of the first marker `code` before the scan data, or -1.
long findHeaderMarker(const std::vector<std::uint8_t>& jpeg, std::uint8_t code) {
    // Starts behind the two bytes of the start-of-image marker and walks from segment to segment,
    // so a matching byte pair inside a table is not taken for a marker.
    for (std::size_t i = 2; i + 3 < jpeg.size();) {
        if (jpeg[i] != 0xFF) return -1;
        if (jpeg[i + 1] == code) return static_cast<long>(i);
        // DA starts the scan; entropy-coded data follows it, which cannot be walked by segment
        // lengths.
        if (jpeg[i + 1] == 0xDA) return -1;
        // The big-endian length counts its own two bytes but not the marker. A restart interval
        // segment has length 4, so the walk advances by 6.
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
    // Indexed by the format number, so a case may use only the formats that have a name here. The
    // empty entries fill the gaps between them.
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
    const EncodeCase c = GetParam();
    const kivtest::Planes planes = kivtest::photoPlanes(c.width, c.height);
    std::vector<std::uint8_t> frame = kivtest::toRawFrame(planes, c.format);
    // Uses the default quality of 90, which the reference encode below must match for the
    // comparison to be fair.
    const EncodeResult result = encodeFrame(frame, c.width, c.height, c.format);
    ASSERT_EQ(result.status, 0);

    const std::vector<std::uint8_t>& jpeg = result.stream;
    // Fatal, because the marker checks below index from both ends of the stream.
    ASSERT_GE(jpeg.size(), 4u);
    // The stream has to open with the start-of-image marker FF D8 and close with the end-of-image
    // marker FF D9.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    const long dri = findHeaderMarker(jpeg, 0xDD);
    ASSERT_GE(dri, 0) << "no restart interval";
    // The interval is a 16-bit value behind the marker and length, at offsets 4 and 5. A 4:2:0 MCU
    // is 16 pixels wide, so 226 pixels give (226 + 15) / 16 = 15.
    EXPECT_EQ((jpeg[dri + 4] << 8) | jpeg[dri + 5], (c.width + 15) / 16) << "one interval per MCU row";
    EXPECT_GE(findHeaderMarker(jpeg, 0xC0), 0) << "baseline frame";

    // The encoder drops the last line of an odd height: 33 becomes 32, 481 becomes 480.
    const int height = c.height & ~1;
    kivtest::Planes decoded;
    ASSERT_TRUE(kivtest::turboDecodePlanes(jpeg, decoded));
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_EQ(decoded.subsampling, TJSAMP_420);

    // Cut again at the even height, so the reference covers just the lines the encoder kept. Crops
    // start at the same corner of the photograph, so those lines equal the ones in the frame.
    kivtest::Planes cropped = kivtest::photoPlanes(c.width, height);
    const std::vector<std::uint8_t> reference = kivtest::turboEncodePlanes(cropped.y, cropped.cb, cropped.cr, c.width,
                                                                           height, TJSAMP_420, 90);
    kivtest::Planes oracle;
    ASSERT_TRUE(kivtest::turboDecodePlanes(reference, oracle));

    const int cw = c.width / 2;
    const int ch = height / 2;
    // Both sets of figures are measured against the uncompressed planes, never against each other;
    // in each array the order is Y, Cb, Cr.
    const double ours[3] = {
        kivtest::psnr(cropped.y.data(), c.width, decoded.y.data(), decoded.lumaStride, c.width, height),
        kivtest::psnr(cropped.cb.data(), cropped.chromaWidth, decoded.cb.data(), decoded.chromaWidth, cw, ch),
        kivtest::psnr(cropped.cr.data(), cropped.chromaWidth, decoded.cr.data(), decoded.chromaWidth, cw, ch)};
    const double theirs[3] = {
        kivtest::psnr(cropped.y.data(), c.width, oracle.y.data(), oracle.lumaStride, c.width, height),
        kivtest::psnr(cropped.cb.data(), cropped.chromaWidth, oracle.cb.data(), oracle.chromaWidth, cw, ch),
        kivtest::psnr(cropped.cr.data(), cropped.chromaWidth, oracle.cr.data(), oracle.chromaWidth, cw, ch)};
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_GT(ours[plane], 30.0) << "plane " << plane;
        EXPECT_GT(ours[plane], theirs[plane] - 1.0) << "plane " << plane;
    }
}

// The first number is the format: 0 YUYV, 1 NV12, 2 NV21, 8 UYVY. All widths are even, since the
// encoder rejects odd ones.
INSTANTIATE_TEST_SUITE_P(FormatsAndSizes, EncoderStreams,
                         testing::ValuesIn(std::vector<EncodeCase>{
                             {2, 64, 48},
                             {1, 64, 48},
                             {0, 64, 48},
                             {8, 64, 48},  // multiples of 16
                             {2, 226, 148},
                             {1, 226, 148},
                             {0, 226, 148},
                             {8, 226, 148},  // neither side a multiple of 16
                             {2, 50, 33},
                             {0, 50, 33},  // odd height: last line dropped
                             {2, 2, 2},
                             {8, 18, 2},
                             {1, 18, 2},  // frames smaller than one block
                             {2, 640, 481},
                         }),
                         caseName);

namespace {

// Takes events of kind 0 as progress, in order of arrival, and counts events of any other kind as
// completions.
struct ProgressListener : KivJpegListener {
    std::vector<int> progress;
    int completions = 0;
    void onEncoderEvent(int kind, int value) override {
        if (kind == 0)
            progress.push_back(value);
        else
            ++completions;
    }
};

// Each byte is 0x80, which is mid grey in luma and neutral in chroma, so the same fill suits each
// layout. Packed frames take two bytes a pixel, the others one and a half. An odd height adds one
// more line's width to cover the rounded-up chroma row: 16 x 1 in NV12 gets 24 + 16 = 40 bytes and
// needs 32.
std::vector<std::uint8_t> greyFrame(int width, int height, int format) {
    const bool packed = format == RAW_YUYV || format == RAW_UYVY;
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * (packed ? 2 : 3) / (packed ? 1 : 2) +
                                         (height % 2 ? width : 0),
                                     0x80);
}

}  // namespace

TEST(LibjpegEncoder, QualityRangeIsZeroToHundred) {
    struct Case {
        int quality;
        int status;
    };
    for (const Case c : {Case{100, 0}, Case{0, 0}, Case{101, 1}, Case{-1, 1}}) {
        AndroidLogCapture log;
        std::vector<std::uint8_t> frame = greyFrame(32, 16, RAW_NV21);
        EXPECT_EQ(encodeFrame(frame, 32, 16, RAW_NV21, c.quality).status, c.status) << c.quality;
        // Compares in both directions: the message must appear for a rejected quality and must be
        // absent for an accepted one.
        EXPECT_EQ(log.contains(kError, kTag, "Quality " + std::to_string(c.quality) + " is invalid!"), c.status != 0);
    }
}

TEST(LibjpegEncoder, OddWidthIsRejected) {
    AndroidLogCapture log;
    // The frame is made 34 wide, so it has enough data for the job of width 33 and only the odd
    // width can be the reason for the refusal.
    std::vector<std::uint8_t> frame = greyFrame(34, 16, RAW_NV21);
    EXPECT_EQ(encodeFrame(frame, 33, 16, RAW_NV21).status, 1);
    EXPECT_TRUE(log.contains(kError, kTag, "Width must be a multiple of 2"));
}

TEST(LibjpegEncoder, OddHeightDropsTheLastLineButFindsChromaAfterAllLines) {
    AndroidLogCapture log;
    const kivtest::Planes planes = kivtest::photoPlanes(640, 481);
    std::vector<std::uint8_t> frame = kivtest::toRawFrame(planes, RAW_NV21);
    const EncodeResult result = encodeFrame(frame, 640, 481, RAW_NV21);
    ASSERT_EQ(result.status, 0);
    EXPECT_TRUE(log.contains(kWarn, kTag, "Height was not a multiple of 2, last line will be discarded"));
    kivtest::Planes decoded;
    ASSERT_TRUE(kivtest::turboDecodePlanes(result.stream, decoded));
    EXPECT_EQ(decoded.height, 480);
    // Chroma read from anywhere but 640 x 481 bytes into the frame would not match.
    EXPECT_GT(kivtest::psnr(planes.cr.data(), 320, decoded.cr.data(), decoded.chromaWidth, 320, 240), 30.0);
}

TEST(LibjpegEncoder, HeightOneIsAnEmptyImageForLibjpeg) {
    AndroidLogCapture log;
    std::vector<std::uint8_t> frame = greyFrame(16, 1, RAW_NV12);
    // Dropping the odd line leaves a height of 0, which libjpeg refuses to compress.
    EXPECT_EQ(encodeFrame(frame, 16, 1, RAW_NV12).status, 6);
    const std::vector<kivtest::LogEntry> errors = log.entries(kTag);
    // Guards the access from the end below. The two error lines come last, libjpeg's message first
    // and then the encoder's, with at least one other line before them.
    ASSERT_GE(errors.size(), 3u);
    EXPECT_EQ(errors[errors.size() - 2].text.rfind("JPEG ERROR: ", 0), 0u) << log.dump();
    EXPECT_EQ(errors.back().text.rfind("An error was encountered while encoding JPEG data: ", 0), 0u);
    // The instance is usable again: the lock was released and the object destroyed.
    std::vector<std::uint8_t> next = greyFrame(16, 16, RAW_NV12);
    EXPECT_EQ(encodeFrame(next, 16, 16, RAW_NV12).status, 0);
}

TEST(LibjpegEncoder, FactoryChecksTheFormatOfAGivenJob) {
    AndroidLogCapture log;
    jpeg_encoder job{};
    // Only the format of the job is set, since the factory is expected to look at nothing else and
    // no encode is run.
    for (const int format : {0, 1, 2, 8}) {
        job.format = static_cast<RAW_FORMAT>(format);
        KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&job);
        ASSERT_NE(encoder, nullptr) << format;
        EXPECT_STREQ(encoder->codecName(), "LibJpeg");
        EXPECT_EQ(encoder->codecType(), KivJpegCodec::TYPE_SW);
        KivJpegEncoder::release(encoder);
    }
    // Includes 5, YVYU, which the decoder backend writes but this encoder does not take, and a
    // negative number.
    for (const int format : {3, 4, 5, 9, 10, -1}) {
        job.format = static_cast<RAW_FORMAT>(format);
        EXPECT_EQ(create_KivJpegLibjpegEnc(&job), nullptr) << format;
        EXPECT_TRUE(log.contains(kError, kTag, "Unsupported format in libjpeg encoder: " + std::to_string(format)));
    }
}

TEST(LibjpegEncoder, FormatChangedAfterCreationFailsAtTheFirstBandAndTheNextJobWorks) {
    AndroidLogCapture log;
    std::vector<std::uint8_t> frame = greyFrame(32, 32, RAW_NV21);
    EXPECT_EQ(encodeFrame(frame, 32, 32, RAW_YVYU).status, 1);
    EXPECT_TRUE(log.contains(kError, kTag, "Unsupported format in libjpeg::encode"));
    // Succeeds only if the failed job left neither a held lock nor a half-used compress object
    // behind.
    EXPECT_EQ(encodeFrame(frame, 32, 32, RAW_NV21).status, 0);
}

TEST(LibjpegEncoder, OutputBufferTooSmallFailsAndWritesNothingPastIt) {
    const kivtest::Planes planes = kivtest::photoPlanes(256, 256);
    // No room at all is refused before libjpeg writes; 100 bytes do not hold the tables
    // (libjpeg's error while writing markers); 2000 hold the header but not the bands (a
    // suspended band).
    for (const int capacity : {0, 1, 100, 2000}) {
        AndroidLogCapture log;
        std::vector<std::uint8_t> frame = kivtest::toRawFrame(planes, RAW_NV21);
        // The encoder is told only capacity; the bytes behind it keep their fill value unless
        // something writes too far.
        std::vector<std::uint8_t> out(capacity + kGuardBytes, 0x5A);
        jpeg_encoder job{};
        job.inBuf = frame.data();
        job.width = 256;
        job.height = 256;
        job.format = RAW_NV21;
        job.outBuf = out.data();
        job.outBufSize = capacity;
        job.quality = 95;
        // A value no encode can produce, so that any write to the field on failure is noticed.
        job.jpegSize = -7;
        KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&job);
        EXPECT_EQ(encoder->startEncodeSync(job), 6) << capacity;
        KivJpegEncoder::release(encoder);
        EXPECT_EQ(job.jpegSize, -7) << "size written on failure";
        for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << "byte " << i;
        // The other two capacities have to fail with the same status but are not held to this
        // text, because there the failure comes from libjpeg's own error while markers are
        // written.
        if (capacity == 0 || capacity == 2000) {
            EXPECT_TRUE(log.contains(kError, kTag,
                                     "Output buffer of " + std::to_string(capacity) +
                                         " bytes is too small for the compressed image. Aborting."))
                << log.dump();
        }
    }
}

TEST(LibjpegEncoder, ProgressInTenthsOncePerValueInOrder) {
    struct Case {
        int height;
        std::vector<int> progress;
    };
    // The values match lines done * 10 / height, counted in bands of 16 lines with repeats left
    // out. At height 480 three bands share a tenth, which gives 0 to 10. At height 20 the second
    // band counts as a full one, so 16 * 10 / 20 = 8 is followed by 32 * 10 / 20 = 16.
    for (const Case& c : {Case{480, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, Case{20, {8, 16}}, Case{16, {10}}}) {
        AndroidLogCapture quiet;
        std::vector<std::uint8_t> frame = greyFrame(32, c.height, RAW_YUYV);
        ProgressListener listener;
        ASSERT_EQ(encodeFrame(frame, 32, c.height, RAW_YUYV, 80, -1, &listener).status, 0);
        EXPECT_EQ(listener.progress, c.progress) << "height " << c.height;
        EXPECT_EQ(listener.completions, 0) << "no completion for a synchronous job";
    }
}

TEST(LibjpegEncoder, PrepareSetsTheCompressObjectUpForTheBoundJob) {
    AndroidLogCapture quiet;
    std::vector<std::uint8_t> out(1000);
    // No input buffer is set: preparation has to succeed without touching any pixels.
    jpeg_encoder job{};
    job.width = 64;
    job.height = 33;
    job.format = RAW_NV21;
    job.outBuf = out.data();
    job.outBufSize = 1000;
    job.quality = 70;
    KivJpegLibjpegEnc* encoder = KivJpegLibjpegEnc::getInstance();
    // prepareCompress takes its settings from the bound job, so this has to come first.
    encoder->mJob = &job;
    EXPECT_EQ(encoder->prepareCompress(), 0);
    // The odd line is already taken off during preparation, so libjpeg never hears of the height
    // 33.
    EXPECT_EQ(encoder->mCinfo.image_height, 32u);
    EXPECT_EQ(encoder->mCinfo.raw_data_in, TRUE);
    // One restart interval for each MCU row, which the stream test sees as the DRI segment.
    EXPECT_EQ(encoder->mCinfo.restart_in_rows, 1);
    // A luma factor of 2 beside a chroma factor of 1 is what halves the chroma in 4:2:0.
    EXPECT_EQ(encoder->mCinfo.comp_info[0].h_samp_factor, 2);
    EXPECT_EQ(encoder->mCinfo.comp_info[1].v_samp_factor, 1);
    jpeg_destroy_compress(&encoder->mCinfo);  // prepare leaves the object to its caller
    KivJpegEncoder::release(encoder);
}
