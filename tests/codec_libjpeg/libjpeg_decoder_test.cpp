// The libjpeg decoder backend: output compared byte for byte with TurboJPEG's planes.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "codec/raw_image_size.h"
#include "frames.h"
#include "test_files.h"
#include "turbo_oracle.h"

using namespace android;

namespace {

// Fills the whole output buffer before a decode, so a changed byte behind the image shows a write
// past its end.
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;

// What the decoder must write for `format`, built from TurboJPEG's planes: luma unchanged, 4:2:0
// chroma unchanged, 4:2:2 chroma averaged over line pairs for 4:2:0 layouts; packed lines carry
// whole pixel pairs. `checked` marks the bytes the oracle knows (a 4:2:2 image of odd height
// averages its last chroma row with a row below the image that TurboJPEG does not return).
void expectedOutput(const kivtest::TurboPlanes& p, int format, std::vector<std::uint8_t>& bytes,
                    std::vector<bool>& checked) {
    const int w = p.width;
    const int h = p.height;
    // Any subsampling other than 4:2:2 is treated as 4:2:0 below, so the streams must use one of
    // these two.
    const bool is422 = p.subsampling == TJSAMP_422;
    const std::uint8_t* cbPlane = p.cb.data();
    const std::uint8_t* crPlane = p.cr.data();
    const int cs = p.chromaWidth;
    bytes.clear();
    checked.clear();
    // Both vectors grow together, so an index means the same byte in each.
    auto put = [&](int value, bool known) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        checked.push_back(known);
    };
    if (format == RAW_NV12 || format == RAW_NV21) {
        // Rows are read at lumaStride but only w samples are kept, so padding at the right of the
        // oracle's plane stays out.
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) put(p.y[r * p.lumaStride + x], true);
        // An odd height still gets a chroma row for its last line: 33 lines make 17 rows. An odd
        // width drops its last column instead, so a 1x1 image has one luma byte and no chroma.
        for (int r = 0; r < h; r += 2)
            for (int x = 0; x < w / 2; ++x) {
                int cb, cr;
                bool known = true;
                if (is422) {
                    // At height 7 the row r = 6 has no line below. Reusing r keeps the read inside
                    // the plane, and the result is marked as not known so that it is not compared.
                    known = r + 1 < h;
                    const int below = known ? r + 1 : r;
                    // The mean rounds down: 5 and 6 give 5. The decoder's output is compared
                    // exactly, so another rounding would show as mismatches.
                    cb = (cbPlane[r * cs + x] + cbPlane[below * cs + x]) >> 1;
                    cr = (crPlane[r * cs + x] + crPlane[below * cs + x]) >> 1;
                } else {
                    cb = cbPlane[(r / 2) * cs + x];
                    cr = crPlane[(r / 2) * cs + x];
                }
                put(format == RAW_NV12 ? cb : cr, known);
                put(format == RAW_NV12 ? cr : cb, known);
            }
        return;
    }
    for (int r = 0; r < h; ++r) {
        // Packed layouts carry chroma on every line, so 4:2:0 rows serve two lines each while
        // 4:2:2 rows are used once.
        const int c = is422 ? r : r / 2;
        // An odd width is rounded up to a whole pair. At width 227 there are 114 pairs, 456 bytes
        // a line, and the last pair reads luma column 227, one past the image, so lumaStride must
        // reach that far.
        for (int x = 0; x < (w + 1) / 2; ++x) {
            const int cb = cbPlane[c * cs + x];
            const int cr = crPlane[c * cs + x];
            put(p.y[r * p.lumaStride + 2 * x], true);
            put(format == RAW_YUYV ? cb : cr, true);
            put(p.y[r * p.lumaStride + 2 * x + 1], true);
            put(format == RAW_YUYV ? cr : cb, true);
        }
    }
}

struct DecodeRun {
    // Stays at -1 when no decoder could be created, so the caller's status check catches that case
    // as well.
    int status = -1;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> output;  // the image bytes, guard removed
    bool guardIntact = true;
};

// The decoder is told about outSize bytes only; the guard behind them is known to this function
// alone.
DecodeRun decodeStream(const std::vector<std::uint8_t>& jpeg, int format, int width, int height, int outSize) {
    std::vector<std::uint8_t> out(outSize + kGuardBytes, kGuard);
    jpeg_decoder job{};
    // The job takes a non-const pointer, hence the cast on the input stream.
    job.inBuf = const_cast<std::uint8_t*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = outSize;
    job.format = static_cast<RAW_FORMAT>(format);
    job.width = width;
    job.height = height;
    KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    DecodeRun run;
    if (!decoder) return run;
    run.status = decoder->startDecodeSync(job);
    KivJpegDecoder::release(decoder);
    // Read from the job after the decode, so these are the values it holds then, not necessarily
    // the ones passed in.
    run.width = job.width;
    run.height = job.height;
    // The guard must be scanned before the resize below cuts it off.
    for (std::size_t i = outSize; i < out.size(); ++i) run.guardIntact = run.guardIntact && out[i] == kGuard;
    out.resize(outSize);
    run.output = std::move(out);
    return run;
}

struct Stream {
    std::string name;
    std::vector<std::uint8_t> jpeg;
};

// Real files of the shared test images and TurboJPEG encodes of a real photo at 4:2:2, with
// sides that are and are not multiples of 16.
std::vector<Stream> oracleStreams() {
    std::vector<Stream> streams;
    for (const char* file : {"ijg/testorig.jpg", "ijg/testimgint.jpg", "ijg/testimgari.jpg", "reftest/mjpeg.jpg",
                             "reftest/mozilla/jpg-progressive.jpg", "reftest/non-interleaved-mcu.jpg",
                             "reftest/mozilla/jpg-size-1x1.jpg", "reftest/mozilla/jpg-size-2x2.jpg",
                             "reftest/mozilla/jpg-size-3x3.jpg", "reftest/mozilla/jpg-size-15x15.jpg",
                             "reftest/mozilla/jpg-size-17x17.jpg", "reftest/mozilla/jpg-size-32x32.jpg",
                             "reftest/mozilla/jpg-size-33x33.jpg"})
        streams.push_back({file, kivtest::readFile(kivtest::testdataPath(file))});
    struct Size {
        int w, h, sampling;
    };
    for (const Size s : {Size{227, 149, TJSAMP_422}, Size{64, 48, TJSAMP_422}, Size{50, 33, TJSAMP_422},
                         Size{18, 7, TJSAMP_422}, Size{100, 37, TJSAMP_420},
                         // luma written in place: whole blocks at the right edge, not at the bottom
                         Size{64, 40, TJSAMP_420}, Size{32, 33, TJSAMP_420}, Size{96, 36, TJSAMP_422}}) {
        kivtest::Planes420 planes = kivtest::photoPlanes(s.w, s.h);
        // 4:2:2 takes a chroma row per line: repeat each 4:2:0 row and vary it a little so
        // that the averaging shows.
        std::vector<std::uint8_t> cb, cr;
        const int cw = planes.chromaWidth();
        // At 4:2:2 there is one chroma row per image line, so a 50x33 picture needs 33 rows
        // instead of the 4:2:0 count.
        const int rows = s.sampling == TJSAMP_422 ? s.h : planes.chromaHeight();
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < cw; ++x) {
                const int source = s.sampling == TJSAMP_422 ? r / 2 : r;
                const int wobble = s.sampling == TJSAMP_422 ? (r % 2) * 7 : 0;
                cb.push_back(static_cast<std::uint8_t>(planes.cb[source * cw + x] ^ wobble));
                cr.push_back(static_cast<std::uint8_t>(planes.cr[source * cw + x] ^ (wobble * 3)));
            }
        std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) +
                           (s.sampling == TJSAMP_422 ? " 4:2:2" : " 4:2:0");
        streams.push_back({name, kivtest::turboEncodePlanes(planes.y, cb, cr, s.w, s.h, s.sampling, 85)});
    }
    return streams;
}

}  // namespace

TEST(LibjpegDecoder, OutputIsTurboJpegPlanesInterleavedForEveryFormat) {
    KIV_REQUIRE_TESTDATA();
    // Captures the log for the whole test; its contents are printed if a decode fails.
    kivtest::AndroidLogCapture quiet;
    for (const Stream& stream : oracleStreams()) {
        ASSERT_FALSE(stream.jpeg.empty()) << stream.name;
        // One oracle decode per stream serves all four output formats.
        kivtest::TurboPlanes planes;
        ASSERT_TRUE(kivtest::turboDecodePlanes(stream.jpeg, planes)) << stream.name;
        for (const int format : {RAW_NV12, RAW_NV21, RAW_YUYV, RAW_YVYU}) {
            SCOPED_TRACE(stream.name + " format " + std::to_string(format));
            // The buffer size is exactly that of the image, with no slack, so the guard starts
            // right behind the last valid byte.
            const int size = static_cast<int>(kiv::decodedImageBytes(planes.width, planes.height, format));
            const DecodeRun run = decodeStream(stream.jpeg, format, planes.width, planes.height, size);
            ASSERT_EQ(run.status, 0) << quiet.dump();
            EXPECT_TRUE(run.guardIntact) << "written past the image";
            std::vector<std::uint8_t> expected;
            std::vector<bool> checked;
            expectedOutput(planes, format, expected, checked);
            // Must hold before the loop, which indexes the output by the expected length.
            ASSERT_EQ(run.output.size(), expected.size());
            std::size_t mismatches = 0, first = 0;
            // Counts only bytes the oracle knows and remembers the position of the first mismatch,
            // so a failure gives one message instead of one per byte.
            for (std::size_t i = 0; i < expected.size(); ++i)
                if (checked[i] && run.output[i] != expected[i] && mismatches++ == 0) first = i;
            EXPECT_EQ(mismatches, 0u) << "first at byte " << first << " of " << expected.size();
        }
    }
}
