// Every main operation of the library run with its 1st, 2nd, 3rd, ... allocation refused (inside
// the library, libjpeg, libpng or the C library alike) until it runs through: each refusal must
// give the documented failure code or null, leave nothing allocated and leave the shared libjpeg
// instances with the holders they had.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "KivJpegSkia.h"
#include "PXImage.h"
#include "PXImageOps.h"
#include "fastjpeg.h"
#include "alloc_sweep.h"
#include "failing_alloc.h"
#include "quiet_logs.h"
#include "test_files.h"

namespace {

using android::jpeg_decoder;
using android::jpeg_encoder;
using kivtest::Outcome;
using kivtest::sweepAllocations;

// Packs both holder counts into one number, so a single comparison shows a change in either: two
// encoder holders and one decoder holder give 2001. The two parts stay apart as long as there are
// fewer than 1000 decoder holders.
long sharedHolders() {
    return android::KivJpegLibjpegEnc::sharedHolders() * 1000L + android::KivJpegLibjpegDec::sharedHolders();
}

// A smooth test frame: every sample a function of its position.
std::vector<unsigned char> gradientFrame(int width, int height, size_t bytes) {
    std::vector<unsigned char> frame(bytes);
    // The column times 3 plus the row times 5, wrapped to a byte: with width 96, index 97 is
    // column 1 of row 1 and gives 8. `width` counts bytes here, so a frame with several bytes per
    // pixel spreads one picture row over several ramp rows. It must not be zero.
    for (size_t i = 0; i < bytes; ++i) frame[i] = static_cast<unsigned char>((i % width) * 3 + (i / width) * 5);
    (void)height;
    return frame;
}

// Fixture for the sweeps below. It registers `sharedHolders` as the shared state probe while a
// test runs and reports the sweep counters when the test ends.
class AllocFailure : public ::testing::Test {
protected:
    void SetUp() override { kivtest::setSharedStateProbe(sharedHolders); }
    void TearDown() override {
        // Unregistered again so that the probe does not outlast the tests of this fixture.
        kivtest::setSharedStateProbe(nullptr);
        const auto& totals = kivtest::sweepTotals();
        RecordProperty("refusals_injected", static_cast<int>(totals.injected));
        std::printf("allocation sweeps: %llu operations, %llu refusals injected, %llu mishandled\n",
                    static_cast<unsigned long long>(totals.operations),
                    static_cast<unsigned long long>(totals.injected),
                    static_cast<unsigned long long>(totals.mishandled));
    }
    // A member rather than a local of SetUp, so it is built before SetUp and destroyed after
    // TearDown and spans the whole test.
    kivtest::QuietLogs quiet;
};

// Encodes a 96 x 64 frame in `format` through the shared libjpeg encoder.
Outcome libjpegEncode(android::RAW_FORMAT format, bool async) {
    const int width = 96, height = 64;
    // The two 4:2:0 formats take 12 bits per pixel, 96 * 64 * 3 / 2 = 9216 bytes; the packed 4:2:2
    // formats take two bytes per pixel, 12288.
    const size_t bytes = (format == android::RAW_NV21 || format == android::RAW_NV12) ? width * height * 3 / 2
                                                                                      : width * height * 2;
    // Declared outside the block below because the job points into both buffers until the last
    // check; only the filling needs the exemption from refusals.
    std::vector<unsigned char> frame, out;
    {
        kivtest::Unrefused own;
        frame = gradientFrame(width, height, bytes);
        out.resize(64 * 1024);
    }
    // Value-initialised, so every field not set below starts at zero, the listener of a
    // synchronous run included.
    jpeg_encoder job{};
    job.inBuf = frame.data();
    job.inBufSize = static_cast<int>(bytes);
    job.width = width;
    job.height = height;
    job.format = format;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = 90;

    struct Completion : android::KivJpegListener {
        // Only an event of kind 1 ends the wait; its value becomes the status judged below. Events
        // of other kinds are ignored.
        void onEncoderEvent(int kind, int value) override {
            if (kind == 1) {
                status = value;
                done = true;
            }
        }
        volatile bool done = false;
        int status = -1;
    } completion;

    android::KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&job);
    if (!encoder) return Outcome::FailedCleanly;  // no memory for the shared instance
    int status;
    if (async) {
        job.listener = &completion;
        // Counted before the start, so a worker created for this job is not part of the number
        // that the wait after completion is given.
        const int threads = kivtest::threadsWithoutRefusals();
        // A refused start is a clean failure, but the encoder obtained above must still be
        // released, or the holder count would differ from the one before the run.
        if (encoder->startEncodeAsync(job) != 0) {
            android::KivJpegEncoder::release(encoder);
            return Outcome::FailedCleanly;
        }
        // Up to 10000 naps of a millisecond, so at least ten seconds. A completion call lost to a
        // refusal then shows as Broken instead of hanging the test.
        for (int waited = 0; !completion.done && waited < 10000; ++waited) usleep(1000);
        if (!completion.done) return Outcome::Broken;
        status = completion.status;
        // The worker frees what it held after the completion call.
        kivtest::waitWithoutRefusals(threads);
    } else {
        status = encoder->startEncodeSync(job);
    }
    // Released before the status is judged, so each return below leaves the shared instance
    // without this run's hold on it.
    android::KivJpegEncoder::release(encoder);
    // Statuses 1 and 6 are the only failures accepted here. Any other non-zero status counts as
    // Broken, even if nothing leaked.
    if (status == 1 || status == 6) return Outcome::FailedCleanly;
    if (status != 0) return Outcome::Broken;
    // A JPEG stream opens with the marker FF D8 and closes with FF D9. The size test comes first
    // and short-circuits, so the indexes counted back from `jpegSize` cannot go below zero.
    const bool wellFormed = job.jpegSize > 4 && out[0] == 0xFF && out[1] == 0xD8 && out[job.jpegSize - 2] == 0xFF &&
                            out[job.jpegSize - 1] == 0xD9;
    return wellFormed ? Outcome::Succeeded : Outcome::Broken;
}

// One synchronous decode through the shared libjpeg decoder. `width` and `height` must be the true
// size of the stream, because they size the output buffer and are also what the job must still
// hold afterwards.
Outcome libjpegDecode(const std::vector<unsigned char>& jpeg, android::RAW_FORMAT format, int width, int height) {
    std::vector<unsigned char> out;
    {
        kivtest::Unrefused own;
        // Two bytes per pixel plus one spare packed row: 2048 + 64 = 2112 bytes for 32 x 32. That
        // covers the packed formats and the smaller 4:2:0 ones (1536 bytes) alike.
        out.resize(static_cast<size_t>(width) * height * 2 + width * 2);
    }
    jpeg_decoder job{};
    // The job's field is not const while the stream is; the same vector serves every run of a
    // sweep.
    job.inBuf = const_cast<unsigned char*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.format = format;
    job.width = width;
    job.height = height;
    android::KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    if (!decoder) return Outcome::FailedCleanly;
    const int status = decoder->startDecodeSync(job);
    android::KivJpegDecoder::release(decoder);
    if (status == 1 || status == 6) return Outcome::FailedCleanly;
    if (status != 0) return Outcome::Broken;
    // The job went in with these dimensions, so this catches a decoder that reports success but
    // has written another size into it.
    return job.width == width && job.height == height ? Outcome::Succeeded : Outcome::Broken;
}

// The four formats take both size branches of `libjpegEncode`, two planar 4:2:0 inputs and two
// packed 4:2:2 ones.
TEST_F(AllocFailure, LibjpegEncoderEveryInputFormat) {
    for (auto format : {android::RAW_NV21, android::RAW_NV12, android::RAW_YUYV, android::RAW_UYVY}) {
        EXPECT_GT(sweepAllocations("libjpeg encode " + std::to_string(format),
                                   [format] { return libjpegEncode(format, false); }),
                  0u);
    }
}

// One format is enough here, since the synchronous sweep covers the others; this one adds the
// start of the job, its worker and the completion call.
TEST_F(AllocFailure, LibjpegEncoderAsynchronous) {
    EXPECT_GT(sweepAllocations("libjpeg encode async", [] { return libjpegEncode(android::RAW_NV21, true); }), 0u);
}

TEST_F(AllocFailure, LibjpegDecoderEveryOutputFormat) {
    // Read before any sweep starts, so loading the test file is not among the allocations refused.
    // The lambdas take the stream by reference and do not copy it in each run.
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-size-32x32.jpg"));
    ASSERT_FALSE(jpeg.empty());
    for (auto format : {android::RAW_NV21, android::RAW_NV12, android::RAW_YUYV, android::RAW_YVYU}) {
        EXPECT_GT(sweepAllocations("libjpeg decode " + std::to_string(format),
                                   [&jpeg, format] { return libjpegDecode(jpeg, format, 32, 32); }),
                  0u);
    }
}

TEST_F(AllocFailure, LibjpegDecoderProgressiveStream) {
    // A progressive stream spreads each coefficient over several scans, so libjpeg has to keep
    // coefficient arrays for the whole image, memory that a baseline decode does not need.
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-progressive.jpg"));
    ASSERT_FALSE(jpeg.empty());
    EXPECT_GT(sweepAllocations("libjpeg decode progressive",
                               [&jpeg] { return libjpegDecode(jpeg, android::RAW_NV21, 32, 32); }),
              0u);
}

TEST_F(AllocFailure, ImageRecordBuffers) {
    sweepAllocations("PXImage_createNew", [] {
        // Header and pixels come from one call, so a refusal of either must give null. A record
        // returned without its data is Broken; the size expected for NV21 is 64 * 48 * 3 / 2 =
        // 4608 bytes.
        PXImage* img = PXImage_createNew(64, 48, PX_FORMAT_NV21);
        if (!img) return Outcome::FailedCleanly;
        const bool ok = img->data && PXImage_size(img) == 64 * 48 * 3 / 2;
        PXImage_destroy(img);
        return ok ? Outcome::Succeeded : Outcome::Broken;
    });
    sweepAllocations("PXImage_allocate", [] {
        // The header is made first and its pixels in a second step, so the two can fail
        // separately: a null header ends the run cleanly, and a refusal in the second step must
        // show in the return value.
        PXImage* img = PXImage_createEmpty(33, 17, PX_FORMAT_RGB8);
        if (!img) return Outcome::FailedCleanly;
        const int got = PXImage_allocate(img);
        // Noted before the record is destroyed, because the verdict below needs it.
        const bool owned = img->data != nullptr;
        PXImage_destroy(img);
        // A refused allocation must leave the record without a pixel pointer. On success the
        // return value is the byte count, 33 * 17 * 3 = 1683, with no padding of the odd-sized
        // rows.
        if (got == -5) return owned ? Outcome::Broken : Outcome::FailedCleanly;
        return got == 33 * 17 * 3 && owned ? Outcome::Succeeded : Outcome::Broken;
    });
    sweepAllocations("PXImage_clone", [] {
        PXImage* src = PXImage_createNew(16, 16, PX_FORMAT_BGRA);
        if (!src) return Outcome::FailedCleanly;
        // A non-zero pattern, so a clone whose pixels were allocated but not copied is unlikely to
        // compare equal.
        std::memset(src->data, 0x5A, 16 * 16 * 4);
        PXImage* copy = PXImage_clone(src);
        Outcome outcome = Outcome::FailedCleanly;
        if (copy) outcome = std::memcmp(copy->data, src->data, 16 * 16 * 4) == 0 ? Outcome::Succeeded : Outcome::Broken;
        PXImage_destroy(copy);
        PXImage_destroy(src);
        return outcome;
    });
}

TEST_F(AllocFailure, SkiaEncoder) {
    const int width = 40, height = 24;
    // 40 * 24 * 4 = 3840 bytes, built outside the sweep and only lent to each run.
    std::vector<unsigned char> frame = gradientFrame(width, height, width * height * 4);
    sweepAllocations("Skia encode", [&frame] {
        std::vector<unsigned char> out;
        {
            kivtest::Unrefused own;
            out.resize(32 * 1024);
        }
        jpeg_encoder job{};
        job.inBuf = frame.data();
        job.inBufSize = static_cast<int>(frame.size());
        job.width = width;
        job.height = height;
        job.format = android::RAW_ARGB8888;
        job.outBuf = out.data();
        job.outBufSize = static_cast<int>(out.size());
        job.quality = 80;
        android::KivJpegEncoder* encoder = android::create_KivJpegSkia(&job);
        if (!encoder) return Outcome::FailedCleanly;
        const int status = encoder->startEncodeSync(job);
        android::KivJpegEncoder::release(encoder);
        // Looser than the libjpeg runs: any non-zero status passes as a clean failure, and a
        // success is checked for its size and opening marker only.
        if (status != 0) return Outcome::FailedCleanly;
        return job.jpegSize > 4 && out[0] == 0xFF && out[1] == 0xD8 ? Outcome::Succeeded : Outcome::Broken;
    });
}

TEST_F(AllocFailure, OneCallEncode) {
    const int width = 64, height = 32;
    std::vector<unsigned char> nv21 = gradientFrame(width, height, width * height * 3 / 2);
    sweepAllocations("fastJpegEncodeNV21", [&nv21] {
        int size = -1;
        // The stream comes back in a buffer the caller owns and releases with `free`; leaving that
        // out would count as memory left allocated by the run.
        void* jpeg = fastJpegEncodeNV21(&size, nv21.data(), static_cast<int>(nv21.size()), width, height, 90);
        if (!jpeg) return Outcome::FailedCleanly;
        const bool ok = size > 4 && static_cast<unsigned char*>(jpeg)[0] == 0xFF;
        std::free(jpeg);
        return ok ? Outcome::Succeeded : Outcome::Broken;
    });
}

TEST_F(AllocFailure, OneCallDecodeEveryCodecFormat) {
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-size-32x32.jpg"));
    ASSERT_FALSE(jpeg.empty());
    for (unsigned fourcc : {PX_FORMAT_NV21, PX_FORMAT_NV12, PX_FORMAT_YUYV, PX_FORMAT_YVYU}) {
        sweepAllocations("fastJpegDecode " + std::to_string(fourcc), [&jpeg, fourcc] {
            // Set to zero in every run, so dimensions from an earlier decode cannot make the check
            // below pass.
            int width = 0, height = 0;
            void* pixels = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, fourcc);
            if (!pixels) return Outcome::FailedCleanly;
            std::free(pixels);
            return width == 32 && height == 32 ? Outcome::Succeeded : Outcome::Broken;
        });
    }
}

TEST_F(AllocFailure, ConversionIntoANewRecord) {
    // Made outside the sweeps, so it is not refused, and shared by all runs of the four target
    // formats. NV21 among the targets covers the case where source and target formats are equal.
    PXImage* src = PXImage_createNew(32, 16, PX_FORMAT_NV21);
    ASSERT_NE(src, nullptr);
    std::memset(src->data, 0x70, PXImage_size(src));
    for (unsigned format : {PX_FORMAT_RGBA, PX_FORMAT_YUYV, PX_FORMAT_BGR8, PX_FORMAT_NV21}) {
        sweepAllocations("PXImage_copyAndConvert " + std::to_string(format), [src, format] {
            PXImage* out = PXImage_copyAndConvert(src, format);
            if (!out) return Outcome::FailedCleanly;
            // A record without pixels is Broken, not a clean failure: when the pixel buffer is
            // refused, the call has to return null.
            const bool ok = out->data && out->width == 32 && out->height == 16 && out->format == format;
            PXImage_destroy(out);
            return ok ? Outcome::Succeeded : Outcome::Broken;
        });
    }
    PXImage_destroy(src);
}


// The result of a toolkit call: its code and the pixels (or stream) it produced.
using Result = std::pair<int, std::vector<unsigned char>>;

// A copy of `size` bytes at `data`, made as the test's own bookkeeping (never refused).
std::vector<unsigned char> bytesOf(const void* data, size_t size) {
    // Stays in force until the returned vector has been built, so the copy itself is covered by
    // the exemption.
    kivtest::Unrefused own;
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(bytes, bytes + size);
}

std::vector<unsigned char> pixelsOf(const PXImage* img) {
    // A null or header-only record gives an empty vector, so a failed run can still build its
    // Result.
    if (!img || !img->data) return {};
    return bytesOf(img->data, PXImage_size(img));
}

// What a call gives when the test's own set-up met the refusal.
const Result kSetupFailed{PX_ERROR_ALLOC_FAILED, {}};

// Sweeps a toolkit call whose full result is known from a run without refusals: a refused run
// must end with one of `failures`, or succeed with exactly that result.
// Same length, every byte within a few steps: what a second decoding path gives for the same image.
bool closeTo(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    // The limit is on the mean difference, not on each byte. The division drops the remainder, so
    // the mean must be below 5: for 3072 bytes a total of 15359 gives 4 and passes, 15360 gives 5
    // and fails. The test for empty vectors keeps the division from dividing by zero.
    if (a.size() != b.size()) return false;
    long total = 0;
    for (size_t i = 0; i < a.size(); ++i) total += std::abs(a[i] - b[i]);
    return a.empty() || total / static_cast<long>(a.size()) <= 4;
}

// `exact` false: a fallback path (the 2D layer's decoder after the one-call decoder failed) may
// give a result a little off the usual one, but never a different image.
void sweepToolkit(const std::string& what, const std::function<Result()>& call, std::initializer_list<int> failures,
                  bool exact = true) {
    // This first run takes place before the sweep, with nothing refused, and sets the reference.
    // `call` must therefore give the same result each time and carry nothing over from one run to
    // the next.
    const Result expected = call();
    // Leaves only this function when it fails; the calling test goes on with its next sweep.
    ASSERT_EQ(expected.first, 0) << what;
    // The set-up code is added to every list because most calls create a record of their own
    // first. PX_ERROR_ALLOC_FAILED is thus accepted even where the caller passes an empty list.
    std::vector<int> allowed(failures);
    allowed.push_back(kSetupFailed.first);
    sweepAllocations(what, [&] {
        const Result got = call();
        if (got.first == 0) {
            if (got.second == expected.second || (!exact && closeTo(got.second, expected.second)))
                return Outcome::Succeeded;
            ADD_FAILURE() << what << ": success reported with a different result";
            return Outcome::Broken;
        }
        for (int code : allowed)
            if (got.first == code) return Outcome::FailedCleanly;
        // Names the unexpected code in the test output, which the plain Broken verdict would not
        // carry.
        ADD_FAILURE() << what << ": failed with code " << got.first;
        return Outcome::Broken;
    });
}

PXImage* filledRecord(int width, int height, unsigned format) {
    PXImage* img = PXImage_createNew(width, height, format);
    // The pattern depends on the index alone, so records made in separate runs are equal, as the
    // exact comparison in `sweepToolkit` needs: byte 20 is 260 + 2 = 262, wrapped to 6. A null
    // record skips the loop and is returned as null.
    for (unsigned i = 0; img && i < PXImage_size(img); ++i) img->data[i] = static_cast<unsigned char>(i * 13 + i / 7);
    return img;
}

TEST_F(AllocFailure, ConvertCropRotateScale) {
    PXImage* nv21 = filledRecord(32, 16, PX_FORMAT_NV21);
    PXImage* bgra = filledRecord(32, 16, PX_FORMAT_BGRA);
    PXImage* rgba = filledRecord(24, 12, PX_FORMAT_RGBA);
    ASSERT_TRUE(nv21 && bgra && rgba);
    // BGRA to NV12 is first offered to the outside converter module, which is looked for on disk.
    for (auto pair : {std::make_pair(bgra, PX_FORMAT_NV12), std::make_pair(nv21, PX_FORMAT_RGBA)}) {
        // The empty failure list means that a refusal met during the conversion may end in
        // PX_ERROR_ALLOC_FAILED or in the full, exact result, but in no other code.
        sweepToolkit("PXImage_convert",
                     [pair] {
                         PXImage* dst = PXImage_createNew(32, 16, pair.second);
                         if (!dst) return kSetupFailed;
                         const int code = PXImage_convert(pair.first, dst);
                         // The pixels are copied out before the record is destroyed; the other
                         // toolkit lambdas keep the same order.
                         Result r{code, pixelsOf(dst)};
                         PXImage_destroy(dst);
                         return r;
                     },
                     {});
    }
    // The 10 x 6 window at (4, 2) ends at column 14 and row 8, inside the 24 x 12 source, so no
    // failure can come from its position. The pixels of the target have to be allocated by the
    // crop.
    sweepToolkit("PXImage_crop into a header-only record",
                 [rgba] {
                     PXImage* dst = PXImage_createEmpty(10, 6, PX_FORMAT_RGBA);
                     if (!dst) return kSetupFailed;
                     const int code = PXImage_crop(rgba, dst, 4, 2);
                     Result r{code, pixelsOf(dst)};
                     PXImage_destroy(dst);
                     return r;
                 },
                 {PX_ERROR_ALLOC_FAILED});
    for (unsigned format : {PX_FORMAT_RGBA, PX_FORMAT_NV21, PX_FORMAT_RGB8}) {
        sweepToolkit("PXImage_rotate " + std::to_string(format),
                     [format] {
                         // A new record for each run, because the rotation changes it in place and
                         // a shared one would be turned again every time.
                         PXImage* img = filledRecord(16, 8, format);
                         if (!img) return kSetupFailed;
                         const int code = PXImage_rotate(img, 90);
                         Result r{code, code == 0 ? pixelsOf(img) : std::vector<unsigned char>{}};
                         PXImage_destroy(img);
                         return r;
                     },
                     {PX_ERROR_ALLOC_FAILED});
    }
    // From 24 x 12 to 37 x 5, so the same call enlarges across and shrinks down.
    sweepToolkit("PXImage_scale into a header-only record",
                 [rgba] {
                     PXImage* dst = PXImage_createEmpty(37, 5, PX_FORMAT_RGBA);
                     if (!dst) return kSetupFailed;
                     const int code = PXImage_scale(rgba, dst);
                     Result r{code, pixelsOf(dst)};
                     PXImage_destroy(dst);
                     return r;
                 },
                 {PX_ERROR_ALLOC_FAILED});
    PXImage_destroy(nv21);
    PXImage_destroy(bgra);
    PXImage_destroy(rgba);
}

// The working Quram functions, made visible to the whole process as a device's codec library
// would be: the one-call Quram paths and the toolkit's JPEG encode need them.
bool loadQuramFunctions() {
#ifdef KIV_QJPG_LIBRARY
    // Initialised once, on the first call; later calls return the same answer without loading
    // again. The handle is not closed, so the functions stay visible to the tests that follow.
    static void* handle = dlopen(KIV_QJPG_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    return handle != nullptr;
#else
    // Without the library path the answer is false: the Quram test fails at its first assertion,
    // while the file test leaves out its JPEG encode sweep and goes on.
    return false;
#endif
}

TEST_F(AllocFailure, QuramOneCallPaths) {
    ASSERT_TRUE(loadQuramFunctions()) << "the Quram stand-in libkivqjpg.so did not load: it is built with "
                                         "KIV_BUILD_STANDINS=ON when TurboJPEG (libturbojpeg0-dev) is installed";
    PXImage* rgba = filledRecord(32, 16, PX_FORMAT_RGBA);
    ASSERT_NE(rgba, nullptr);
    std::vector<unsigned char> jpeg;
    // Must run before the decode sweeps: besides being checked itself, each encode leaves its
    // stream in `jpeg`, which they read.
    sweepToolkit("fastJpegEncode RGBA",
                 [rgba, &jpeg] {
                     int size = 0;
                     void* out = fastJpegEncode(rgba->data, 32, 16, PX_FORMAT_RGBA, &size, 90);
                     // The call reports failure only by null, so it is mapped to -1, the code this
                     // sweep lists as allowed.
                     if (!out) return Result{-1, {}};
                     Result r{0, bytesOf(out, static_cast<size_t>(size))};
                     std::free(out);
                     // From here on the run only does the test's own copying, the one into `jpeg`
                     // and the one into the returned Result, so neither may be refused.
                     kivtest::Unrefused own;
                     jpeg = r.second;
                     return r;
                 },
                 {-1});
    for (unsigned fourcc : {PX_FORMAT_RGBA, PX_FORMAT_BGRA, PX_FORMAT_YUVP}) {
        sweepToolkit("fastJpegDecode through Quram " + std::to_string(fourcc),
                     [&jpeg, fourcc] {
                         int width = 0, height = 0;
                         void* out = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height,
                                                    fourcc);
                         if (!out) return Result{-1, {}};
                         // The decode returns no byte count, so the length to compare is worked
                         // out from the dimensions it reported and the format.
                         Result r{0, bytesOf(out, static_cast<size_t>(PXImage_requiredSize(width, height, fourcc)))};
                         std::free(out);
                         return r;
                     },
                     {-1});
    }
    PXImage_destroy(rgba);
}

TEST_F(AllocFailure, JpegAndFileIo) {
    loadQuramFunctions();  // the toolkit's JPEG encode goes through them
    PXImage* nv21 = filledRecord(32, 16, PX_FORMAT_NV21);
    PXImage* rgba = filledRecord(20, 10, PX_FORMAT_RGBA);
    ASSERT_TRUE(nv21 && rgba);
    for (PXImage* img : {rgba}) {  // the one-call encode takes RGBA, BGRA and planar YUV only
        // Asked again for its answer, which the first call in this test drops: the rest of the
        // test does not need these functions, so only this sweep is left out.
        if (!loadQuramFunctions()) break;
        sweepToolkit("PXImage_encodeToJpeg",
                     [img] {
                         PXImage* jpeg = PXImage_encodeToJpeg(img, 90);
                         Result r{jpeg ? 0 : -1, jpeg ? bytesOf(jpeg->data, jpeg->size) : std::vector<unsigned char>{}};
                         PXImage_destroy(jpeg);
                         return r;
                     },
                     {-1});
    }
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-size-32x32.jpg"));
    const auto png = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-size-32x32.png"));
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(png.empty());
    // The PNG goes through the same entry point as the JPEG, so both kinds of stream are swept
    // with each output format.
    for (const auto* stream : {&jpeg, &png}) {
        for (unsigned format : {PX_FORMAT_NV21, PX_FORMAT_RGBA, PX_FORMAT_BGR8}) {
            sweepToolkit(
                "PXImage_decodeFromJpeg " + std::to_string(format),
                [stream, format] {
                    // Starts at 0 x 0, so the dimensions and the pixel buffer have to come from
                    // the decode.
                    PXImage* img = PXImage_createEmpty(0, 0, format);
                    if (!img) return kSetupFailed;
                    const int code = PXImage_decodeFromJpeg(img, stream->data(), static_cast<unsigned>(stream->size()));
                    Result r{code, pixelsOf(img)};
                    PXImage_destroy(img);
                    return r;
                },
                {PX_ERROR_ALLOC_FAILED, PX_ERROR_CODEC_FAILED, PX_ERROR_INVALID_PARAM}, false);
        }
    }
    const std::string dir = kivtest::makeTempDir();
    // For each name the save sweep comes first, because the two load sweeps read the file it
    // leaves behind.
    for (const char* name : {"/out.jpg", "/out.png"}) {
        const std::string path = dir + name;
        sweepToolkit(std::string("PXImage_saveToFile ") + name,
                     [rgba, path] {
                         // Removes the file of the run before, so an old one cannot be read back
                         // as the result of this save.
                         std::remove(path.c_str());
                         const int code = PXImage_saveToFile(rgba, path.c_str(), 90);
                         // The code is already in hand, so refusals end here; otherwise reading
                         // the file back, which is the test's own work, could meet one.
                         kivtest::FailingAlloc::suspend();
                         return Result{code, code == 0 ? kivtest::readFile(path) : std::vector<unsigned char>{}};
                     },
                     {PX_ERROR_ALLOC_FAILED, PX_ERROR_NOT_IMPLEMENTED});
        sweepToolkit(std::string("PXImage_loadFromFile ") + name,
                     [path] {
                         PXImage* img = PXImage_createEmpty(0, 0, PX_FORMAT_RGBA);
                         if (!img) return kSetupFailed;
                         const int code = PXImage_loadFromFile(img, path.c_str());
                         Result r{code, pixelsOf(img)};
                         PXImage_destroy(img);
                         return r;
                     },
                     {PX_ERROR_ALLOC_FAILED, PX_ERROR_IO_FAILED, PX_ERROR_CODEC_FAILED});
        // A header that describes raw pixels the file could hold: a decoder that runs out of memory
        // must not hand the encoded bytes over as those pixels. BGR8 and PNG take the 2D layer's
        // decode.
        sweepToolkit(std::string("PXImage_loadFromFile ") + name + " into a raw-looking header",
                     [path] {
                         // Describes 4 * 4 * 3 = 48 bytes of raw pixels, while the file holds the
                         // encoded 20 x 10 picture.
                         PXImage* img = PXImage_createEmpty(4, 4, PX_FORMAT_BGR8);
                         if (!img) return kSetupFailed;
                         const int code = PXImage_loadFromFile(img, path.c_str());
                         Result r{code, pixelsOf(img)};
                         // Success with any size but that of the saved picture means the header
                         // was taken at its word. The code becomes -100, which is in no list of
                         // allowed failures, so the sweep reports the run as Broken.
                         if (code == 0 && (img->width != 20 || img->height != 10)) r.first = -100;
                         PXImage_destroy(img);
                         return r;
                     },
                     {PX_ERROR_ALLOC_FAILED, PX_ERROR_IO_FAILED, PX_ERROR_CODEC_FAILED});
    }
    PXImage_destroy(nv21);
    PXImage_destroy(rgba);
}

}  // namespace
