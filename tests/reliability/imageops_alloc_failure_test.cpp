// The image operations with their 1st, 2nd, 3rd, ... allocation refused (in the library, the 2D
// layer, libjpeg, libpng or the C library) until they run through: each refusal must give a
// failure code the operation documents, leave the record as the failed step leaves it, and hold
// nothing afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PXImageOps.h"
#include "alloc_sweep.h"
#include "png.h"
#include "synthetic.h"
#include "turbo.h"
#include "quiet_logs.h"
#include "test_files.h"

using kivtest::Outcome;
using kivtest::sweepAllocations;

namespace {

// Each test hands an operation to sweepAllocations as a lambda that runs once per refused
// allocation. The lambda puts its records back to a known start, makes the call and sorts the
// result into Succeeded, FailedCleanly or Broken. Whatever a run creates it also destroys before
// returning, so that nothing is still held when the run ends. Test data is built outside the
// lambda, which keeps its allocations out of the sweep.
class ImageOpsAllocFailure : public ::testing::Test {
protected:
    // The first search for the outside colour converters makes the loader keep what it learnt
    // of the search path for the life of the process: let that happen before anything is counted.
    void SetUp() override {
        // 4 x 4 pixels of 4 bytes, 64 in all. The conversion below is run only for its side
        // effect, so its result is destroyed at once.
        std::vector<unsigned char> pixels(16 * 4);
        PXImage* rgba = PXImage_createWrap(pixels.data(), 4, 4, PX_FORMAT_RGBA, 0, 0);
        PXImage_destroy(PXImage_copyAndConvert(rgba, PX_FORMAT_NV12));
        PXImage_destroy(rgba);
    }
    // As a member it is constructed before SetUp runs and lives until the fixture is destroyed, so
    // it spans the warm-up conversion as well as the sweeps.
    kivtest::QuietLogs quiet;
};

// Tells whether a code is among those an operation may answer with after a refusal; an empty list
// gives false.
bool isOneOf(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (code == c) return true;
    return false;
}

TEST_F(ImageOpsAllocFailure, RotateRgbaAndThroughTheTemporaryCopy) {
    for (uint32_t format : {PX_FORMAT_RGBA, PX_FORMAT_NV21}) {
        // Width and height differ so that a quarter turn shows in the header. The RGBA record
        // takes 32 * 16 * 4 = 2048 bytes, the NV21 one 32 * 16 * 3 / 2 = 768.
        const int w = 32, h = 16;
        const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, format));
        std::vector<unsigned char> pristine(bytes), pixels(bytes);
        // Neighbouring bytes differ and the pattern repeats only after 256 bytes (index 37 gives
        // 259, stored as 3), so moved pixels show up in the comparison with the pristine copy.
        for (size_t i = 0; i < bytes; ++i) pristine[i] = static_cast<unsigned char>(i * 7);
        PXImage* img = PXImage_createWrap(pixels.data(), w, h, format, 0, 0);
        EXPECT_GT(sweepAllocations("PXImage_rotate " + kivtest::fourccName(format),
                                   [&] {
                                       // The rotation works in place, so each run must start from
                                       // the original bytes and header. Both vectors have the same
                                       // length, so the assignment reuses the storage: the pointer
                                       // wrapped by img stays valid and the copy adds no
                                       // allocation to the sweep.
                                       pixels = pristine;
                                       img->width = w;
                                       img->height = h;
                                       const int result = PXImage_rotate(img, 90);
                                       // Success is judged by the header: 32 x 16 must now read 16
                                       // x 32.
                                       if (result == 0)
                                           return img->width == h && img->height == w ? Outcome::Succeeded
                                                                                      : Outcome::Broken;
                                       // A refusal has to come before the first pixel is moved, or
                                       // be undone completely: a half-turned picture or a header
                                       // swapped too early counts as Broken.
                                       const bool untouched = pixels == pristine && img->width == w && img->height == h;
                                       return result == PX_ERROR_ALLOC_FAILED && untouched ? Outcome::FailedCleanly
                                                                                           : Outcome::Broken;
                                   }),
                  0u);
        PXImage_destroy(img);
    }
}

// Into another record: a refused allocation leaves both records as they were. (Records of the
// RGB orders are turned without allocating anything.)
TEST_F(ImageOpsAllocFailure, RotateIntoAnotherRecord) {
    for (uint32_t format : {PX_FORMAT_GREY, PX_FORMAT_NV21}) {
        const int w = 32, h = 16;
        const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, format));
        // The target starts with one repeated value, so a write to it can be told from no write at
        // all.
        std::vector<unsigned char> source(bytes), target(bytes, 0x5C);
        for (size_t i = 0; i < bytes; ++i) source[i] = static_cast<unsigned char>(i * 7);
        const std::vector<unsigned char> pristine = source, blank = target;
        PXImage* src = PXImage_createWrap(source.data(), w, h, format, 0, 0);
        // The target is made with the sides already swapped, 16 x 32, as a quarter turn of the 32
        // x 16 source needs.
        PXImage* dst = PXImage_createWrap(target.data(), h, w, format, 0, 0);
        const std::uint64_t allocations = sweepAllocations("PXImage_rotateInto " + kivtest::fourccName(format),
                                   [&] {
                                       // Only the target is reset between runs. The source is
                                       // never restored, because a change to it in any run is
                                       // itself a failure.
                                       target = blank;
                                       const int result = PXImage_rotateInto(src, dst, 90);
                                       // Checked ahead of the result code, so it binds successful
                                       // and refused runs alike.
                                       if (source != pristine || dst->width != h) return Outcome::Broken;
                                       // A reported success that left the target blank is Broken,
                                       // and so is a refusal that wrote part of the picture.
                                       if (result == 0) return target != blank ? Outcome::Succeeded : Outcome::Broken;
                                       return result == PX_ERROR_ALLOC_FAILED && target == blank
                                                  ? Outcome::FailedCleanly
                                                  : Outcome::Broken;
                                   });
        // A 4:2:0 record turns tile by tile through blocks on the stack: nothing to fail.
        if (format == PX_FORMAT_NV21)
            EXPECT_EQ(allocations, 0u);
        else
            EXPECT_GT(allocations, 0u);
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
}

// Upright from an EXIF orientation, into a record made for it as the tool makes one: the call
// itself takes no memory, also for a frame large enough to be cut into bands, so every refusal
// lands on making the record, and the source stays as it was.
TEST_F(ImageOpsAllocFailure, OrientIntoANewRecord) {
    for (uint32_t format : {PX_FORMAT_RGBA, PX_FORMAT_RGB8, PX_FORMAT_GREY}) {
        // Both sides are odd and the frame is large: 663,311 pixels, which is 2,653,244 bytes as
        // RGBA.
        const int w = 1283, h = 517;
        const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, format));
        std::vector<unsigned char> source(bytes);
        for (size_t i = 0; i < bytes; ++i) source[i] = static_cast<unsigned char>(i * 7);
        const std::vector<unsigned char> pristine = source;
        PXImage* src = PXImage_createWrap(source.data(), w, h, format, 0, 0);
        for (int orientation : {2, 6}) {
            // Orientations from 5 up swap the sides. For 2 the target is 1283 x 517, for 6 it is
            // 517 x 1283.
            const bool transposes = orientation >= 5;
            // Lives outside the lambda so that it adds up over all runs of one sweep.
            std::uint64_t refusedInCall = 0;
            sweepAllocations("PXImage_orientInto " + kivtest::fourccName(format), [&] {
                // Made inside the sweep, so its allocations are the ones refused. A null record is
                // the only outcome accepted as a clean failure here.
                PXImage* dst = PXImage_createNew(transposes ? h : w, transposes ? w : h, format);
                if (!dst) return source == pristine ? Outcome::FailedCleanly : Outcome::Broken;
                const int result = PXImage_orientInto(src, dst, orientation);
                PXImage_destroy(dst);
                // A failing call already makes the run Broken; the count shows whether the call
                // itself failed or the source was changed.
                if (result != 0) ++refusedInCall;
                return result == 0 && source == pristine ? Outcome::Succeeded : Outcome::Broken;
            });
            EXPECT_EQ(refusedInCall, 0u);
        }
        PXImage_destroy(src);
    }
}

TEST_F(ImageOpsAllocFailure, ScaleAndCropIntoHeaderOnlyRecords) {
    std::vector<unsigned char> pixels(40 * 30 * 4, 9);
    PXImage* src = PXImage_createWrap(pixels.data(), 40, 30, PX_FORMAT_RGBA, 0, 0);
    EXPECT_GT(sweepAllocations("PXImage_scale",
                               [&] {
                                   // Has a size but no buffer, so scaling must allocate the 17 *
                                   // 11 * 4 = 748 bytes itself.
                                   PXImage* dst = PXImage_createEmpty(17, 11, PX_FORMAT_RGBA);
                                   if (!dst) return Outcome::FailedCleanly;
                                   const int result = PXImage_scale(src, dst);
                                   // Read before the record is destroyed, because the verdict
                                   // below still needs it. After a refusal the record must still
                                   // be without a buffer.
                                   const bool buffer = dst->data != nullptr;
                                   PXImage_destroy(dst);
                                   if (result == 0) return buffer ? Outcome::Succeeded : Outcome::Broken;
                                   return result == PX_ERROR_ALLOC_FAILED && !buffer ? Outcome::FailedCleanly
                                                                                     : Outcome::Broken;
                               }),
              0u);
    EXPECT_GT(sweepAllocations("PXImage_crop",
                               [&] {
                                   PXImage* dst = PXImage_createEmpty(8, 6, PX_FORMAT_RGBA);
                                   if (!dst) return Outcome::FailedCleanly;
                                   // The 8 x 6 window at 4, 2 ends at 12, 8, well inside the 40 x
                                   // 30 source, so a failure cannot come from the bounds.
                                   const int result = PXImage_crop(src, dst, 4, 2);
                                   PXImage_destroy(dst);
                                   if (result == 0) return Outcome::Succeeded;
                                   return result == PX_ERROR_ALLOC_FAILED ? Outcome::FailedCleanly : Outcome::Broken;
                               }),
              0u);
    PXImage_destroy(src);
}

TEST_F(ImageOpsAllocFailure, DecodeJpegAndPngStreams) {
    const kivtest::Bytes rgba = kivtest::syntheticRgba(24, 16, true);
    const kivtest::Bytes jpeg = kivtest::turboEncodeRgba(rgba, 24, 16);
    const kivtest::Bytes png = kivtest::pngEncodeRgba(rgba, 24, 16);
    // The cases point at the streams encoded above, which therefore have to outlive the loop.
    const struct {
        const kivtest::Bytes* stream;
        uint32_t format;
        const char* what;
    } cases[] = {
        {&jpeg, PX_FORMAT_NV21, "JPEG into NV21"},  // the one-call decoder, the 2D layer if it fails
        {&jpeg, PX_FORMAT_BGR8, "JPEG into BGR8"},  // the 2D layer and a conversion
        {&jpeg, PX_FORMAT_RGBA, "JPEG into RGBA"}, {&png, PX_FORMAT_YUYV, "PNG into YUYV"},
        {&png, PX_FORMAT_RGBA, "PNG into RGBA"},
    };
    for (const auto& c : cases) {
        EXPECT_GT(sweepAllocations(std::string("PXImage_decodeFromJpeg ") + c.what,
                                   [&] {
                                       PXImage* img = PXImage_createEmpty(0, 0, c.format);
                                       if (!img) return Outcome::FailedCleanly;
                                       // PNG streams go through this same call, despite its name.
                                       const int result =
                                           PXImage_decodeFromJpeg(img, c.stream->data(),
                                                                  static_cast<unsigned>(c.stream->size()));
                                       // The record began as 0 x 0 without a buffer, so all three
                                       // values must have been set by the decode.
                                       const bool whole = img->data && img->width == 24 && img->height == 16;
                                       PXImage_destroy(img);
                                       if (result == 0) return whole ? Outcome::Succeeded : Outcome::Broken;
                                       // Two codes are accepted, since a refusal inside a codec
                                       // may be reported as a codec failure rather than as lack of
                                       // memory.
                                       return isOneOf(result, {PX_ERROR_ALLOC_FAILED, PX_ERROR_CODEC_FAILED})
                                                  ? Outcome::FailedCleanly
                                                  : Outcome::Broken;
                                   }),
                  0u);
    }
}

TEST_F(ImageOpsAllocFailure, SaveAndLoadFiles) {
    const std::string dir = kivtest::makeTempDir();
    const kivtest::Bytes rgba = kivtest::syntheticRgba(24, 16);
    PXImage* img = PXImage_createWrap(const_cast<unsigned char*>(rgba.data()), 24, 16, PX_FORMAT_RGBA, 0, 0);
    for (const char* name : {"a.jpg", "a.png"}) {
        const std::string path = dir + "/" + name;
        EXPECT_GT(sweepAllocations(std::string("PXImage_saveToFile ") + name,
                                   [&] {
                                       // Without this, a file left by an earlier run could pass
                                       // the stat check for a save that wrote nothing.
                                       remove(path.c_str());
                                       const int result = PXImage_saveToFile(img, path.c_str(), 90);
                                       struct stat written;  // stat allocates nothing
                                       if (result == 0)
                                           return stat(path.c_str(), &written) == 0 && written.st_size > 8
                                                      ? Outcome::Succeeded
                                                      : Outcome::Broken;
                                       // PX_ERROR_NOT_IMPLEMENTED is also what saving answers for
                                       // paths it cannot write to, so it counts as a documented
                                       // failure here.
                                       return isOneOf(result, {PX_ERROR_ALLOC_FAILED, PX_ERROR_NOT_IMPLEMENTED})
                                                  ? Outcome::FailedCleanly
                                                  : Outcome::Broken;
                                   }),
                  0u);
        // Reads the file that the save sweep above left behind when it ran through, so the two
        // sweeps must stay in this order.
        EXPECT_GT(sweepAllocations(std::string("PXImage_loadFromFile ") + name,
                                   [&] {
                                       // Asking for NV12 makes the load convert the decoded
                                       // picture too, which brings those allocations into the
                                       // sweep.
                                       PXImage* back = PXImage_createEmpty(0, 0, PX_FORMAT_NV12);
                                       if (!back) return Outcome::FailedCleanly;
                                       const int result = PXImage_loadFromFile(back, path.c_str());
                                       const bool whole = back->data && back->width == 24 && back->height == 16;
                                       PXImage_destroy(back);
                                       if (result == 0) return whole ? Outcome::Succeeded : Outcome::Broken;
                                       return isOneOf(result, {PX_ERROR_ALLOC_FAILED, PX_ERROR_CODEC_FAILED,
                                                               PX_ERROR_IO_FAILED})
                                                  ? Outcome::FailedCleanly
                                                  : Outcome::Broken;
                                   }),
                  0u);
        // The folder must be empty again by the end, as rmdir does not remove one that still holds
        // files.
        remove(path.c_str());
    }
    PXImage_destroy(img);
    rmdir(dir.c_str());
}

}  // namespace
