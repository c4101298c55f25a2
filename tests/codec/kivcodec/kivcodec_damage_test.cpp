// Damaged, cut and foreign streams through the codec interface: warnings counted and named as
// libjpeg words them, strict mode turning any warning into a failure, CMYK and YCCK converted as
// djpeg converts them, and every failure a status with a reason.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PXImage.h"
#include "djpeg.h"
#include "kivcodec.h"
#include "kivcodec_fixtures.h"
#include "test_files.h"
#include "turbo.h"

using namespace kivtest;

namespace {

Bytes cut(const Bytes& jpeg, double fraction) {
    return Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * fraction));
}

struct Source {
    const char* name;
    Bytes jpeg;
};

std::vector<Source> colourSpaces() {
    return {{"YCbCr", readFile(testdataPath("ijg/testorig.jpg"))},
            {"grey", readFile(testdataPath("reftest/grayscale_large.jpg"))},
            {"CMYK", cmykJpeg(61, 43, false)},
            {"YCCK", cmykJpeg(61, 43, true)}};
}

}  // namespace

TEST(KivcodecDamage, CmykAndYcckDecodeToTheRgbDjpegWrites) {
    std::vector<Source> sources = {{"CMYK", cmykJpeg(61, 43, false)},
                                   {"YCCK", cmykJpeg(61, 43, true)},
                                   {"cmyk-1", readFile(testdataPath("reftest/mozilla/jpg-cmyk-1.jpg"))},
                                   {"cmyk-2", readFile(testdataPath("reftest/mozilla/jpg-cmyk-2.jpg"))}};
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        int w = 0, h = 0;
        const Bytes expected = djpegRgb(s.jpeg, w, h);
        ASSERT_FALSE(expected.empty()) << "djpeg (libjpeg-turbo-progs) must be installed";
        const Decoded d = decodeAs(s.jpeg, PX_FORMAT_RGB8);
        ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_TRUE(d.pixels == expected);
        EXPECT_EQ(d.warnings.count, 0);
    }
}

// A cut stream decodes with libjpeg's grey fill for what is missing and a warning that names
// it; strict mode fails it instead. The pixels that are there are libjpeg's own.
TEST(KivcodecDamage, CutStreamsWarnForEveryColourSpaceAndFailUnderStrict) {
    for (const Source& s : colourSpaces()) {
        SCOPED_TRACE(s.name);
        const Bytes damaged = cut(s.jpeg, 0.6);
        const Decoded d = decodeAs(damaged, PX_FORMAT_RGB8);
        ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
        EXPECT_GE(d.warnings.count, 1);
        EXPECT_EQ(d.warnings.truncated, 1);
        EXPECT_EQ(d.warnings.first_kind, KIVCODEC_WARNING_TRUNCATED);
        EXPECT_NE(std::string(d.warnings.first_text).find("Premature end of JPEG file"), std::string::npos)
            << d.warnings.first_text;
        if (std::string(s.name) == "YCbCr" || std::string(s.name) == "grey") {
            Bytes expected;
            int w = 0, h = 0;
            ASSERT_TRUE(turboDecode(damaged, TJPF_RGB, expected, w, h));
            EXPECT_TRUE(d.pixels == expected);
        }
        const Decoded strict = decodeAs(damaged, PX_FORMAT_RGB8, KIVCODEC_DECODE_STRICT);
        EXPECT_EQ(strict.status, KIVCODEC_ERROR_STRICT);
        EXPECT_NE(strict.error.find("Premature end of JPEG file"), std::string::npos) << strict.error;
        EXPECT_EQ(strict.warnings.count, 1);
        // The coded planes of a cut stream warn the same way.
        const Decoded yuv = decodeAs(damaged, PX_FORMAT_NV21);
        EXPECT_EQ(yuv.status, KIVCODEC_OK) << yuv.error;
        EXPECT_EQ(yuv.warnings.truncated, 1);
        EXPECT_EQ(decodeAs(damaged, PX_FORMAT_NV21, KIVCODEC_DECODE_STRICT).status, KIVCODEC_ERROR_STRICT);
    }
}

// Bytes between the start marker and the first marker: libjpeg steps over them with a warning.
TEST(KivcodecDamage, BytesBeforeAMarkerDecodeWithLibjpegsWarning) {
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    const unsigned char extraneous[] = {0x00, 0x12, 0x34, 0x56, 0x78};
    Bytes padded = jpeg;
    padded.insert(padded.begin() + 2, extraneous, extraneous + sizeof extraneous);
    const Decoded plain = decodeAs(jpeg, PX_FORMAT_RGB8);
    const Decoded d = decodeAs(padded, PX_FORMAT_RGB8);
    ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
    EXPECT_EQ(d.warnings.count, 1);
    EXPECT_EQ(d.warnings.first_kind, KIVCODEC_WARNING_CORRUPT);
    EXPECT_STREQ(d.warnings.first_text, "Corrupt JPEG data: 5 extraneous bytes before marker 0xe0");
    EXPECT_TRUE(d.pixels == plain.pixels);
    EXPECT_EQ(decodeAs(padded, PX_FORMAT_RGB8, KIVCODEC_DECODE_STRICT).status, KIVCODEC_ERROR_STRICT);
    // The header read walks over them too.
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_header header{};
    header.size = sizeof header;
    EXPECT_EQ(kivcodec_read_header(ctx, padded.data(), padded.size(), nullptr, &header), KIVCODEC_OK);
    EXPECT_EQ(header.width, 227);
    kivcodec_destroy(ctx);
}

TEST(KivcodecDamage, EveryFailureHasAStatusAndAReason) {
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    Bytes badFrame = jpeg;
    // The frame header's precision byte: libjpeg takes 8 (and 12 in other builds) only.
    for (std::size_t i = 2; i + 4 < badFrame.size(); ++i)
        if (badFrame[i] == 0xFF && badFrame[i + 1] == 0xC0) {
            badFrame[i + 4] = 3;
            break;
        }
    struct Case {
        const char* name;
        Bytes data;
        int status;
    };
    const Case cases[] = {
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, KIVCODEC_ERROR_NOT_AN_IMAGE},
        {"empty", Bytes{}, KIVCODEC_ERROR_NOT_AN_IMAGE},
        {"header cut", cut(jpeg, 0.02), KIVCODEC_ERROR_TRUNCATED},
        {"bad precision", badFrame, KIVCODEC_ERROR_UNSUPPORTED},
        {"PNG cut", cut(readFile(testdataPath("ijg/testorig.png")), 0.5), KIVCODEC_ERROR_TRUNCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decodeAs(c.data, PX_FORMAT_RGB8);
        EXPECT_EQ(d.status, c.status) << kivcodec_status_text(d.status) << ": " << d.error;
        EXPECT_FALSE(d.error.empty());
    }
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_planes image{};
    EXPECT_EQ(kivcodec_decode(ctx, nullptr, 10, nullptr, &image), KIVCODEC_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kivcodec_decode(ctx, jpeg.data(), jpeg.size(), nullptr, nullptr), KIVCODEC_ERROR_INVALID_ARGUMENT);
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.format = 0x12345678;
    EXPECT_EQ(kivcodec_decode(ctx, jpeg.data(), jpeg.size(), &options, &image), KIVCODEC_ERROR_INVALID_ARGUMENT);
    options.format = 0;
    options.scale_eighths = 17;
    EXPECT_EQ(kivcodec_decode(ctx, jpeg.data(), jpeg.size(), &options, &image), KIVCODEC_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(image.data[0], nullptr);
    // A call that succeeds clears the reason of the one before.
    EXPECT_EQ(kivcodec_decode(ctx, jpeg.data(), jpeg.size(), nullptr, &image), KIVCODEC_OK);
    EXPECT_STREQ(kivcodec_last_error(ctx), "");
    kivcodec_free(image.data[0]);
    kivcodec_destroy(ctx);
}
