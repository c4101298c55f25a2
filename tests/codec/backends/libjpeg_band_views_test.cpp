// The band loops of the libjpeg backends over frames whose rows lie apart: the encoder's feeder
// hands libjpeg the rows it hands over for the packed frame, the decoder's collector writes the
// rows it writes into the packed frame, and neither reads or writes the bytes between rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KivJpegCodec.h"
#include "codec/backends/libjpeg_band_collector.h"
#include "codec/backends/libjpeg_band_feeder.h"
#include "codec/backends/libjpeg_frame_view.h"
#include "strided_planes.h"

namespace {

using kiv::libjpeg::BandCollector;
using kiv::libjpeg::BandFeeder;
using kivtest::Bytes;
using kivtest::differingRows;
using kivtest::randomBytes;
using kivtest::StridedPlanes;

// The collector test looks for this value between the rows once the last band is out; the feeder
// test puts noise there instead.
constexpr uint8_t kGap = 0xE7;
// Wider than the 8 bytes by which a 40-wide luma row grows when padded to 48, so a padded row
// written straight into the frame would end in the gap, where the check sees it, and not in the
// next row.
constexpr size_t kGapBytes = 24;

std::string traceOf(int format, int w, int h) {
    return "raw format " + std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h);
}

// The feeder built from the job is the reference: both feeders walk the same pixels band by band,
// and the rows they offer libjpeg are compared, not any encoded output.
TEST(BandFeeder, RowsApartFeedTheRowsOfThePackedFrame) {
    const int formats[] = {android::RAW_NV21, android::RAW_NV12, android::RAW_YUYV, android::RAW_UYVY};
    // 32 wide: luma handed over in place; 40: padded copies; 37 rows: a short last band.
    for (int format : formats)
        for (int w : {32, 40}) {
            const int h = 37;
            SCOPED_TRACE(traceOf(format, w, h));
            const bool packed = format == android::RAW_YUYV || format == android::RAW_UYVY;
            // Packed formats take 2 bytes a pixel, the others a luma plane and interleaved chroma
            // with the odd height rounded up: 40x37 gives 2960 bytes, or 1480 + 40 * 38 / 2 =
            // 2240.
            Bytes frame = randomBytes(static_cast<size_t>(w) * h * (packed ? 2 : 1) + (packed ? 0 : w * (h + 1) / 2),
                                      static_cast<unsigned>(format + w));
            android::jpeg_encoder job{};
            job.inBuf = frame.data();
            job.width = w;
            job.height = h;
            job.format = static_cast<android::RAW_FORMAT>(format);
            const kiv::ConstPlaneView packedView = kiv::libjpeg::encodeInputView(job, h);
            // The gaps hold noise that must not reach libjpeg.
            StridedPlanes strided(packedView, kGapBytes, kGap);
            strided.fillGapsWithNoise(3);
            strided.copyRowsFrom(packedView);

            // Each feeder has its own scratch, so the padded rows of one are still there to
            // compare after the other has filled its band.
            Bytes scratchA(BandFeeder::scratchBytes(w)), scratchB(BandFeeder::scratchBytes(w));
            BandFeeder fromJob(job, h, scratchA.data());
            BandFeeder fromView(strided.view(), format, scratchB.data());
            // Rounds up to a multiple of 16: 32 stays 32, 40 becomes 48. Columns 40 to 47 are
            // compared too, so the padding must agree as well as the picture.
            const size_t padded = static_cast<size_t>((w + 15) & ~15);
            for (int top = 0; top < h; top += kiv::libjpeg::kEncodeBandLines) {
                ASSERT_TRUE(fromJob.fill(top));
                ASSERT_TRUE(fromView.fill(top));
                JSAMPIMAGE a = fromJob.planes(), b = fromView.planes();
                // Runs over the whole band even when the frame ends inside it, so the rows offered
                // below row 36 must match too.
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
        // Chroma planes get as many rows as luma, for 4:2:0 and for the last band too, so the
        // collector must point every one of them at writable memory. Values wrap at 256: row 10,
        // column 2, plane 1 gives 310 + 14 + 89 = 413, stored as 157. A neighbouring row, column
        // or plane differs, so a mix-up shows.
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
                StridedPlanes strided(packedView, kGapBytes, kGap);

                const size_t scratch = BandCollector::scratchBytes(format, w);
                Bytes scratchA(scratch), scratchB(scratch);
                BandCollector intoJob(job, chroma422, scratchA.data());
                BandCollector intoView(strided.view(), format, chroma422, scratchB.data());
                const size_t padded = static_cast<size_t>((w + 15) & ~15);
                for (int top = 0; top < h; top += kiv::libjpeg::kDecodeBandLines) {
                    // The last band emits just the rows left in the frame, though decodeBand has
                    // filled the full band.
                    const int lines = h - top < kiv::libjpeg::kDecodeBandLines ? h - top
                                                                               : kiv::libjpeg::kDecodeBandLines;
                    // planesFor comes before the rows are written and emit after, with the same
                    // top for all three.
                    decodeBand(intoJob.planesFor(top), top, padded);
                    decodeBand(intoView.planesFor(top), top, padded);
                    intoJob.emit(top, lines);
                    intoView.emit(top, lines);
                }
                EXPECT_EQ(differingRows(strided.view(), packedView), 0);
                // Equal rows alone would not show a write past a row's end; this does.
                EXPECT_TRUE(strided.gapsHold(kGap));
            }
}

}  // namespace
