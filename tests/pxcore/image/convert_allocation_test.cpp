// PXImage_convert allocates nothing, not even on its first call: every table it uses lives in
// static storage. An allocation there could fail under memory pressure, and a failing operator new
// would throw through the C interface. This suite counts operator new in a process where no
// conversion ran before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "PXImage.h"
#include "formats.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gNews{0};

void* countedNew(std::size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gNews.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return countedNew(n); }
void* operator new[](std::size_t n) { return countedNew(n); }
// The records are made with the nothrow form; it must pair with the deletes below.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (gCounting.load(std::memory_order_relaxed)) gNews.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

const std::vector<uint32_t>& kFormats = kivtest::allFormats();

TEST(ConvertAllocation, FirstConversionsOfEveryPairUseNoOperatorNew) {
    constexpr int kW = 16, kH = 8;
    std::vector<unsigned char> src(kW * kH * 4, 0x5A), dst(kW * kH * 4);
    int converted = 0;
    for (const unsigned from : kFormats) {
        for (const unsigned to : kFormats) {
            PXImage* a = PXImage_createWrap(src.data(), kW, kH, from, static_cast<int>(src.size()), 0);
            PXImage* b = PXImage_createWrap(dst.data(), kW, kH, to, static_cast<int>(dst.size()), 0);
            gCounting = true;
            const int result = PXImage_convert(a, b);
            gCounting = false;
            if (result >= 0) ++converted;
            PXImage_destroy(a);
            PXImage_destroy(b);
        }
    }
    EXPECT_EQ(converted, static_cast<int>(kFormats.size() * kFormats.size()));
    EXPECT_EQ(gNews.load(), 0) << "operator new called inside PXImage_convert";
}

}  // namespace
