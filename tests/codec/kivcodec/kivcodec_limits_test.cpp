// The decode limits hold for the codec interface as for every decoder of the library (this
// suite runs with KIV_MAX_PIXELS=10000).
#include <gtest/gtest.h>

#include <string>

#include "PXImage.h"
#include "kivcodec.h"
#include "kivcodec_fixtures.h"
#include "test_files.h"

using namespace kivtest;

TEST(KivcodecLimits, PicturesOverThePixelLimitAreRefusedBeforeAnyPixel) {
    for (const char* file : {"ijg/testorig.jpg", "ijg/testorig.png"}) {
        SCOPED_TRACE(file);
        const Decoded d = decodeAs(readFile(testdataPath(file)), PX_FORMAT_RGB8);
        EXPECT_EQ(d.status, KIVCODEC_ERROR_LIMIT);
        EXPECT_NE(d.error.find("KIV_MAX_PIXELS"), std::string::npos) << d.error;
    }
    // The header of such a picture is still read: its size is what a caller needs to know.
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_header header{};
    header.size = sizeof header;
    EXPECT_EQ(kivcodec_read_header(ctx, jpeg.data(), jpeg.size(), nullptr, &header), KIVCODEC_OK);
    EXPECT_EQ(header.width, 227);
    kivcodec_planes image{};
    image.format = PX_FORMAT_RGB8;
    image.width = 227, image.height = 149, image.stride[0] = 227 * 3;
    Bytes pixels(227 * 149 * 3, 0x5A);
    image.data[0] = pixels.data();
    EXPECT_EQ(kivcodec_decode_into(ctx, jpeg.data(), jpeg.size(), nullptr, &image), KIVCODEC_ERROR_LIMIT);
    EXPECT_EQ(pixels, Bytes(227 * 149 * 3, 0x5A));
    kivcodec_destroy(ctx);
    // Small pictures still decode.
    EXPECT_EQ(decodeAs(readFile(testdataPath("reftest/mozilla/jpg-size-33x33.jpg")), PX_FORMAT_RGB8).status,
              KIVCODEC_OK);
}
