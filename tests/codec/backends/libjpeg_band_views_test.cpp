// The band loops of the libjpeg backends over frames whose rows lie apart: the encoder's feeder
// hands libjpeg the rows it hands over for the packed frame, the decoder's collector writes the
// rows it writes into the packed frame, and neither reads or writes the bytes between rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KivJpegCodec.h"
#include "codec/backends/libjpeg_band_collector.h"
#include "codec/backends/libjpeg_band_feeder.h"
#include "codec/backends/libjpeg_frame_view.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kiv::libjpeg::BandCollector;
using kiv::libjpeg::BandFeeder;

constexpr uint8_t kGap = 0xE7;
constexpr std::ptrdiff_t kGapBytes = 24;

Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// A copy of a packed frame's planes with kGapBytes after every row and before every plane; the
// gaps hold kGap, or noise from `noiseSeed` when it is not 0.
struct StridedFrame {
    StridedFrame(const kiv::ConstPlaneView& packed, unsigned noiseSeed = 0) {
        size_t at[2] = {};
        size_t total = 0;
        for (int p = 0; p < packed.planes(); ++p) {
            at[p] = total + kGapBytes;
            total = at[p] + static_cast<size_t>(packed.stride[p] + kGapBytes) * packed.planeRows(p);
        }
        bytes = noiseSeed != 0 ? randomBytes(total + kGapBytes, noiseSeed) : Bytes(total + kGapBytes, kGap);
        view.format = packed.format;
        view.width = packed.width;
        view.height = packed.height;
        for (int p = 0; p < packed.planes(); ++p) {
            view.data[p] = bytes.data() + at[p];
            view.stride[p] = packed.stride[p] + kGapBytes;
            for (int r = 0; r < packed.planeRows(p); ++r)
                memcpy(view.row(p, r), packed.row(p, r), static_cast<size_t>(packed.stride[p]));
        }
    }
    // Every byte outside the rows (of the packed frame's stride each) still kGap.
    bool gapsHold(const kiv::ConstPlaneView& packed) const {
        std::vector<bool> inRow(bytes.size(), false);
        for (int p = 0; p < view.planes(); ++p)
            for (int r = 0; r < view.planeRows(p); ++r) {
                const size_t start = static_cast<size_t>(view.row(p, r) - bytes.data());
                for (std::ptrdiff_t i = 0; i < packed.stride[p]; ++i) inRow[start + static_cast<size_t>(i)] = true;
            }
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!inRow[i] && bytes[i] != kGap) return false;
        return true;
    }
    Bytes bytes;
    kiv::PlaneView view;
};

// Whether the strided frame's rows hold the packed frame's (rows of the packed stride).
bool sameRows(const kiv::ConstPlaneView& strided, const kiv::ConstPlaneView& packed) {
    for (int p = 0; p < packed.planes(); ++p)
        for (int r = 0; r < packed.planeRows(p); ++r)
            if (memcmp(strided.row(p, r), packed.row(p, r), static_cast<size_t>(packed.stride[p])) != 0) {
                ADD_FAILURE() << "plane " << p << " row " << r;
                return false;
            }
    return true;
}

std::string traceOf(int format, int w, int h) {
    return "raw format " + std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h);
}

TEST(BandFeeder, RowsApartFeedTheRowsOfThePackedFrame) {
    const int formats[] = {android::RAW_NV21, android::RAW_NV12, android::RAW_YUYV, android::RAW_UYVY};
    // 32 wide: luma handed over in place; 40: padded copies; 37 rows: a short last band.
    for (int format : formats)
        for (int w : {32, 40}) {
            const int h = 37;
            SCOPED_TRACE(traceOf(format, w, h));
            const bool packed = format == android::RAW_YUYV || format == android::RAW_UYVY;
            Bytes frame = randomBytes(static_cast<size_t>(w) * h * (packed ? 2 : 1) + (packed ? 0 : w * (h + 1) / 2),
                                      static_cast<unsigned>(format + w));
            android::jpeg_encoder job{};
            job.inBuf = frame.data();
            job.width = w;
            job.height = h;
            job.format = static_cast<android::RAW_FORMAT>(format);
            const kiv::ConstPlaneView packedView = kiv::libjpeg::encodeInputView(job, h);
            // The gaps hold noise that must not reach libjpeg.
            StridedFrame strided(packedView, 3);

            Bytes scratchA(BandFeeder::scratchBytes(w)), scratchB(BandFeeder::scratchBytes(w));
            BandFeeder fromJob(job, h, scratchA.data());
            BandFeeder fromView(strided.view, format, scratchB.data());
            const size_t padded = static_cast<size_t>((w + 15) & ~15);
            for (int top = 0; top < h; top += kiv::libjpeg::kEncodeBandLines) {
                ASSERT_TRUE(fromJob.fill(top));
                ASSERT_TRUE(fromView.fill(top));
                JSAMPIMAGE a = fromJob.planes(), b = fromView.planes();
                for (int i = 0; i < kiv::libjpeg::kEncodeBandLines; ++i) {
                    ASSERT_EQ(0, memcmp(a[0][i], b[0][i], padded)) << "luma row " << top + i;
                    if (i < kiv::libjpeg::kEncodeChromaBandLines) {
                        ASSERT_EQ(0, memcmp(a[1][i], b[1][i], padded / 2)) << "Cb row " << top / 2 + i;
                        ASSERT_EQ(0, memcmp(a[2][i], b[2][i], padded / 2)) << "Cr row " << top / 2 + i;
                    }
                }
            }
        }
}

// What libjpeg would write into the rows the collector points it at: whole padded rows.
void decodeBand(JSAMPIMAGE planes, int top, size_t paddedWidth) {
    for (int p = 0; p < 3; ++p) {
        const size_t bytes = p == 0 ? paddedWidth : paddedWidth / 2;
        for (int i = 0; i < kiv::libjpeg::kDecodeBandLines; ++i)
            for (size_t x = 0; x < bytes; ++x) planes[p][i][x] = static_cast<uint8_t>((top + i) * 31 + x * 7 + p * 89);
    }
}

TEST(BandCollector, RowsApartTakeTheRowsOfThePackedFrame) {
    const int formats[] = {android::RAW_NV21, android::RAW_NV12, android::RAW_YUYV, android::RAW_YVYU};
    for (int format : formats)
        for (int w : {32, 40})
            for (bool chroma422 : {false, true}) {
                const int h = 37;
                SCOPED_TRACE(traceOf(format, w, h) + (chroma422 ? " from 4:2:2" : " from 4:2:0"));
                const bool packed = format == android::RAW_YUYV || format == android::RAW_YVYU;
                Bytes frame(static_cast<size_t>(w) * h * (packed ? 2 : 1) + (packed ? 0 : w * (h + 1) / 2), 0);
                android::jpeg_decoder job{};
                job.outBuf = frame.data();
                job.width = w;
                job.height = h;
                job.format = static_cast<android::RAW_FORMAT>(format);
                const kiv::PlaneView packedView = kiv::libjpeg::decodeOutputView(job);
                StridedFrame strided(packedView);

                const size_t scratch = BandCollector::scratchBytes(format, w);
                Bytes scratchA(scratch), scratchB(scratch);
                BandCollector intoJob(job, chroma422, scratchA.data());
                BandCollector intoView(strided.view, format, chroma422, scratchB.data());
                const size_t padded = static_cast<size_t>((w + 15) & ~15);
                for (int top = 0; top < h; top += kiv::libjpeg::kDecodeBandLines) {
                    const int lines = h - top < kiv::libjpeg::kDecodeBandLines ? h - top
                                                                               : kiv::libjpeg::kDecodeBandLines;
                    decodeBand(intoJob.planesFor(top), top, padded);
                    decodeBand(intoView.planesFor(top), top, padded);
                    intoJob.emit(top, lines);
                    intoView.emit(top, lines);
                }
                EXPECT_TRUE(sameRows(strided.view, packedView));
                EXPECT_TRUE(strided.gapsHold(packedView));
            }
}

}  // namespace
