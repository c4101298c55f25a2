// PNM and BMP headers of the largest sides, with the pixel limit raised past them: what the data
// must hold is counted without wrapping (also where a size_t has 32 bits), so that a header the
// data does not back is refused before anything is allocated or handed out.
#include <gtest/gtest.h>

#include <string>

#include "kivcodec.h"
#include "pixels.h"

using kivtest::Bytes;

TEST(KivcodecRasterSizes, HugeHeadersOverLittleDataAreTruncated) {
    const auto withPixels = [](const std::string& header) {
        Bytes b(header.begin(), header.end());
        b.resize(b.size() + 4096, 0x40);
        return b;
    };
    // 32768 x 32768 at 4 bytes a pixel is 2^32 bytes: 0 in 32-bit arithmetic.
    Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 1, 0, 32, 0};
    bmp.resize(54 + 4096, 0);
    struct Case {
        const char* name;
        Bytes file;
        int viewStatus;  // of kivcodec_view_pixels, which takes only 8-bit PNM
    };
    const Case cases[] = {
        {"PNM of 16-bit samples", withPixels("P6\n65535 65535\n65535\n"), KIVCODEC_ERROR_UNSUPPORTED},
        {"PNM of 8-bit samples", withPixels("P6\n65535 65535\n255\n"), KIVCODEC_ERROR_TRUNCATED},
        {"BMP of 32 bits a pixel", bmp, KIVCODEC_ERROR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        kivcodec_context* ctx = kivcodec_create();
        kivcodec_planes image{};
        EXPECT_EQ(KIVCODEC_ERROR_TRUNCATED, kivcodec_decode(ctx, c.file.data(), c.file.size(), nullptr, &image))
            << c.name << ": " << kivcodec_last_error(ctx);
        EXPECT_EQ(nullptr, image.data[0]);
        EXPECT_EQ(c.viewStatus, kivcodec_view_pixels(ctx, c.file.data(), c.file.size(), nullptr, &image)) << c.name;
        EXPECT_EQ(nullptr, image.data[0]);
        kivcodec_destroy(ctx);
    }
}
