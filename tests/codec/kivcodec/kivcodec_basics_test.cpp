// What every call of the codec interface shares: statuses with texts, handles, and records that
// carry the size the caller compiled them with.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kivcodec.h"
#include "test_files.h"

// Collects the texts in a set, where equal ones collapse, so the 12 statuses must leave 12
// entries. A new status has to be added to the array by hand, or it goes unchecked.
TEST(KivcodecBasics, EveryStatusHasItsOwnText) {
    const int statuses[] = {KIVCODEC_OK,
                            KIVCODEC_ERROR_INVALID_ARGUMENT,
                            KIVCODEC_ERROR_UNSUPPORTED,
                            KIVCODEC_ERROR_CORRUPT_DATA,
                            KIVCODEC_ERROR_TRUNCATED,
                            KIVCODEC_ERROR_LIMIT,
                            KIVCODEC_ERROR_OUT_OF_MEMORY,
                            KIVCODEC_ERROR_IO,
                            KIVCODEC_ERROR_STRICT,
                            KIVCODEC_ERROR_BUFFER_TOO_SMALL,
                            KIVCODEC_ERROR_NOT_AN_IMAGE,
                            KIVCODEC_ERROR_INTERNAL};
    std::set<std::string> texts;
    for (int status : statuses) {
        const std::string text = kivcodec_status_text(status);
        EXPECT_NE(text, "unknown status") << status;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), sizeof statuses / sizeof statuses[0]);
    // Neither 1 nor -1000 is a status, and both must get the fallback text rather than null.
    EXPECT_STREQ(kivcodec_status_text(1), "unknown status");
    EXPECT_STREQ(kivcodec_status_text(-1000), "unknown status");
}

TEST(KivcodecBasics, OptionsStartFromTheirDefaults) {
    kivcodec_decode_options decode;
    // Fills the record with 0x5A first, so that a field the init function forgets shows up as
    // garbage instead of an accidental zero.
    std::memset(&decode, 0x5A, sizeof decode);
    kivcodec_decode_options_init(&decode);
    EXPECT_EQ(decode.size, sizeof decode);
    EXPECT_EQ(decode.format, 0u);
    EXPECT_EQ(decode.flags, 0u);
    EXPECT_EQ(decode.scale_eighths, 8);
    EXPECT_EQ(decode.region_width, 0);
    EXPECT_EQ(decode.threads, 0);

    kivcodec_encode_options encode;
    std::memset(&encode, 0x5A, sizeof encode);
    kivcodec_encode_options_init(&encode);
    EXPECT_EQ(encode.size, sizeof encode);
    EXPECT_EQ(encode.quality, 90);
    EXPECT_EQ(encode.sampling, static_cast<uint32_t>(KIVCODEC_SAMPLING_420));
    EXPECT_EQ(encode.flags, 0u);
    EXPECT_EQ(encode.restart_rows, 1);
    EXPECT_EQ(encode.segments, nullptr);
    EXPECT_EQ(encode.icc_profile, nullptr);
}

// A null context gives an empty text or an error status.
TEST(KivcodecBasics, NullHandlesAreRefusedNotFollowed) {
    EXPECT_STREQ(kivcodec_last_error(nullptr), "");
    kivcodec_warnings warnings{};
    warnings.size = sizeof warnings;
    EXPECT_EQ(kivcodec_get_warnings(nullptr, &warnings), KIVCODEC_ERROR_INVALID_ARGUMENT);
    kivcodec_planes image{};
    EXPECT_EQ(kivcodec_decode(nullptr, "x", 1, nullptr, &image), KIVCODEC_ERROR_INVALID_ARGUMENT);
    // Destroying null has no result to check: the test passes by returning from the call.
    kivcodec_destroy(nullptr);
}

// An older caller's record is shorter: the library writes no byte past the size it states.
TEST(KivcodecBasics, ResultRecordsAreWrittenOnlyUpToTheCallersSize) {
    kivcodec_context* ctx = kivcodec_create();
    ASSERT_NE(ctx, nullptr);
    kivcodec_warnings warnings;
    std::memset(&warnings, 0x5A, sizeof warnings);
    // States a record that ends just before first_kind, as a caller compiled without that field
    // would.
    warnings.size = offsetof(kivcodec_warnings, first_kind);
    ASSERT_EQ(kivcodec_get_warnings(ctx, &warnings), KIVCODEC_OK);
    EXPECT_EQ(warnings.size, offsetof(kivcodec_warnings, first_kind));
    EXPECT_EQ(warnings.count, 0);
    // The fill pattern must survive, which proves that the write stopped at the stated size
    // although the memory behind it exists.
    EXPECT_EQ(warnings.first_kind, 0x5A5A5A5A);
    warnings.size = 2;  // cannot even hold the size field
    EXPECT_EQ(kivcodec_get_warnings(ctx, &warnings), KIVCODEC_ERROR_INVALID_ARGUMENT);
    const kivcodec_segment* segments = nullptr;
    // Starts at 7 so that the 0 expected below must have been written by the call.
    size_t count = 7;
    ASSERT_EQ(kivcodec_get_segments(ctx, &segments, &count), KIVCODEC_OK);
    EXPECT_EQ(count, 0u);
    kivcodec_destroy(ctx);
}

// Defined in a C source. C linkage carries no parameter types, so the linker will not notice if
// this declaration and the definition drift apart.
extern "C" int kivtest_kivcodec_round_trip_from_c(const void* jpeg, size_t size, int* width, int* height);

// The interface is a C interface: a C translation unit decodes, encodes and reads metadata.
TEST(KivcodecBasics, ACProgramRoundTripsThroughTheInterface) {
    const std::vector<unsigned char> jpeg = kivtest::readFile(
        kivtest::testdataPath("reftest/mozilla/jpg-size-32x32.jpg"));
    int width = 0, height = 0;
    // 0 means that the C side's steps succeeded. The size it reports is checked separately against
    // the 32x32 picture.
    EXPECT_EQ(kivtest_kivcodec_round_trip_from_c(jpeg.data(), jpeg.size(), &width, &height), 0);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
}
