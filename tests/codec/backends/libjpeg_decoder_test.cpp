// The libjpeg decoder backend: output compared byte for byte with TurboJPEG's planes.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "diag/raw_image_size.h"
#include "frames.h"
#include "test_files.h"
#include "turbo.h"

using namespace android;

namespace {

// decodeStream fills the whole output buffer with this value, not just the tail. It therefore
// marks stray writes past the image and also image bytes the decoder left untouched.
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;

// What the decoder must write for `format`, built from TurboJPEG's planes: luma unchanged, 4:2:0
// chroma unchanged, 4:2:2 chroma averaged over line pairs for 4:2:0 layouts; packed lines carry
// whole pixel pairs; the last line of a 4:2:2 image of odd height has no line below to average
// with and gives its chroma alone. `checked` marks the bytes the oracle knows (all of them here).
void expectedOutput(const kivtest::Planes& p, int format, std::vector<std::uint8_t>& bytes,
                    std::vector<bool>& checked) {
    const int w = p.width;
    const int h = p.height;
    const bool is422 = p.subsampling == TJSAMP_422;
    const std::uint8_t* cbPlane = p.cb.data();
    const std::uint8_t* crPlane = p.cr.data();
    const int cs = p.chromaWidth;
    bytes.clear();
    checked.clear();
    auto put = [&](int value, bool known) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        checked.push_back(known);
    };
    // Semi-planar layouts: h lines of w luma bytes, then (h + 1) / 2 lines of w / 2 chroma pairs.
    // An odd width drops the last chroma column: 63 x 32 gives 2016 luma bytes and 16 * 62 = 992
    // chroma bytes, 3008 together.
    if (format == RAW_NV12 || format == RAW_NV21) {
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) put(p.y[r * p.lumaStride + x], true);
        for (int r = 0; r < h; r += 2)
            for (int x = 0; x < w / 2; ++x) {
                int cb, cr;
                bool known = true;
                if (is422) {
                    // Steps are two lines long, so r + 1 reaches h only at the last line of an odd
                    // height. Using r twice makes the average below return that line's own value.
                    const int below = r + 1 < h ? r + 1 : r;
                    // The sum is taken in int and halved rounding down, so 101 and 104 give 102. A
                    // decoder that rounds up would fail the byte comparison.
                    cb = (cbPlane[r * cs + x] + cbPlane[below * cs + x]) >> 1;
                    cr = (crPlane[r * cs + x] + crPlane[below * cs + x]) >> 1;
                } else {
                    cb = cbPlane[(r / 2) * cs + x];
                    cr = crPlane[(r / 2) * cs + x];
                }
                // The two layouts differ only in which chroma byte of the pair comes first.
                put(format == RAW_NV12 ? cb : cr, known);
                put(format == RAW_NV12 ? cr : cb, known);
            }
        return;
    }
    for (int r = 0; r < h; ++r) {
        const int c = is422 ? r : r / 2;
        // An odd width is rounded up to a whole pair: 227 pixels become 114 pairs, 456 bytes a
        // line.
        for (int x = 0; x < (w + 1) / 2; ++x) {
            const int cb = cbPlane[c * cs + x];
            const int cr = crPlane[c * cs + x];
            put(p.y[r * p.lumaStride + 2 * x], true);
            put(format == RAW_YUYV ? cb : cr, true);
            // At an odd width the last pair reads column w, one past the image, so the luma plane
            // needs a stride greater than w. The expected byte is whatever padding TurboJPEG
            // decoded there.
            put(p.y[r * p.lumaStride + 2 * x + 1], true);
            put(format == RAW_YUYV ? cr : cb, true);
        }
    }
}

// What a decode leaves behind, copied out of the job and the buffer so that tests need not keep
// either. The status starts at -1, a value none of the tests expects.
struct DecodeRun {
    int status = -1;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> output;  // the image bytes, guard removed
    // Starts true because decodeStream ANDs the comparison of each guard byte into it.
    bool guardIntact = true;
};

// Runs one complete decode: builds the buffer and the job, obtains a decoder, decodes and releases
// it again. The outcome is returned, not asserted, so failure tests can use it as well.
DecodeRun decodeStream(const std::vector<std::uint8_t>& jpeg, int format, int width, int height, int outSize) {
    std::vector<std::uint8_t> out(outSize + kGuardBytes, kGuard);
    jpeg_decoder job{};
    job.inBuf = const_cast<std::uint8_t*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    // The decoder is told only of outSize bytes. The kGuardBytes behind them are really allocated,
    // so a small overrun changes a guard byte instead of corrupting the heap.
    job.outBufSize = outSize;
    job.format = static_cast<RAW_FORMAT>(format);
    job.width = width;
    job.height = height;
    KivJpegDecoder* decoder = create_KivJpegLibjpegDec(nullptr);  // any format reaches decode()
    DecodeRun run;
    run.status = decoder->startDecodeSync(job);
    KivJpegDecoder::release(decoder);
    // Read back from the job, not from the parameters, because the decoder replaces announced
    // dimensions that differ from those in the JPEG header.
    run.width = job.width;
    run.height = job.height;
    // Has to run before the resize below, which cuts the guard off.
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
    for (const char* file :
         {"ijg/testorig.jpg", "ijg/testimgint.jpg", "ijg/testimgari.jpg", "reftest/mjpeg.jpg",
          "reftest/mozilla/jpg-progressive.jpg", "reftest/non-interleaved-mcu.jpg", "reftest/mozilla/jpg-size-1x1.jpg",
          "reftest/mozilla/jpg-size-2x2.jpg", "reftest/mozilla/jpg-size-3x3.jpg", "reftest/mozilla/jpg-size-15x15.jpg",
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
        kivtest::Planes planes = kivtest::photoPlanes(s.w, s.h);
        // 4:2:2 takes a chroma row per line: repeat each 4:2:0 row and vary it a little so
        // that the averaging shows.
        std::vector<std::uint8_t> cb, cr;
        // Both samplings halve the chroma horizontally only once, so the photo's 4:2:0 chroma
        // width serves 4:2:2 too; only the number of rows differs.
        const int cw = planes.chromaWidth;
        const int rows = s.sampling == TJSAMP_422 ? s.h : planes.chromaHeight;
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < cw; ++x) {
                const int source = s.sampling == TJSAMP_422 ? r / 2 : r;
                // Even lines stay as they are and odd lines get their low bits flipped, by 7 in Cb
                // and 21 in Cr. With equal line pairs, a decoder that took one line instead of
                // averaging would still match.
                const int wobble = s.sampling == TJSAMP_422 ? (r % 2) * 7 : 0;
                cb.push_back(static_cast<std::uint8_t>(planes.cb[source * cw + x] ^ wobble));
                cr.push_back(static_cast<std::uint8_t>(planes.cr[source * cw + x] ^ (wobble * 3)));
            }
        std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) +
                           (s.sampling == TJSAMP_422 ? " 4:2:2" : " 4:2:0");
        // Coding loss does not matter here: the expected bytes come from decoding this stream with
        // TurboJPEG, never from the planes passed in.
        streams.push_back({name, kivtest::turboEncodePlanes(planes.y, cb, cr, s.w, s.h, s.sampling, 85)});
    }
    return streams;
}

}  // namespace

// TurboJPEG decodes each stream once, expectedOutput rearranges its planes for each of the four
// formats, and the backend's bytes must equal the result exactly. An ASSERT that fails ends the
// whole test, including the streams still to come.
TEST(LibjpegDecoder, OutputIsTurboJpegPlanesInterleavedForEveryFormat) {
    kivtest::AndroidLogCapture quiet;
    for (const Stream& stream : oracleStreams()) {
        ASSERT_FALSE(stream.jpeg.empty()) << stream.name;
        kivtest::Planes planes;
        ASSERT_TRUE(kivtest::turboDecodePlanes(stream.jpeg, planes)) << stream.name;
        for (const int format : {RAW_NV12, RAW_NV21, RAW_YUYV, RAW_YVYU}) {
            SCOPED_TRACE(stream.name + " format " + std::to_string(format));
            // The raw size of the layout, or what the loop writes where that is more.
            const int size = static_cast<int>(std::max(kiv::rawImageBytes(planes.width, planes.height, format),
                                                       kiv::decodedImageBytes(planes.width, planes.height, format)));
            const DecodeRun run = decodeStream(stream.jpeg, format, planes.width, planes.height, size);
            ASSERT_EQ(run.status, 0) << quiet.dump();
            EXPECT_TRUE(run.guardIntact) << "written past the image";
            std::vector<std::uint8_t> expected;
            std::vector<bool> checked;
            expectedOutput(planes, format, expected, checked);
            // Holds only if the buffer size chosen above is exactly what the layout writes. For
            // 227 x 149 in NV12 that is 33823 luma bytes plus 75 * 226 of chroma, 50773, where 227
            // * 149 * 3 / 2 would give only 50734.
            ASSERT_EQ(run.output.size(), expected.size());
            // Differences are counted and reported once, with the first position, so a shifted
            // plane does not flood the output. The counter is raised only for a differing byte, so
            // first is set a single time.
            std::size_t mismatches = 0, first = 0;
            for (std::size_t i = 0; i < expected.size(); ++i)
                if (checked[i] && run.output[i] != expected[i] && mismatches++ == 0) first = i;
            EXPECT_EQ(mismatches, 0u) << "first at byte " << first << " of " << expected.size();
        }
    }
}

namespace {

using kivtest::AndroidLogCapture;
const std::string kTag = "KivJpegLibjpeg";
// These are Android's log priorities for debug, warning and error.
constexpr int kDebug = 3;
constexpr int kWarn = 5;
constexpr int kError = 6;
const std::string kCouldNotDecode = "Could not decode JPEG data!";
const std::string kUnableToCreate = "Unable to create the decompression object. Aborting.";

// Encodes the photo at the wanted sampling. The source planes are 4:2:0, so for other samplings
// the chroma is enlarged by repeating samples.
std::vector<std::uint8_t> photoJpeg(int width, int height, int sampling) {
    kivtest::Planes planes = kivtest::photoPlanes(width, height);
    std::vector<std::uint8_t> cb = planes.cb, cr = planes.cr;
    const int cw = tjPlaneWidth(1, width, sampling);
    const int ch = tjPlaneHeight(1, height, sampling);
    if (sampling != TJSAMP_420) {  // stretch the 4:2:0 chroma to the plane TurboJPEG wants
        cb.assign(static_cast<std::size_t>(cw) * ch, 0);
        cr.assign(cb.size(), 0);
        for (int r = 0; r < ch; ++r)
            for (int x = 0; x < cw; ++x) {
                // Nearest source sample; multiplying before dividing keeps the integer scaling
                // exact. For 64 x 32 at 4:4:4 the chroma grows from 32 x 16 to 64 x 32: r = 31 and
                // x = 63 give row 15, column 31, which is index 511, the last source sample.
                const int from = (r * planes.chromaHeight / ch) * planes.chromaWidth + x * planes.chromaWidth / cw;
                cb[r * cw + x] = planes.cb[from];
                cr[r * cw + x] = planes.cr[from];
            }
    }
    return kivtest::turboEncodePlanes(planes.y, cb, cr, width, height, sampling, 85);
}

// Index of the start-of-frame marker.
std::size_t frameHeader(const std::vector<std::uint8_t>& jpeg) {
    // Finds the first FF C0 pair, so only baseline streams match; a progressive one uses another
    // marker and yields 0. Writing the bound as i + 1 keeps an empty vector from wrapping around.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i;
    return 0;
}

// Keeps the values of kind 0 events, the progress reports, in the order they arrive and ignores
// other kinds.
struct EventListener : KivJpegListener {
    std::vector<int> progress;
    void onDecoderEvent(int kind, int value) override {
        if (kind == 0) progress.push_back(value);
    }
};

}  // namespace

TEST(LibjpegDecoder, FourTwoZeroToNv21ReportsProgressOneToTen) {
    AndroidLogCapture log;
    const std::vector<std::uint8_t> jpeg = photoJpeg(640, 480, TJSAMP_420);
    // 640 * 480 * 3 / 2, exactly one 4:2:0 image.
    std::vector<std::uint8_t> out(460800);
    EventListener listener;
    jpeg_decoder job{};
    job.inBuf = const_cast<std::uint8_t*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.format = RAW_NV21;
    job.listener = &listener;
    job.width = 640;
    job.height = 480;
    KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    ASSERT_EQ(decoder->startDecodeSync(job), 0);
    KivJpegDecoder::release(decoder);
    // Comparing the whole vector also rules out repeated, skipped or out-of-order steps.
    EXPECT_EQ(listener.progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(log.contains(kDebug, kTag, "Successfully decompressed JPEG image!"));
    EXPECT_FALSE(log.contains(kWarn, kTag, "JPEG data sampling is 4:2:0 but client requested 4:2:2 output"));
}

// One row per failure or note of the decoder: what it logs and returns.
TEST(LibjpegDecoder, FailureRowsLogAndReturnTheirStatus) {
    const std::vector<std::uint8_t> photo = photoJpeg(640, 480, TJSAMP_420);
    std::vector<std::uint8_t> verticalBad = photo;
    // The frame header has 10 bytes before its component entries: marker 2, length 2, precision 1,
    // height 2, width 2, count 1. Entries take 3 bytes, so + 3 skips luma and + 1 skips the Cb
    // identifier. The high half of the byte is the horizontal factor, the low half the vertical
    // one.
    verticalBad[frameHeader(photo) + 10 + 3 + 1] = 0x12;  // Cb sampled 1x2
    std::vector<std::uint8_t> garbage(600, 0x42);

    struct Case {
        std::string name;
        std::vector<std::uint8_t> jpeg;
        int format;
        int width, height, outSize;
        int status;
        std::vector<std::pair<int, std::string>> lines;  // in this order, others may come between
    };
    // Buffer sizes decide several rows. A 640 x 480 image needs 460800 bytes in 4:2:0 and 614400
    // in YUYV. Too little room gives status 5 when the announced dimensions are right, but 6 when
    // they differ from the header, as 115200 bytes fit only the announced 320 x 240. The 64 x 33
    // row offers 64 * 33 * 3 / 2 = 3168 bytes, while 2112 of luma and 17 chroma rows of 64 take
    // 3200.
    const std::vector<Case> cases = {
        {"YUYV output needs two bytes a pixel",
         photo,
         RAW_YUYV,
         640,
         480,
         460800,
         5,
         {{kError, "Output buffer is too small for this image. Aborting."}, {kError, kUnableToCreate}}},
        {"YUYV output with room",
         photo,
         RAW_YUYV,
         640,
         480,
         614400,
         0,
         {{kWarn, "JPEG data sampling is 4:2:0 but client requested 4:2:2 output"},
          {kDebug, "Successfully decompressed JPEG image!"}}},
        {"announced dimensions differ",
         photo,
         RAW_NV12,
         320,
         240,
         460800,
         0,
         {{kWarn,
           "Image dimensions read from jpeg header don't match the provided dimensions: 640x480 instead of "
           "320x240"}}},
        {"differing dimensions that do not fit",
         photo,
         RAW_NV12,
         320,
         240,
         115200,
         6,
         {{kError, "The provided output buffer is too small to contain the decoded image. Abort."},
          {kError, kUnableToCreate}}},
        {"4:4:4",
         photoJpeg(64, 32, TJSAMP_444),
         RAW_NV21,
         64,
         32,
         3072,
         1,
         {{kError, "Horizontal sampling factors are not correct. This is not YUV 4:2:0 or 4:2:2 data!"},
          {kError, kCouldNotDecode}}},
        {"vertical sampling",
         verticalBad,
         RAW_NV21,
         640,
         480,
         460800,
         1,
         {{kError, "Vertical sampling factors are not correct. This is not YUV 4:2:0 or 4:2:2 data!"},
          {kError, kCouldNotDecode}}},
        {"greyscale",
         kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-gray.jpg")),
         RAW_NV21,
         32,
         32,
         1536,
         1,
         {{kWarn, "The color space selected by libjpeg was 1 but we want YCbCr."},
          {kError, "Horizontal sampling factors are not correct. This is not YUV 4:2:0 or 4:2:2 data!"},
          {kError, kCouldNotDecode}}},
        // Four components: libjpeg would write a fourth plane of rows that the decoder lacks.
        {"CMYK with 4:2:0 sampling",
         kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-cmyk-2.jpg")),
         RAW_NV21,
         256,
         256,
         98304,
         1,
         {{kError, "Wrong number of output components detected: 4, must be 3"}, {kError, kCouldNotDecode}}},
        {"not a JPEG",
         garbage,
         RAW_NV21,
         16,
         16,
         384,
         6,
         {{kError, "JPEG ERROR: *"}, {kError, "An error was encountered while encoding JPEG data: *"}}},
        {"odd height to NV12 needs the extra chroma row",
         photoJpeg(64, 33, TJSAMP_420),
         RAW_NV12,
         64,
         33,
         3168,
         5,
         {{kError, "Output buffer is too small for this image. Aborting."}}},
        // 63 x 32 writes 3008 bytes of NV12, but the layout's size is 63 * 32 * 3 / 2.
        {"odd width to NV12 needs the layout's whole size",
         photoJpeg(63, 32, TJSAMP_420),
         RAW_NV12,
         63,
         32,
         3008,
         5,
         {{kError, "Output buffer is too small for this image. Aborting."}}},
        {"odd width to NV12 with the layout's size",
         photoJpeg(63, 32, TJSAMP_420),
         RAW_NV12,
         63,
         32,
         3024,
         0,
         {{kDebug, "Successfully decompressed JPEG image!"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.jpeg.empty());
        // Created anew for each row, so a message logged by an earlier row cannot satisfy this
        // one.
        AndroidLogCapture log;
        const DecodeRun run = decodeStream(c.jpeg, c.format, c.width, c.height, c.outSize);
        EXPECT_EQ(run.status, c.status) << log.dump();
        EXPECT_TRUE(run.guardIntact);
        // Lines in order; a text ending in '*' stands for every text that starts with the rest.
        const std::vector<kivtest::LogEntry> entries = log.entries(kTag);
        // Position of the search, carried from one expected line to the next; since it never moves
        // back, the order is checked and unrelated entries are passed over. It stays on the entry
        // that matched, where the next search begins.
        std::size_t at = 0;
        for (const auto& line : c.lines) {
            // Expected texts must not be empty, since back() needs a last character.
            const bool prefix = line.second.back() == '*';
            const std::string text = prefix ? line.second.substr(0, line.second.size() - 1) : line.second;
            while (at < entries.size() && !(entries[at].priority == line.first &&
                                            (prefix ? entries[at].text.rfind(text, 0) == 0 : entries[at].text == text)))
                ++at;
            // A line that is not found leaves the position at the end, so the lines expected after
            // it are reported as missing too.
            EXPECT_LT(at, entries.size()) << "missing: " << line.second << "\n" << log.dump();
        }
    }
}

TEST(LibjpegDecoder, DimensionsOfTheImageAreReportedBack) {
    AndroidLogCapture quiet;
    // The announced 320 x 240 is wrong on purpose, while the buffer is large enough for the real
    // 640 x 480 image, so the decode succeeds.
    const DecodeRun run = decodeStream(photoJpeg(640, 480, TJSAMP_420), RAW_NV12, 320, 240, 460800);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.width, 640);
    EXPECT_EQ(run.height, 480);
}

TEST(LibjpegDecoder, NoOutputBufferIsStatusFive) {
    AndroidLogCapture log;
    const std::vector<std::uint8_t> jpeg = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    // Value initialisation leaves outBuf null and outBufSize zero, which is the condition under
    // test.
    jpeg_decoder job{};
    job.inBuf = const_cast<std::uint8_t*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.format = RAW_NV21;
    KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    EXPECT_EQ(decoder->startDecodeSync(job), 5);
    KivJpegDecoder::release(decoder);
    EXPECT_TRUE(log.contains(kError, kTag, "No output buffer was provided!"));
}

TEST(LibjpegDecoder, FormatChangedAfterCreationIsRefusedBeforeAnyRowIsWritten) {
    AndroidLogCapture log;
    const std::vector<std::uint8_t> jpeg = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    for (const int format : {4, 8, 12}) {
        // decodeStream creates the decoder without a job, so the factory has no format to check
        // and the decode itself must refuse. Status 1 instead of 5, despite the 16-byte buffer,
        // shows that the format is judged before the size.
        const DecodeRun run = decodeStream(jpeg, format, 227, 149, 16);  // far too small for any layout
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.guardIntact);
        EXPECT_TRUE(log.contains(kError, kTag, "Unsupported format in libjpeg decoder: " + std::to_string(format)));
    }
}

TEST(LibjpegDecoder, FactoryChecksTheFormatOfAGivenJob) {
    AndroidLogCapture log;
    jpeg_decoder job{};
    job.format = RAW_UYVY;
    EXPECT_EQ(create_KivJpegLibjpegDec(&job), nullptr);
    EXPECT_TRUE(log.contains(kError, kTag, "Unsupported format in libjpeg decoder: 8"));
    // Without a job there is no format to check, so a decoder is returned; the format is then
    // checked when decoding starts.
    KivJpegDecoder* decoder = create_KivJpegLibjpegDec(nullptr);
    ASSERT_NE(decoder, nullptr);
    EXPECT_STREQ(decoder->codecName(), "LibJpeg");
    KivJpegDecoder::release(decoder);
}

TEST(LibjpegDecoder, StreamCutShortDecodesWithTheMissingEndSupplied) {
    AndroidLogCapture log;
    std::vector<std::uint8_t> jpeg = photoJpeg(256, 128, TJSAMP_420);
    // Keeps the first three fifths, enough for the headers to be read but with part of the image
    // data gone. The decoder still returns 0, so the log is the only sign of damage checked here.
    jpeg.resize(jpeg.size() * 3 / 5);
    const DecodeRun run = decodeStream(jpeg, RAW_NV21, 256, 128, 256 * 128 * 3 / 2);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(
        log.contains(kDebug, kTag, "Filling input buffer. This function should not be called, returning JPEG EOI."));
    // The warning carries a count that depends on the cut, so the text before and after the number
    // is matched separately.
    bool warned = false;
    for (const kivtest::LogEntry& e : log.entries(kTag))
        warned = warned || (e.priority == kWarn && e.text.rfind("Jpeg decoding encountered ", 0) == 0 &&
                            e.text.find(" warnings (corrupt data?)") != std::string::npos);
    EXPECT_TRUE(warned) << log.dump();
}

// Both packed layouts announce their luma scratch in the same words.
TEST(LibjpegDecoder, PackedOutputAnnouncesItsLumaScratchAlike) {
    KIV_REQUIRE_TESTDATA();
    for (const int format : {RAW_YUYV, RAW_YVYU}) {
        // One capture per format, so the message from the first pass cannot stand in for the
        // second.
        AndroidLogCapture log;
        EXPECT_EQ(decodeStream(photoJpeg(32, 16, TJSAMP_420), format, 32, 16, 32 * 16 * 2).status, 0);
        EXPECT_TRUE(log.contains(kDebug, kTag, "Allocating Y buffer since output format is YUYV"))
            << "format " << format << "\n"
            << log.dump();
    }
}

TEST(LibjpegDecoder, FourTwoTwoToFourTwoZeroIsNoted) {
    AndroidLogCapture log;
    // 3072 is 64 * 32 * 3 / 2, one 4:2:0 image. Reducing the chroma is only worth a warning, so
    // the status stays 0.
    const DecodeRun run = decodeStream(photoJpeg(64, 32, TJSAMP_422), RAW_NV12, 64, 32, 3072);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(log.contains(kWarn, kTag, "JPEG data sampling is 4:2:2 but client requested 4:2:0 output"));
}

TEST(LibjpegDecoder, PrepareLeavesTheObjectReadyOrReportsAnUnreadableHeader) {
    AndroidLogCapture log;
    const std::vector<std::uint8_t> good = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    const std::vector<std::uint8_t> garbage(300, 0x17);
    // Holds a pointer to the stream, so the two vectors above must outlive the loop.
    struct Case {
        const std::vector<std::uint8_t>* jpeg;
        int outSize;
        int status;
    };
    // Taken as the concrete class because the test calls prepareDecompress and looks at mCinfo,
    // bypassing startDecodeSync.
    KivJpegLibjpegDec* decoder = KivJpegLibjpegDec::getInstance();
    std::vector<std::uint8_t> out(228 * 150 * 2);
    for (const Case c : {Case{&good, static_cast<int>(out.size()), 0}, Case{&good, 1000, 5}, Case{&garbage, 1000, 6}}) {
        jpeg_decoder job{};
        job.inBuf = const_cast<std::uint8_t*>(c.jpeg->data());
        job.inBufSize = static_cast<int>(c.jpeg->size());
        job.outBuf = out.data();
        job.outBufSize = c.outSize;
        job.format = RAW_NV21;
        job.width = 227;
        job.height = 149;
        // prepareDecompress finds its input through this pointer, so it must be set first. The job
        // lives for one pass of the loop only, hence a new assignment each time.
        decoder->mJob = &job;
        EXPECT_EQ(decoder->prepareDecompress(), c.status);
        if (c.status == 0) {
            // With raw_data_out set, libjpeg hands over the component planes without upsampling or
            // colour conversion; the output can equal TurboJPEG's planes only because of that.
            EXPECT_EQ(decoder->mCinfo.raw_data_out, TRUE);
            EXPECT_EQ(decoder->mCinfo.out_color_space, JCS_YCbCr);
        }
        jpeg_destroy_decompress(&decoder->mCinfo);  // prepare leaves the object to its caller
    }
    KivJpegDecoder::release(decoder);
}

TEST(LibjpegDecoder, MissingEndOfImageIsSuppliedByTheFiller) {
    AndroidLogCapture log;
    std::vector<std::uint8_t> jpeg = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    // Confirms that the file ends with the end-of-image marker, FF D9, so that dropping two bytes
    // removes that marker and no image data.
    ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    jpeg.resize(jpeg.size() - 2);
    // Room for exactly what NV21 writes at this odd size: 149 lines of 227 luma bytes and 75
    // chroma lines of 226.
    const DecodeRun run = decodeStream(jpeg, RAW_NV21, 227, 149, 227 * 149 + 75 * 226);
    EXPECT_EQ(run.status, 0);
    int fills = 0;
    for (const kivtest::LogEntry& e : log.entries(kTag))
        fills += e.text == "Filling input buffer. This function should not be called, returning JPEG EOI.";
    // Exactly one fill: the supplied marker ends the stream, and the decoder must not ask for more
    // data after it.
    EXPECT_EQ(fills, 1) << log.dump();
}
