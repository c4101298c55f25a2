// Image sides near 2^31: every size function refuses them (0) instead of overflowing on the way.
// Found by the hostile-size sweep; under UBSan the overflow itself is the failure.
#include <gtest/gtest.h>

#include <climits>

#include "KivJpegCodec.h"
#include "PXImage.h"
#include "formats.h"

namespace {

struct Sides {
    int width;
    int height;
};
const Sides kHuge[] = {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MIN, -1}};

TEST(SizeOverflow, RawEncodeEstimateRefusesHugeSides) {
    for (const auto& s : kHuge) {
        for (int format = 0; format <= 9; ++format) {
            EXPECT_EQ(android::KivJpegEncoder::estimateEncodeBufSize(s.width, s.height,
                                                                     static_cast<android::RAW_FORMAT>(format)),
                      0)
                << s.width << "x" << s.height << " format " << format;
        }
    }
}

TEST(SizeOverflow, RequiredSizeRefusesHugeSides) {
    const std::vector<uint32_t>& formats = kivtest::allFormats();
    for (unsigned format : formats) {
        EXPECT_EQ(PXImage_requiredSize(INT_MAX, INT_MAX, format), 0) << format;
        EXPECT_EQ(PXImage_requiredSize(INT_MAX, 2, format), 0) << format;
        EXPECT_EQ(PXImage_createNew(INT_MAX, INT_MAX, format), nullptr) << format;
    }
}

}  // namespace
