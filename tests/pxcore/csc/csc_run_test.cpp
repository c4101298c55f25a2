// csc_run and the hand-off from PXImage_convert, with "libcsc.so" absent or one of its doubles
// on the loader's path (KIV_CSC_VARIANT names which).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PXConverter.h"
#include "PXImage.h"
#include "convert_reference.h"
#include "csc_double.h"
#include "rw_log_capture.h"

namespace {

const char kPath[] = "pxcore/src/px_csc";

#if defined(KIV_CSC_VARIANT_CSC_NEON)
constexpr bool kConverterPresent = true;
constexpr char kEntry = 'N';  // both entries offered: the _NEON one is taken
#elif defined(KIV_CSC_VARIANT_CSC_PLAIN)
constexpr bool kConverterPresent = true;
constexpr char kEntry = 'P';
#else
// Both situations look the same to a caller, so the tests share one set of expectations for them.
// kEntry is then just a filler, read only in branches where a converter is present.
constexpr bool kConverterPresent = false;  // no library, or one without either entry
constexpr char kEntry = 0;
#endif

// Keeps the double loaded across csc_run's own dlclose and reads its last call.
void* doubleHandle() {
    // Opened once and never closed. Without this extra reference, the record of the last call
    // could vanish when csc_run closes the library.
    static void* handle = dlopen("libcsc.so", RTLD_NOW);
    return handle;
}
// Opened before the tests so that the double's record of the last call survives.
[[maybe_unused]] void* const kOpenedEarly = doubleHandle();

// Null without the library or without its recording function; the tests call it only where
// kConverterPresent holds.
const csc_double_call* lastCall() {
    void* handle = doubleHandle();
    if (handle == nullptr) return nullptr;
    auto fn = reinterpret_cast<csc_double_last_call_fn>(dlsym(handle, "csc_double_last_call"));
    return fn != nullptr ? fn() : nullptr;
}

// Source and destination buffers with the records wrapped around them. For 4x2 the source has 32
// bytes and the destination 12 + chromaOffset, so an offset of 20 gives 32 bytes and chroma at
// 20..23 fits. An offset of 0 means chroma directly after the luma.
struct Images {
    std::vector<uint8_t> bgra, nv12;
    PXImage* src;
    PXImage* dst;
    Images(int w, int h, uint32_t chromaOffset, uint32_t srcFormat = PX_FORMAT_BGRA,
           uint32_t dstFormat = PX_FORMAT_NV12)
        : bgra(size_t(w) * h * 4), nv12(size_t(w) * h * 3 / 2 + chromaOffset) {
        // The step 37 is odd, so the pattern runs through all 256 byte values before it repeats:
        // 11, 48, 85 and so on.
        for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t(i * 37 + 11);
        src = PXImage_createWrap(bgra.data(), w, h, srcFormat, 0, 0);
        dst = PXImage_createWrap(nv12.data(), w, h, dstFormat, int(nv12.size()), chromaOffset);
    }
    ~Images() {
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
};

// Each pair differs from BGRA to NV12 on one side only, so both the source and the destination
// format must be checked. Declining leaves no log line, since the caller simply goes on with its
// own conversion.
TEST(CscRunTest, OtherPairsAreDeclinedSilently) {
    kivtest::RwLogCapture log;
    Images rgba(4, 2, 0, PX_FORMAT_RGBA, PX_FORMAT_NV12);
    EXPECT_EQ(csc_run(rgba.src, rgba.dst), PX_ERROR_UNSUPPORTED);
    Images nv21(4, 2, 0, PX_FORMAT_BGRA, PX_FORMAT_NV21);
    EXPECT_EQ(csc_run(nv21.src, nv21.dst), PX_ERROR_UNSUPPORTED);
    EXPECT_EQ(log.count(), 0u) << log.dump();
}

TEST(CscRunTest, NullRecordsReport) {
    kivtest::RwLogCapture log;
    Images images(4, 2, 0);
    EXPECT_EQ(csc_run(nullptr, images.dst), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(csc_run(images.src, nullptr), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 2) << log.dump();
}

TEST(CscRunTest, BgraToNV12GoesOutsideOrDeclines) {
    kivtest::RwLogCapture log;
    Images images(4, 2, 0);
    const int result = csc_run(images.src, images.dst);
    // The NOT_IMPLEMENTED report comes first whether or not a converter is found, so it is no sign
    // of failure here. Only the result and a second report tell the outcomes apart.
    const auto entries = log.entries();
    ASSERT_GE(entries.size(), 1u);
    EXPECT_TRUE(kivtest::RwLogCapture::isReportLine(entries[0].text, "PX_ERROR_NOT_IMPLEMENTED", -42, kPath))
        << log.dump();
    if (kConverterPresent) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(entries.size(), 1u) << log.dump();
        const csc_double_call* call = lastCall();
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->entry, kEntry);
        EXPECT_EQ(call->y, images.nv12.data());
        // Chroma offset 0 was recorded, so the interleaved plane starts after the 4*2 = 8 luma
        // bytes.
        EXPECT_EQ(call->uv, images.nv12.data() + 8);
        EXPECT_EQ(call->argb, images.bgra.data());
        EXPECT_EQ(call->width, 4);
        EXPECT_EQ(call->height, 2);
    } else {
        EXPECT_EQ(result, PX_ERROR_UNSUPPORTED);
        ASSERT_EQ(entries.size(), 2u) << log.dump();
        EXPECT_TRUE(kivtest::RwLogCapture::isReportLine(entries[1].text, "PX_ERROR_UNSUPPORTED", -6, kPath))
            << log.dump();
    }
}

TEST(CscRunTest, ChromaGoesToTheRecordedOffset) {
    if (!kConverterPresent) return;  // nothing is called without a converter
    kivtest::RwLogCapture log;
    Images images(4, 2, 20);
    ASSERT_EQ(csc_run(images.src, images.dst), 0);
    // The recorded 20 wins over the computed 8.
    EXPECT_EQ(lastCall()->uv, images.nv12.data() + 20);
}

TEST(CscRunTest, ConvertUsesTheOutsideResultOrItsOwn) {
    kivtest::RwLogCapture log;
    Images images(6, 4, 0);
    kivtest::RefImage src{images.bgra, 6, 4, PX_FORMAT_BGRA, 0};
    kivtest::RefImage dst{images.nv12, 6, 4, PX_FORMAT_NV12, 0};
    // Computed before the conversion, while the destination still holds its initial bytes.
    const std::vector<uint8_t> builtIn = kivtest::referenceConvert(src, dst);
    ASSERT_EQ(PXImage_convert(images.src, images.dst), 0);
    const bool external = log.contains(1, "[PXImage] Conversion successful with external CSC module");
    if (kConverterPresent) {
        EXPECT_TRUE(external) << log.dump();
        const char letter = kEntry;
        // The double fills the two planes with different marks: 'N' and 'O' for the _NEON entry,
        // 'P' and 'Q' for the plain one. For 6x4 the luma takes 24 bytes, so index 24 is the first
        // chroma byte.
        EXPECT_EQ(images.nv12[0], uint8_t(letter));
        EXPECT_EQ(images.nv12[24], uint8_t(letter + 1));
    } else {
        EXPECT_FALSE(external);
        // A declined hand-off must not show in the pixels: the built-in path gives exactly the
        // model's result, and each report appears once.
        EXPECT_EQ(images.nv12, builtIn);
        EXPECT_EQ(log.countReports("PX_ERROR_NOT_IMPLEMENTED", -42, kPath), 1) << log.dump();
        EXPECT_EQ(log.countReports("PX_ERROR_UNSUPPORTED", -6, kPath), 1) << log.dump();
    }
}

}  // namespace
