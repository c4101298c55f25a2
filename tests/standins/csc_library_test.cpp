// "libcsc.so": BGRA to NV12 with the library's own arithmetic, under both of its names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CscFn = int (*)(unsigned char*, unsigned char*, const unsigned char*, int, int);

CscFn lookup(const char* name) {
    static void* lib = dlopen((std::string(KIV_STANDIN_DIR) + "/libcsc.so").c_str(), RTLD_NOW);
    return lib ? reinterpret_cast<CscFn>(dlsym(lib, name)) : nullptr;
}

struct Bgra {
    uint8_t b, g, r, a;
};

}  // namespace

TEST(CscLibrary, ConvertsWithTheFullRangeTopLeftRule) {
    // 4x2: each 2x2 block takes the chroma of its top-left pixel.
    const Bgra px[8] = {{255, 255, 255, 0}, {0, 0, 0, 0}, {0, 0, 255, 9}, {0, 255, 0, 0},
                        {0, 0, 0, 0},       {0, 0, 0, 0}, {255, 0, 0, 0}, {10, 20, 30, 0}};
    for (const char* name : {"csc_ARGB8888_to_YUV420SP", "csc_ARGB8888_to_YUV420SP_NEON"}) {
        CscFn fn = lookup(name);
        ASSERT_NE(nullptr, fn) << name;
        std::vector<uint8_t> y(8, 0xEE), uv(4, 0xEE);
        fn(y.data(), uv.data(), reinterpret_cast<const uint8_t*>(px), 4, 2);
        EXPECT_EQ((std::vector<uint8_t>{255, 0, 76, 149, 0, 0, 29, 21}), y) << name;
        EXPECT_EQ((std::vector<uint8_t>{128, 128, 85, 255}), uv) << name;  // U, V per block
    }
}

TEST(CscLibrary, LeavesOddSizesAlone) {
    CscFn fn = lookup("csc_ARGB8888_to_YUV420SP");
    ASSERT_NE(nullptr, fn);
    std::vector<uint8_t> y(9, 0xEE), uv(4, 0xEE), bgra(9 * 4, 50);
    EXPECT_NE(0, fn(y.data(), uv.data(), bgra.data(), 3, 3));
    EXPECT_EQ(std::vector<uint8_t>(9, 0xEE), y);
}
