// The records of the codec interface as callers compile them: every field where it was, on the
// 32-bit ABI and on x86-64. Fields are only ever added at the end.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>

#include "kivcodec.h"

namespace {

// Pointer size alone picks the column of expected offsets, at compile time.
constexpr bool k32 = sizeof(void*) == 4;

// Where a field of the record under test lies, and where it must lie on each ABI.
struct Field {
    const char* name;
    // Measured by offsetof in this build; the two below are the fixed expectations.
    std::size_t at;
    std::size_t on32, on64;
};

// Each test names its record R; fields before the first pointer lie alike on both ABIs.
#define FIELD(field, on32, on64) \
    Field { #field, offsetof(R, field), on32, on64 }
// For a field at the same offset on both ABIs. Like FIELD, it needs the alias R in scope.
#define WORD(field, at) FIELD(field, at, at)

// Uses EXPECT, not ASSERT, so that one run names each field that moved. The size check also
// catches a field appended at the end, which no listed offset would show.
template <typename Record>
void expectLayout(std::size_t size32, std::size_t size64, std::initializer_list<Field> fields) {
    for (const Field& f : fields) EXPECT_EQ(f.at, k32 ? f.on32 : f.on64) << f.name;
    EXPECT_EQ(sizeof(Record), k32 ? size32 : size64) << "size";
}

}  // namespace

TEST(KivcodecLayout, PlaneView) {
    using R = kivcodec_planes;
    // The stride array takes three words, 12 to 24. Three pointers follow, ending the record at 24
    // + 12 = 36 or 24 + 24 = 48.
    expectLayout<R>(36, 48, {WORD(format, 0), WORD(width, 4), WORD(height, 8), WORD(stride, 12), WORD(data, 24)});
}

TEST(KivcodecLayout, Segment) {
    using R = kivcodec_segment;
    expectLayout<R>(12, 16, {WORD(marker, 0), WORD(length, 4), WORD(data, 8)});
}

TEST(KivcodecLayout, Warnings) {
    using R = kivcodec_warnings;
    // No pointers here, so both ABIs agree; 200 bytes remain from first_text to the end.
    expectLayout<R>(216, 216,
                    {WORD(size, 0), WORD(count, 4), WORD(first_kind, 8), WORD(truncated, 12), WORD(first_text, 16)});
}

TEST(KivcodecLayout, DecodeOptionsAreTenWords) {
    using R = kivcodec_decode_options;
    expectLayout<R>(40, 40,
                    {WORD(size, 0), WORD(format, 4), WORD(flags, 8), WORD(scale_eighths, 12), WORD(region_x, 16),
                     WORD(region_y, 20), WORD(region_width, 24), WORD(region_height, 28), WORD(threads, 32),
                     WORD(dct, 36)});
}

TEST(KivcodecLayout, Header) {
    using R = kivcodec_header;
    // The sampling arrays take 16 bytes each, 32 to 48 and 48 to 64, so resizing either would
    // shift what follows.
    expectLayout<R>(100, 100,
                    {WORD(size, 0), WORD(kind, 4), WORD(width, 8), WORD(height, 12), WORD(components, 16),
                     WORD(precision, 20), WORD(colour_space, 24), WORD(flags, 28), WORD(h_sampling, 32),
                     WORD(v_sampling, 48), WORD(restart_interval, 64), WORD(orientation, 68), WORD(output_width, 72),
                     WORD(output_height, 76), WORD(output_format, 80), WORD(max_value, 84), WORD(density_unit, 88),
                     WORD(x_density, 92), WORD(y_density, 96)});
}

TEST(KivcodecLayout, EncodeOptions) {
    using R = kivcodec_encode_options;
    // Eight words put the first pointer at 32, already aligned for 64 bits. Offsets part only
    // after it: icc_profile lies at 36 or 40, and the words behind the two pointers are 8 bytes
    // apart between the ABIs.
    expectLayout<R>(56, 64,
                    {WORD(size, 0), WORD(quality, 4), WORD(sampling, 8), WORD(flags, 12), WORD(restart_rows, 16),
                     WORD(threads, 20), WORD(segment_count, 24), WORD(icc_length, 28), WORD(segments, 32),
                     FIELD(icc_profile, 36, 40), FIELD(dct, 40, 48), FIELD(density_unit, 44, 52),
                     FIELD(x_density, 48, 56), FIELD(y_density, 52, 60)});
}

// C linkage lets this name resolve to the function compiled as C. The declaration is repeated by
// hand, so it must keep matching that definition.
extern "C" std::size_t kivtest_kivcodec_sizes_from_c(std::size_t* sizes, std::size_t count);

// A C caller compiles the same records.
TEST(KivcodecLayout, CAgreesWithCxx) {
    // The indexes below follow the order of the C function's own array; a record added there needs
    // its place here too.
    std::size_t sizes[6] = {};
    // The function returns how many sizes it wrote; with fewer than six, the comparisons below
    // would read leftover zeros.
    ASSERT_EQ(kivtest_kivcodec_sizes_from_c(sizes, 6), 6u);
    EXPECT_EQ(sizes[0], sizeof(kivcodec_planes));
    EXPECT_EQ(sizes[1], sizeof(kivcodec_segment));
    EXPECT_EQ(sizes[2], sizeof(kivcodec_warnings));
    EXPECT_EQ(sizes[3], sizeof(kivcodec_decode_options));
    EXPECT_EQ(sizes[4], sizeof(kivcodec_header));
    EXPECT_EQ(sizes[5], sizeof(kivcodec_encode_options));
}

TEST(KivcodecLayout, TransformOptions) {
    using R = kivcodec_transform_options;
    // Only some fields are listed, but crop_height at 32 is the last word, since 32 + 4 gives the
    // size of 36.
    expectLayout<R>(36, 36,
                    {WORD(turn, 4), WORD(keep, 12), WORD(restart_rows, 16), WORD(crop_x, 20), WORD(crop_height, 32)});
}

TEST(KivcodecLayout, TransformFacts) {
    using R = kivcodec_transform_facts;
    // Two offsets and the size pin this record; crop_y is its last word.
    expectLayout<R>(36, 36, {WORD(imcu_width, 12), WORD(crop_y, 32)});
}

TEST(KivcodecLayout, PngOptions) {
    using R = kivcodec_png_options;
    // Seven words end at 28, where a 32-bit pointer fits directly. A 64-bit pointer needs a
    // multiple of 8, so four bytes of padding move chunks to 32 and the end to 48.
    expectLayout<R>(36, 48,
                    {WORD(level, 4), WORD(threads, 16), WORD(chunk_count, 20), WORD(icc_length, 24),
                     FIELD(chunks, 28, 32), FIELD(icc_profile, 32, 40)});
}

TEST(KivcodecLayout, RasterOptions) {
    using R = kivcodec_raster_options;
    // Five words without a pointer, hence 20 bytes on both ABIs.
    expectLayout<R>(20, 20,
                    {WORD(size, 0), WORD(kind, 4), WORD(flags, 8), WORD(x_pixels_per_metre, 12),
                     WORD(y_pixels_per_metre, 16)});
}
