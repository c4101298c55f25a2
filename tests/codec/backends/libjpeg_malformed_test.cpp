// Malformed streams through the decoder: each ends with a status, never outside the buffers.
// Run under ASan for the reads and writes; the guard bytes catch stray writes elsewhere too.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "test_files.h"

using namespace android;

namespace {

constexpr std::uint8_t kGuard = 0xC3;
constexpr std::size_t kGuardBytes = 64;

class MalformedInput : public testing::Test {
protected:
    void SetUp() override { mDecoder = create_KivJpegLibjpegDec(nullptr); }
    void TearDown() override { KivJpegDecoder::release(mDecoder); }

    // Decodes `size` bytes copied into a buffer of exactly that size, so that any read past the
    // data is a read past the allocation.
    int decode(const std::vector<std::uint8_t>& source, std::size_t size, int format, int width, int height,
               int outSize) {
        std::vector<std::uint8_t> input(source.begin(), source.begin() + size);
        mOutput.assign(outSize + kGuardBytes, kGuard);
        jpeg_decoder job{};
        job.inBuf = input.empty() ? nullptr : input.data();
        job.inBufSize = static_cast<int>(size);
        job.outBuf = mOutput.data();
        job.outBufSize = outSize;
        job.format = static_cast<RAW_FORMAT>(format);
        job.width = width;
        job.height = height;
        const int status = mDecoder->startDecodeSync(job);
        for (std::size_t i = outSize; i < mOutput.size(); ++i)
            if (mOutput[i] != kGuard) ADD_FAILURE() << "written past the buffer at " << i;
        return status;
    }

    KivJpegDecoder* mDecoder = nullptr;
    std::vector<std::uint8_t> mOutput;
};

}  // namespace

TEST_F(MalformedInput, EveryPrefixOfARealStreamEndsWithAStatus) {
    kivtest::AndroidLogCapture quiet;
    const std::vector<std::uint8_t> jpeg = kivtest::readFile(
        kivtest::testdataPath("reftest/mozilla/jpg-size-33x33.jpg"));
    ASSERT_FALSE(jpeg.empty());
    int decoded = 0;
    for (std::size_t size = 0; size <= jpeg.size(); ++size) {
        const int format = size % 2 ? RAW_NV21 : RAW_YUYV;
        const int status = decode(jpeg, size, format, 33, 33, 33 * 34 * 2);
        EXPECT_TRUE(status == 0 || status == 1 || status == 5 || status == 6) << size << ": " << status;
        decoded += status == 0;
        quiet.clear();
    }
    EXPECT_EQ(decode(jpeg, jpeg.size(), RAW_NV21, 33, 33, 33 * 34 * 2), 0);
    EXPECT_GT(decoded, 0);
}

TEST_F(MalformedInput, SingleByteCorruptionsEndWithAStatus) {
    kivtest::AndroidLogCapture quiet;
    const std::vector<std::uint8_t> original = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    ASSERT_FALSE(original.empty());
    std::mt19937 random(20261222);
    std::uniform_int_distribution<std::size_t> position(0, original.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    // Corruptions in the headers change the dimensions and sampling the decoder sees; the output
    // buffer stays the size for the real image, so a bigger image must be refused, not written.
    const int formats[] = {RAW_NV12, RAW_NV21, RAW_YUYV, RAW_YVYU};
    std::vector<std::uint8_t> corrupt = original;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t at = round < 600 ? static_cast<std::size_t>(round) % 600 : position(random);
        corrupt[at] = static_cast<std::uint8_t>(value(random));
        const int status = decode(corrupt, corrupt.size(), formats[round % 4], 227, 149, 228 * 150 * 2);
        EXPECT_TRUE(status >= 0 && status <= 6) << round << ": " << status;
        corrupt[at] = original[at];
        quiet.clear();
    }
}
