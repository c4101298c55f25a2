// The libjpeg glue driven directly: source callbacks, the error handler without a codec, the
// destination's byte count.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "android_log_capture.h"
#include "codec/backends/libjpeg_glue.h"

#include <jerror.h>

namespace {

// Calls the libjpeg glue's callbacks by hand, without decoding an image, and checks what they
// leave in the libjpeg structs and in the captured log. The Source fixture binds a decompressor to
// a ten-byte buffer, so its tests can follow the read pointer and the remaining count after each
// skip or fill. The other tests bind a compressor: one sets error codes directly and reads the
// logged text, the other compresses a single row and compares the reported length with the stream.
// In both set-ups, binding comes before installing the source or destination.
constexpr int kDebug = 3;
constexpr int kWarn = 5;
constexpr int kError = 6;
const std::string kTag = "KivJpegLibjpeg";

class Source : public testing::Test {
protected:
    void SetUp() override {
        kiv::libjpeg::bindDecompress(&mCinfo, &mJerr, nullptr, nullptr);
        ASSERT_TRUE(kiv::libjpeg::installMemorySource(&mCinfo, mData, sizeof mData));
    }
    // Runs even when the assertion in SetUp fails; mCinfo starts zeroed, and libjpeg's destroy
    // does nothing to a struct without a memory manager.
    void TearDown() override { jpeg_destroy_decompress(&mCinfo); }

    jpeg_decompress_struct mCinfo{};
    jpeg_error_mgr mJerr{};
    // Only positions matter here, so zeros will do. The source points into this array, which
    // therefore has to live as long as mCinfo.
    unsigned char mData[10] = {};
};

}  // namespace

TEST_F(Source, SkipsNothingForZeroOrNegativeCounts) {
    kivtest::AndroidLogCapture log;
    for (const long count : {0L, -5L}) {
        kiv::libjpeg::skipInputData(&mCinfo, count);
        EXPECT_EQ(mCinfo.src->next_input_byte, mData);
        EXPECT_EQ(mCinfo.src->bytes_in_buffer, sizeof mData);
    }
    // The request is logged even though the position did not move.
    EXPECT_TRUE(log.contains(kDebug, kTag, "Skipping -5 bytes from input data"));
}

TEST_F(Source, SkipPastTheEndStopsAtTheEnd) {
    kivtest::AndroidLogCapture log;
    kiv::libjpeg::skipInputData(&mCinfo, 4);
    EXPECT_EQ(mCinfo.src->next_input_byte, mData + 4);
    // 10 - 4 leaves 6 bytes, so a request for 100 advances by 6 and warns.
    kiv::libjpeg::skipInputData(&mCinfo, 100);
    EXPECT_EQ(mCinfo.src->bytes_in_buffer, 0u);
    EXPECT_EQ(mCinfo.src->next_input_byte, mData + sizeof mData);
    EXPECT_TRUE(log.contains(kWarn, kTag, "Trying to read 100 bytes but there are only 6 bytes left in buffer"));
}

TEST_F(Source, RunningOutSuppliesAnEndOfImage) {
    kivtest::AndroidLogCapture log;
    // TRUE tells libjpeg that data is available; FALSE would mean suspension.
    EXPECT_TRUE(kiv::libjpeg::fillInputBuffer(&mCinfo));
    ASSERT_EQ(mCinfo.src->bytes_in_buffer, 2u);
    EXPECT_EQ(mCinfo.src->next_input_byte[0], 0xFF);
    EXPECT_EQ(mCinfo.src->next_input_byte[1], 0xD9);
    EXPECT_TRUE(
        log.contains(kDebug, kTag, "Filling input buffer. This function should not be called, returning JPEG EOI."));
    kiv::libjpeg::initSource(&mCinfo);
    kiv::libjpeg::termSource(&mCinfo);
    EXPECT_TRUE(log.contains(kDebug, kTag, "Initializing jpeg decoder source"));
    EXPECT_TRUE(log.contains(kDebug, kTag, "Terminating jpeg decoder source"));
}

TEST(LibjpegGlue, ErrorWithoutACodecOnlyLogsTheTemplate) {
    kivtest::AndroidLogCapture log;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    kiv::libjpeg::bindCompress(&cinfo, &jerr, nullptr, nullptr);
    // Set by hand, so no libjpeg error exit runs and the test continues after logging.
    jerr.msg_code = JERR_EMPTY_IMAGE;
    kiv::libjpeg::logJpegError(reinterpret_cast<j_common_ptr>(&cinfo));
    EXPECT_TRUE(log.contains(kError, kTag,
                             "JPEG ERROR: " + std::to_string(JERR_EMPTY_IMAGE) + ": " +
                                 jerr.jpeg_message_table[JERR_EMPTY_IMAGE]));
    jerr.msg_code = 100000;  // past the table: its first entry, not a read beyond it
    kiv::libjpeg::logJpegError(reinterpret_cast<j_common_ptr>(&cinfo));
    EXPECT_TRUE(log.contains(kError, kTag, std::string("JPEG ERROR: 100000: ") + jerr.jpeg_message_table[0]));
    jpeg_destroy_compress(&cinfo);
}

namespace {

std::jmp_buf gRecovery;
void jumpBack(j_common_ptr) { std::longjmp(gRecovery, 1); }

}  // namespace

TEST(LibjpegGlue, DestinationCountsTheBytesOfTheStream) {
    std::vector<unsigned char> out(4096, 0);
    std::vector<unsigned char> row(16, 128);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    kiv::libjpeg::bindCompress(&cinfo, &jerr, jumpBack, nullptr);
    // Both vectors are constructed before this point, so jumping back skips neither destructor.
    if (setjmp(gRecovery)) FAIL() << "libjpeg error";
    ASSERT_TRUE(kiv::libjpeg::installMemoryDestination(&cinfo, out.data(), out.size()));
    cinfo.image_width = 16;
    cinfo.image_height = 1;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
    jpeg_finish_compress(&cinfo);
    const std::size_t written = kiv::libjpeg::destinationWritten(&cinfo);
    EXPECT_EQ(written, static_cast<std::size_t>(cinfo.dest->next_output_byte - out.data()));
    // The count covers the end-of-image marker, which jpeg_finish_compress writes last.
    EXPECT_EQ(out[written - 2], 0xFF);
    EXPECT_EQ(out[written - 1], 0xD9);
    jpeg_destroy_compress(&cinfo);
}
