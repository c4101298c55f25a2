// Every pair of the thirteen formats against the plain model, on random pixels, with even and
// odd sizes where the layouts allow them and with chroma placed away from the luma.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PXImage.h"
#include "convert_reference.h"
#include "rw_log_capture.h"
#include "pixels.h"

namespace {

const uint32_t kFormats[] = {
    PX_FORMAT_NV21, PX_FORMAT_NV12, PX_FORMAT_YV12, PX_FORMAT_YUVP, PX_FORMAT_YUYV, PX_FORMAT_YVYU, PX_FORMAT_GREY,
    PX_FORMAT_RGB8, PX_FORMAT_BGR8, PX_FORMAT_RGBA, PX_FORMAT_BGRA, PX_FORMAT_ARGB, PX_FORMAT_ABGR,
};

bool is420(uint32_t f) {
    return f == PX_FORMAT_NV21 || f == PX_FORMAT_NV12 || f == PX_FORMAT_YV12 || f == PX_FORMAT_YUVP;
}
bool is422(uint32_t f) { return f == PX_FORMAT_YUYV || f == PX_FORMAT_YVYU; }
// 4:2:0 shares chroma between two columns and two rows, so both sizes must be even; 4:2:2 shares
// it between columns only. 6x3 therefore suits YUYV but not NV12, and 5x3 suits neither.
bool allows(uint32_t f, int w, int h) {
    if (is420(f)) return w % 2 == 0 && h % 2 == 0;
    if (is422(f)) return w % 2 == 0;
    return true;
}

std::vector<uint8_t> randomBytes(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The recorded size is kept apart from the buffer because the test changes it for destinations.
struct Side {
    kivtest::RefImage ref;
    uint32_t recordedSize;
};

// A buffer for w x h in `format`; 4:2:0 chroma optionally `gap` bytes beyond the luma.
Side makeSide(int w, int h, uint32_t format, uint32_t gap, std::mt19937& rng) {
    Side s;
    const size_t need = PXImage_requiredSize(w, h, format);
    const bool moved = is420(format) && gap != 0;
    // For 6x4 NV12 with gap 8: 36 needed + 8 + 3 = 47 bytes, chroma at 24 + 8 = 32 and ending at
    // 44. The last 3 bytes are spare, so a write past the picture shows up in the comparison.
    s.ref.bytes = randomBytes(need + (moved ? gap : 0) + 3, rng);
    s.ref.width = w;
    s.ref.height = h;
    s.ref.format = format;
    s.ref.chromaOffset = moved ? uint32_t(w * h) + gap : 0;
    s.recordedSize = uint32_t(s.ref.bytes.size());
    return s;
}

struct Size {
    int w, h;
};
const Size kSizes[] = {{2, 2}, {6, 4}, {5, 3}, {6, 3}, {1, 1}, {7, 1}, {70, 4}, {66, 5}, {130, 2}};

TEST(PXImageConvertMatrixTest, EveryPairMatchesTheModel) {
    // The fixed seed gives the same pixels on each run, so a failing pair can be reproduced.
    std::mt19937 rng(1234);
    kivtest::RwLogCapture log;  // keeps the trace lines out of the output
    int checked = 0;
    for (uint32_t sf : kFormats) {
        for (uint32_t df : kFormats) {
            for (const Size& size : kSizes) {
                if (!allows(sf, size.w, size.h) || !allows(df, size.w, size.h)) continue;
                for (uint32_t gap : {0u, 8u}) {
                    SCOPED_TRACE(kivtest::fourccName(sf) + " -> " + kivtest::fourccName(df) + " " +
                                 std::to_string(size.w) + "x" + std::to_string(size.h) + " gap " + std::to_string(gap));
                    Side src = makeSide(size.w, size.h, sf, gap, rng);
                    // The destination gap is 5 where the source has 8, so the two chroma offsets
                    // differ, and the destination's is odd: 29 against 32 for 6x4.
                    Side dst = makeSide(size.w, size.h, df, gap == 0 ? 0 : 5, rng);
                    dst.recordedSize += 1;  // differs from the source's: copies take the need
                    // Keeps the real buffer as long as the recorded size. It has to happen before
                    // the model runs and before data() is taken, as growing the vector may move
                    // it.
                    dst.ref.bytes.push_back(0);
                    const std::vector<uint8_t> expected = kivtest::referenceConvert(src.ref, dst.ref);
                    PXImage* s = PXImage_createWrap(src.ref.bytes.data(), size.w, size.h, sf, int(src.recordedSize),
                                                    src.ref.chromaOffset);
                    PXImage* d = PXImage_createWrap(dst.ref.bytes.data(), size.w, size.h, df, int(dst.recordedSize),
                                                    dst.ref.chromaOffset);
                    ASSERT_EQ(PXImage_convert(s, d), 0) << log.dump();
                    // Compares the whole buffer, so the gap and the spare bytes must keep their
                    // old random values too.
                    EXPECT_EQ(dst.ref.bytes, expected);
                    PXImage_destroy(s);
                    PXImage_destroy(d);
                    ++checked;
                }
            }
        }
    }
    // Guards against a filter that skips too much. Every pair fits at least four sizes, each run
    // with two gaps, so 169 pairs give at least 1352 checks.
    EXPECT_GT(checked, 13 * 13);
}

}  // namespace
