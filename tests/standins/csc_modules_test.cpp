// The stand-in converter modules against the library's built-in routines. This suite runs
// without the stand-ins on the loader's path, so PXImage_convert here is the built-in routine
// alone; the modules are opened by their full paths and called as the library calls them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <string>

#include "PXImage.h"
#include "RWLog.h"
#include "converter_images.h"
#include "formats.h"
#include "rw_log_capture.h"

using kivtest::fourccName;
using kivtest::Record;

namespace {

void* openStandin(const char* file) { return dlopen((std::string(KIV_STANDIN_DIR) + "/" + file).c_str(), RTLD_NOW); }

using CscFn = int (*)(unsigned char*, unsigned char*, const unsigned char*, int, int);
using InitFn = void* (*)(int, int, unsigned, unsigned);
using ConvertFn = int (*)(void*, const void*, void*);
using ReleaseFn = int (*)(void*);

bool isPacked(unsigned f) { return kiv::isYuv422(f); }
bool isYuv(unsigned f) { return kiv::isYuvFamily(f); }

}  // namespace

TEST(CscModules, LibcscIsTheBuiltInBgraToNv12) {
    kivtest::RwLogCapture quiet;
    Record bgra = kivtest::photoBgra(640, 480);
    ASSERT_NE(nullptr, bgra);
    void* lib = openStandin("libcsc.so");
    ASSERT_NE(nullptr, lib) << dlerror();
    // Once libcsc.so is loaded the library's own lookup finds it too, so the built-in reference
    // is BGRA to NV21, which no outside converter takes, with its chroma pairs swapped.
    Record builtIn(PXImage_copyAndConvert(bgra.get(), PX_FORMAT_NV21));
    ASSERT_NE(nullptr, builtIn);
    for (size_t i = 640 * 480; i < 640 * 480 * 3 / 2; i += 2) std::swap(builtIn->data[i], builtIn->data[i + 1]);
    for (const char* name : {"csc_ARGB8888_to_YUV420SP", "csc_ARGB8888_to_YUV420SP_NEON"}) {
        auto fn = reinterpret_cast<CscFn>(dlsym(lib, name));
        ASSERT_NE(nullptr, fn) << name;
        std::vector<uint8_t> out(640 * 480 * 3 / 2, 0xEE);
        fn(out.data(), out.data() + 640 * 480, bgra->data, 640, 480);
        EXPECT_EQ(0, memcmp(builtIn->data, out.data(), out.size())) << name;
    }
    dlclose(lib);
}

// Every pair the module takes gives the built-in routine's bytes; the others are refused at init.
TEST(CscModules, PxcoreCscMatchesTheBuiltInRoutines) {
    kivtest::RwLogCapture quiet;
    void* lib = openStandin("libpxcore_csc.so");
    ASSERT_NE(nullptr, lib) << dlerror();
    auto init = reinterpret_cast<InitFn>(dlsym(lib, "px_csc_init"));
    auto convert = reinterpret_cast<ConvertFn>(dlsym(lib, "px_csc_convert"));
    auto release = reinterpret_cast<ReleaseFn>(dlsym(lib, "px_csc_release"));
    ASSERT_TRUE(init && convert && release);
    const int w = 320, h = 240;
    Record bgra = kivtest::photoBgra(w, h);
    ASSERT_NE(nullptr, bgra);
    int converted = 0, taken = 0;
    for (unsigned from : kivtest::allFormats()) {
        Record src(PXImage_copyAndConvert(bgra.get(), from));
        ASSERT_NE(nullptr, src);
        for (unsigned to : kivtest::allFormats()) {
            SCOPED_TRACE(fourccName(from) + " -> " + fourccName(to));
            void* ctx = init(w, h, from, to);
            // Only the moves between a packed 4:2:2 layout and another YUV layout with chroma
            // (or GREY as the destination) are left to the library.
            const bool refused = from != to && isYuv(from) && !kiv::isGrey(from) && isYuv(to) &&
                                 (isPacked(from) || isPacked(to));
            taken += refused ? 0 : 1;
            if (!ctx) {
                EXPECT_TRUE(refused) << "refused a pair it should take";
                continue;
            }
            EXPECT_FALSE(refused);
            Record want(PXImage_copyAndConvert(src.get(), to));
            Record got(PXImage_createNew(w, h, to));
            ASSERT_TRUE(want && got);
            memset(got->data, 0xEE, got->size);
            EXPECT_EQ(0, convert(ctx, src.get(), got.get()));
            EXPECT_EQ(0, memcmp(want->data, got->data, want->size));
            release(ctx);
            ++converted;
        }
    }
    EXPECT_EQ(taken, converted);
    EXPECT_LT(taken, static_cast<int>(kivtest::allFormats().size() * kivtest::allFormats().size()));
    dlclose(lib);
}

TEST(CscModules, PxcoreCscChecksTheRecords) {
    kivtest::RwLogCapture quiet;
    void* lib = openStandin("libpxcore_csc.so");
    ASSERT_NE(nullptr, lib);
    auto init = reinterpret_cast<InitFn>(dlsym(lib, "px_csc_init"));
    auto convert = reinterpret_cast<ConvertFn>(dlsym(lib, "px_csc_convert"));
    auto release = reinterpret_cast<ReleaseFn>(dlsym(lib, "px_csc_release"));
    EXPECT_EQ(nullptr, init(3, 2, PX_FORMAT_BGRA, PX_FORMAT_NV21)) << "odd 4:2:0 width";
    EXPECT_EQ(nullptr, init(4, 4, PX_FORMAT_BGRA, 0x12345678u));
    void* ctx = init(4, 4, PX_FORMAT_BGRA, PX_FORMAT_NV21);
    ASSERT_NE(nullptr, ctx);
    Record src(PXImage_createNew(4, 4, PX_FORMAT_BGRA));
    Record other(PXImage_createNew(4, 4, PX_FORMAT_RGBA));
    Record dst(PXImage_createNew(4, 4, PX_FORMAT_NV21));
    Record small(PXImage_createWrap(dst->data, 4, 4, PX_FORMAT_NV21, 23, 0));
    EXPECT_EQ(0, convert(ctx, src.get(), dst.get()));
    EXPECT_EQ(PX_ERROR_INVALID_PARAM, convert(ctx, other.get(), dst.get()));
    EXPECT_EQ(PX_ERROR_INVALID_SIZE, convert(ctx, src.get(), small.get()));
    release(ctx);
    dlclose(lib);
}
