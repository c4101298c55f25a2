// The records of the codec interface as callers compile them: every field where it was, on the
// 32-bit ABI and on x86-64. Fields are only ever added at the end.
#include <gtest/gtest.h>

#include <cstddef>

#include "kivcodec.h"

namespace {

constexpr bool k32 = sizeof(void*) == 4;

}  // namespace

TEST(KivcodecLayout, PlaneView) {
    EXPECT_EQ(offsetof(kivcodec_planes, format), 0u);
    EXPECT_EQ(offsetof(kivcodec_planes, width), 4u);
    EXPECT_EQ(offsetof(kivcodec_planes, height), 8u);
    EXPECT_EQ(offsetof(kivcodec_planes, stride), 12u);
    EXPECT_EQ(offsetof(kivcodec_planes, data), 24u);
    EXPECT_EQ(sizeof(kivcodec_planes), k32 ? 36u : 48u);
}

TEST(KivcodecLayout, Segment) {
    EXPECT_EQ(offsetof(kivcodec_segment, marker), 0u);
    EXPECT_EQ(offsetof(kivcodec_segment, length), 4u);
    EXPECT_EQ(offsetof(kivcodec_segment, data), 8u);
    EXPECT_EQ(sizeof(kivcodec_segment), k32 ? 12u : 16u);
}

TEST(KivcodecLayout, Warnings) {
    EXPECT_EQ(offsetof(kivcodec_warnings, size), 0u);
    EXPECT_EQ(offsetof(kivcodec_warnings, count), 4u);
    EXPECT_EQ(offsetof(kivcodec_warnings, first_kind), 8u);
    EXPECT_EQ(offsetof(kivcodec_warnings, truncated), 12u);
    EXPECT_EQ(offsetof(kivcodec_warnings, first_text), 16u);
    EXPECT_EQ(sizeof(kivcodec_warnings), 216u);
}

TEST(KivcodecLayout, DecodeOptionsAreTenWords) {
    const std::size_t offsets[] = {
        offsetof(kivcodec_decode_options, size),         offsetof(kivcodec_decode_options, format),
        offsetof(kivcodec_decode_options, flags),        offsetof(kivcodec_decode_options, scale_eighths),
        offsetof(kivcodec_decode_options, region_x),     offsetof(kivcodec_decode_options, region_y),
        offsetof(kivcodec_decode_options, region_width), offsetof(kivcodec_decode_options, region_height),
        offsetof(kivcodec_decode_options, threads),      offsetof(kivcodec_decode_options, dct)};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(offsets[i], 4 * i) << "field " << i;
    EXPECT_EQ(sizeof(kivcodec_decode_options), 40u);
}

TEST(KivcodecLayout, Header) {
    EXPECT_EQ(offsetof(kivcodec_header, size), 0u);
    EXPECT_EQ(offsetof(kivcodec_header, kind), 4u);
    EXPECT_EQ(offsetof(kivcodec_header, width), 8u);
    EXPECT_EQ(offsetof(kivcodec_header, height), 12u);
    EXPECT_EQ(offsetof(kivcodec_header, components), 16u);
    EXPECT_EQ(offsetof(kivcodec_header, precision), 20u);
    EXPECT_EQ(offsetof(kivcodec_header, colour_space), 24u);
    EXPECT_EQ(offsetof(kivcodec_header, flags), 28u);
    EXPECT_EQ(offsetof(kivcodec_header, h_sampling), 32u);
    EXPECT_EQ(offsetof(kivcodec_header, v_sampling), 48u);
    EXPECT_EQ(offsetof(kivcodec_header, restart_interval), 64u);
    EXPECT_EQ(offsetof(kivcodec_header, orientation), 68u);
    EXPECT_EQ(offsetof(kivcodec_header, output_width), 72u);
    EXPECT_EQ(offsetof(kivcodec_header, output_height), 76u);
    EXPECT_EQ(offsetof(kivcodec_header, output_format), 80u);
    EXPECT_EQ(sizeof(kivcodec_header), 84u);
}

TEST(KivcodecLayout, EncodeOptions) {
    const std::size_t words[] = {
        offsetof(kivcodec_encode_options, size),          offsetof(kivcodec_encode_options, quality),
        offsetof(kivcodec_encode_options, sampling),      offsetof(kivcodec_encode_options, flags),
        offsetof(kivcodec_encode_options, restart_rows),  offsetof(kivcodec_encode_options, threads),
        offsetof(kivcodec_encode_options, segment_count), offsetof(kivcodec_encode_options, icc_length)};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(words[i], 4 * i) << "field " << i;
    EXPECT_EQ(offsetof(kivcodec_encode_options, segments), 32u);
    EXPECT_EQ(offsetof(kivcodec_encode_options, icc_profile), k32 ? 36u : 40u);
    EXPECT_EQ(offsetof(kivcodec_encode_options, dct), k32 ? 40u : 48u);
    EXPECT_EQ(sizeof(kivcodec_encode_options), k32 ? 44u : 56u);
}

extern "C" std::size_t kivtest_kivcodec_sizes_from_c(std::size_t* sizes, std::size_t count);

// A C caller compiles the same records.
TEST(KivcodecLayout, CAgreesWithCxx) {
    std::size_t sizes[6] = {};
    ASSERT_EQ(kivtest_kivcodec_sizes_from_c(sizes, 6), 6u);
    EXPECT_EQ(sizes[0], sizeof(kivcodec_planes));
    EXPECT_EQ(sizes[1], sizeof(kivcodec_segment));
    EXPECT_EQ(sizes[2], sizeof(kivcodec_warnings));
    EXPECT_EQ(sizes[3], sizeof(kivcodec_decode_options));
    EXPECT_EQ(sizes[4], sizeof(kivcodec_header));
    EXPECT_EQ(sizes[5], sizeof(kivcodec_encode_options));
}

TEST(KivcodecLayout, TransformRecordsAreWords) {
    EXPECT_EQ(offsetof(kivcodec_transform_options, turn), 4u);
    EXPECT_EQ(offsetof(kivcodec_transform_options, keep), 12u);
    EXPECT_EQ(offsetof(kivcodec_transform_options, restart_rows), 16u);
    EXPECT_EQ(offsetof(kivcodec_transform_options, crop_x), 20u);
    EXPECT_EQ(offsetof(kivcodec_transform_options, crop_height), 32u);
    EXPECT_EQ(sizeof(kivcodec_transform_options), 36u);
    EXPECT_EQ(offsetof(kivcodec_transform_facts, imcu_width), 12u);
    EXPECT_EQ(offsetof(kivcodec_transform_facts, crop_y), 32u);
    EXPECT_EQ(sizeof(kivcodec_transform_facts), 36u);
}

TEST(KivcodecLayout, PngOptions) {
    EXPECT_EQ(offsetof(kivcodec_png_options, level), 4u);
    EXPECT_EQ(offsetof(kivcodec_png_options, threads), 16u);
    EXPECT_EQ(offsetof(kivcodec_png_options, chunk_count), 20u);
    EXPECT_EQ(offsetof(kivcodec_png_options, icc_length), 24u);
    EXPECT_EQ(offsetof(kivcodec_png_options, chunks), k32 ? 28u : 32u);
    EXPECT_EQ(offsetof(kivcodec_png_options, icc_profile), k32 ? 32u : 40u);
    EXPECT_EQ(sizeof(kivcodec_png_options), k32 ? 36u : 48u);
}
