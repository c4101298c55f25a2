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
    // Small pictures still decode.
    EXPECT_EQ(decodeAs(readFile(testdataPath("reftest/mozilla/jpg-size-33x33.jpg")), PX_FORMAT_RGB8).status,
              KIVCODEC_OK);
}
