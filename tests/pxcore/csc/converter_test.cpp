// PXConverter over "libpxcore_csc.so", absent or one of its doubles on the loader's path
// (KIV_CSC_VARIANT names which).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PXConverter.h"
#include "PXImage.h"
#include "RWLog.h"
#include "csc_double.h"
#include "rw_log_capture.h"

namespace {

[[maybe_unused]] const char kPath[] = "pxcore/src/px_csc";
// The trace line that create() leaves on each call, even once the library is known to be unusable;
// kInitLine follows only when px_csc_init is about to be called. Telling the two apart shows how
// far a creation got.
[[maybe_unused]] const char kDebugLine[] = "PXConverter_create: 4x2 RGBA --> NV12";
[[maybe_unused]] const char kInitLine[] = "PXConverter: Calling px_csc_init: 4x2 RGBA --> NV12";


// Keeps the module loaded beyond the converter's own dlclose and reads what it was asked.
void* moduleHandle() {
    // A function-local static, so dlopen runs once per process and a null result is remembered
    // too. The handle is never closed, which keeps the module's recorded state mapped after a
    // converter is released.
    static void* handle = dlopen("libpxcore_csc.so", RTLD_NOW);
    return handle;
}
#ifndef KIV_CSC_VARIANT_ABSENT
// Opened before the tests so that what the module records survives the converter's dlclose.
[[maybe_unused]] void* const kOpenedEarly = moduleHandle();
#endif

// Null when the module cannot be opened or does not export the state function, so tests assert on
// the pointer before reading through it.
[[maybe_unused]] const pxcsc_double_state* moduleState() {
    void* handle = moduleHandle();
    if (handle == nullptr) return nullptr;
    auto fn = reinterpret_cast<pxcsc_double_state_fn>(dlsym(handle, "pxcsc_double_state"));
    return fn != nullptr ? fn() : nullptr;
}

[[maybe_unused]] PXConverter* create() { return PXConverter_create(4, 2, PX_FORMAT_RGBA, PX_FORMAT_NV12); }

TEST(PXConverterTest, ReleaseOfNullDoesNothing) { PXConverter_release(nullptr); }

#ifdef KIV_CSC_VARIANT_ABSENT
// The first creation logs two lines, the trace and the open failure. The second logs the trace
// alone, which shows that the failure is remembered and no new open is tried. The case therefore
// needs a process in which no earlier creation has succeeded.
TEST(PXConverterTest, MissingModuleDisablesCreationForGood) {
    kivtest::RwLogCapture log;
    EXPECT_EQ(create(), nullptr);
    ASSERT_EQ(log.count(), 2u) << log.dump();
    EXPECT_TRUE(log.contains(1, kDebugLine));
    EXPECT_TRUE(log.contains(4, "PXConverter: Could not open the dynamic library for CSC."));

    // The module appears: loaded by its path, it answers to its name from now on.
    const std::string full = std::string(KIV_CSC_DOUBLES_DIR) + "/pxcsc-full/libpxcore_csc.so";
    void* module = dlopen(full.c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    // Proves that the bare name now resolves, so the null from the next create() can only come
    // from the remembered failure. The dlclose below gives back just this reference; `module`
    // still holds the library.
    void* byName = dlopen("libpxcore_csc.so", RTLD_NOW);
    ASSERT_NE(byName, nullptr);
    dlclose(byName);

    log.clear();
    EXPECT_EQ(create(), nullptr);
    ASSERT_EQ(log.count(), 1u) << log.dump();
    EXPECT_TRUE(log.contains(1, kDebugLine));
    auto state = reinterpret_cast<pxcsc_double_state_fn>(dlsym(module, "pxcsc_double_state"));
    // No init was recorded, so the second creation never reached the module although it was loaded
    // by then.
    EXPECT_EQ(state()->inits, 0);
    dlclose(module);
}
#endif

#ifdef KIV_CSC_VARIANT_PXCSC_NORELEASE
// Here the library opens but a symbol lookup fails. The log count falls from 2 to 1 on the second
// call, as with a missing library, and inits stays 0 because the entry points are looked up before
// px_csc_init is called.
TEST(PXConverterTest, MissingEntryPointDisablesCreationForGood) {
    kivtest::RwLogCapture log;
    EXPECT_EQ(create(), nullptr);
    EXPECT_TRUE(log.contains(4, "PXConverter: Could not find some symbols for CSC.")) << log.dump();
    EXPECT_EQ(log.count(), 2u) << log.dump();
    log.clear();
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(log.count(), 1u) << log.dump();
    ASSERT_NE(moduleState(), nullptr);
    EXPECT_EQ(moduleState()->inits, 0);
}
#endif

#ifdef KIV_CSC_VARIANT_PXCSC_INITFAIL
// A failing init is not remembered, unlike a missing library or symbol: each of the two creations
// reaches the module, hence inits is 2.
TEST(PXConverterTest, FailingInitLeavesCreationAvailable) {
    kivtest::RwLogCapture log;
    EXPECT_EQ(create(), nullptr);
    EXPECT_TRUE(log.contains(1, kInitLine)) << log.dump();
    EXPECT_TRUE(log.contains(4, "PXConverter: Could not create this converter.")) << log.dump();
    EXPECT_EQ(create(), nullptr);
    ASSERT_NE(moduleState(), nullptr);
    EXPECT_EQ(moduleState()->inits, 2);
}
#endif

// A 4x2 picture takes 4*2*4 = 32 bytes as RGBA and 8 luma + 4 chroma = 12 bytes as NV12. The
// vectors own the pixels and must stay declared before the records, whose initialisers take their
// data pointers.
struct Pair {
    std::vector<uint8_t> in = std::vector<uint8_t>(32, 0x35), out = std::vector<uint8_t>(12, 0);
    PXImage* src = PXImage_createWrap(in.data(), 4, 2, PX_FORMAT_RGBA, 0, 0);
    PXImage* dst = PXImage_createWrap(out.data(), 4, 2, PX_FORMAT_NV12, 0, 0);
    ~Pair() {
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
};

#ifdef KIV_CSC_VARIANT_PXCSC_FULL
TEST(PXConverterTest, ConvertsThroughTheModuleAndReleases) {
    kivtest::RwLogCapture log;
    PXConverter* conv = create();
    ASSERT_NE(conv, nullptr) << log.dump();
    EXPECT_TRUE(log.contains(1, kDebugLine));
    EXPECT_TRUE(log.contains(1, kInitLine));
    const pxcsc_double_state* state = moduleState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->width, 4);
    EXPECT_EQ(state->height, 2);
    EXPECT_EQ(state->srcFormat, PX_FORMAT_RGBA);
    EXPECT_EQ(state->dstFormat, PX_FORMAT_NV12);

    Pair pair;
    EXPECT_EQ(PXConverter_convert(conv, pair.src, pair.dst), 0);
    EXPECT_EQ(state->convertContext, state->context);
    EXPECT_EQ(state->src, pair.src);
    EXPECT_EQ(state->dst, pair.dst);
    EXPECT_EQ(state->srcWidthSeen, 4);  // the module reads the record's layout
    // The double marks its output with the complement of the source byte, 0x35 giving 0xCA. The
    // cast is needed because ~ works on int and would yield -54.
    EXPECT_EQ(pair.out[0], uint8_t(~0x35));
    EXPECT_EQ(PXConverter_convert(conv, pair.src, pair.dst), 0);
    EXPECT_EQ(state->converts, 2);

    PXConverter_release(conv);
    // The state is still readable after the release because kOpenedEarly holds its own reference
    // to the module.
    EXPECT_EQ(state->releases, 1);
    EXPECT_EQ(state->releaseContext, state->context);
}
#endif

#ifdef KIV_CSC_VARIANT_PXCSC_FULL
TEST(PXConverterTest, ConvertRefusesMissingHandleRecordsOrBuffers) {
    kivtest::RwLogCapture log;
    PXConverter* conv = create();
    ASSERT_NE(conv, nullptr);
    Pair pair;
    // Has dimensions and a format but no pixel buffer, so it gets past a check of the record
    // pointer and tests the check of the data pointer, on either side.
    PXImage* empty = PXImage_createEmpty(4, 2, PX_FORMAT_NV12);
    log.clear();
    EXPECT_EQ(PXConverter_convert(nullptr, pair.src, pair.dst), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(PXConverter_convert(conv, nullptr, pair.dst), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(PXConverter_convert(conv, pair.src, nullptr), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(PXConverter_convert(conv, empty, pair.dst), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(PXConverter_convert(conv, pair.src, empty), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 5) << log.dump();
    // All five refusals happen before the module is called.
    EXPECT_EQ(moduleState()->converts, 0);
    PXImage_destroy(empty);
    PXConverter_release(conv);
}
#endif

#ifdef KIV_CSC_VARIANT_PXCSC_POSITIVE
TEST(PXConverterTest, PositiveModuleResultPassesThrough) {
    kivtest::RwLogCapture log;
    PXConverter* conv = create();
    ASSERT_NE(conv, nullptr);
    Pair pair;
    // A positive value is neither turned into 0 nor treated as an error, so no report line is
    // logged for it.
    EXPECT_EQ(PXConverter_convert(conv, pair.src, pair.dst), PXCSC_DOUBLE_POSITIVE_RESULT);
    EXPECT_EQ(log.countAllReports(), 0) << log.dump();
    PXConverter_release(conv);
}
#endif

}  // namespace
