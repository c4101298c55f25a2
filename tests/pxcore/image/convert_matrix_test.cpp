// Every pair of the library's formats against the plain model, on random pixels, with even and
// odd sizes where the layouts allow them and with chroma placed away from the luma; and every
// format served by a conversion to and from every other.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PXImage.h"
#include "convert_reference.h"
#include "formats.h"
#include "rw_log_capture.h"
#include "pixels.h"

namespace {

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
// The last two are wider than the stretches some rows are converted in, with a tail after two of
// them (an odd one for the layouts that allow it).
const Size kSizes[] = {{2, 2}, {6, 4}, {5, 3}, {6, 3}, {1, 1}, {7, 1}, {70, 4}, {66, 5}, {130, 2}, {2066, 2}, {2067, 1}};

TEST(PXImageConvertMatrixTest, EveryPairMatchesTheModel) {
    std::mt19937 rng(1234);
    kivtest::RwLogCapture log;  // keeps the trace lines out of the output
    const std::vector<uint32_t>& formats = kivtest::allFormats();
    for (uint32_t f : formats) ASSERT_TRUE(kivtest::referenceKnows(f)) << kivtest::fourccName(f) << " has no model";
    size_t checked = 0;
    for (uint32_t sf : formats) {
        for (uint32_t df : formats) {
            for (const Size& size : kSizes) {
                if (!allows(sf, size.w, size.h) || !allows(df, size.w, size.h)) continue;
                for (uint32_t gap : {0u, 8u}) {
                    SCOPED_TRACE(kivtest::fourccName(sf) + " -> " + kivtest::fourccName(df) + " " +
                                 std::to_string(size.w) + "x" + std::to_string(size.h) + " gap " + std::to_string(gap));
                    Side src = makeSide(size.w, size.h, sf, gap, rng);
                    Side dst = makeSide(size.w, size.h, df, gap == 0 ? 0 : 5, rng);
                    dst.recordedSize += 1;  // differs from the source's: copies take the need
                    dst.ref.bytes.push_back(0);
                    const std::vector<uint8_t> expected = kivtest::referenceConvert(src.ref, dst.ref);
                    PXImage* s = PXImage_createWrap(src.ref.bytes.data(), size.w, size.h, sf, int(src.recordedSize),
                                                    src.ref.chromaOffset);
                    PXImage* d = PXImage_createWrap(dst.ref.bytes.data(), size.w, size.h, df, int(dst.recordedSize),
                                                    dst.ref.chromaOffset);
                    ASSERT_EQ(PXImage_convert(s, d), 0) << log.dump();
                    EXPECT_EQ(dst.ref.bytes, expected);
                    PXImage_destroy(s);
                    PXImage_destroy(d);
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, formats.size() * formats.size());
}

// Converts a 4 x 2 picture of `from` into `to` twice, over two different fills of the
// destination: a pair the library serves succeeds both times and writes every byte alike.
void expectServed(uint32_t from, uint32_t to) {
    SCOPED_TRACE(kivtest::fourccName(from) + " -> " + kivtest::fourccName(to));
    constexpr int kW = 4, kH = 2;
    std::vector<uint8_t> src(PXImage_requiredSize(kW, kH, from));
    ASSERT_FALSE(src.empty());
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(37 * i + 11);
    std::vector<uint8_t> outputs[2];
    for (int fill = 0; fill < 2; ++fill) {
        std::vector<uint8_t>& dst = outputs[fill];
        dst.assign(PXImage_requiredSize(kW, kH, to), fill == 0 ? 0x00 : 0xFF);
        ASSERT_FALSE(dst.empty());
        PXImage* s = PXImage_createWrap(src.data(), kW, kH, from, static_cast<int>(src.size()), 0);
        PXImage* d = PXImage_createWrap(dst.data(), kW, kH, to, static_cast<int>(dst.size()), 0);
        EXPECT_EQ(PXImage_convert(s, d), 0);
        PXImage_destroy(s);
        PXImage_destroy(d);
    }
    EXPECT_EQ(outputs[0], outputs[1]) << "bytes of the destination left unwritten";
}

TEST(PXImageConvertMatrixTest, EveryFormatIsServedToAndFromEveryOther) {
    kivtest::RwLogCapture log;
    for (uint32_t f : kivtest::allFormats()) {
        for (uint32_t other : kivtest::allFormats()) expectServed(f, other);
    }
}

}  // namespace
