#include "platform/skia/SkBitmap.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <utility>

#include "kernels/row_bands.h"

namespace kiv {
namespace skia {

namespace {

constexpr size_t kBytesPerPixel = 4;

// Fresh pixels of photograph size are written once right after allocation; faulting them in
// 4 KiB pages costs several times the drawing itself. Large blocks are therefore aligned to, and
// marked for, transparent huge pages (where the kernel offers them only on request). Contents
// stay undefined either way, and free() releases both kinds.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugePageThreshold = 4 * kHugePage;

void* allocatePixelMemory(size_t bytes) {
    if (bytes < kHugePageThreshold) return malloc(bytes);
    void* pixels = nullptr;
    if (posix_memalign(&pixels, kHugePage, bytes) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(pixels, bytes, MADV_HUGEPAGE);  // a hint: refusal changes nothing but speed
#endif
    return pixels;
}

}  // namespace

SkBitmap::~SkBitmap() { freePixels(); }

SkBitmap::SkBitmap(SkBitmap&& other) noexcept { *this = std::move(other); }

SkBitmap& SkBitmap::operator=(SkBitmap&& other) noexcept {
    if (this != &other) {
        freePixels();
        mConfig = other.mConfig;
        mWidth = other.mWidth;
        mHeight = other.mHeight;
        mRowBytes = other.mRowBytes;
        mPixels = other.mPixels;
        mOwnsPixels = other.mOwnsPixels;
        mImmutable = other.mImmutable;
        mOpaque = other.mOpaque;
        other.mPixels = nullptr;
        other.mOwnsPixels = false;
        other.reset();
    }
    return *this;
}

void SkBitmap::freePixels() {
    if (mOwnsPixels) free(mPixels);
    mPixels = nullptr;
    mOwnsPixels = false;
}

void SkBitmap::reset() {
    freePixels();
    mConfig = kNo_Config;
    mWidth = mHeight = 0;
    mRowBytes = 0;
    mImmutable = mOpaque = false;
}

bool SkBitmap::setConfig(Config config, int width, int height, size_t rowBytes) {
    reset();
    if (config != kARGB_8888_Config || width < 0 || height < 0) return false;
    // Every byte count of the bitmap must stay a positive 32-bit int: callers on the 32-bit ABI
    // do their own arithmetic on it.
    const size_t minRowBytes = static_cast<size_t>(width) * kBytesPerPixel;
    if (minRowBytes > static_cast<size_t>(INT_MAX)) return false;
    if (rowBytes == 0) rowBytes = minRowBytes;
    if (rowBytes < minRowBytes || rowBytes > static_cast<size_t>(INT_MAX)) return false;
    if (height > 0 && rowBytes > static_cast<size_t>(INT_MAX) / static_cast<size_t>(height)) return false;
    mConfig = config;
    mWidth = width;
    mHeight = height;
    mRowBytes = rowBytes;
    return true;
}

void SkBitmap::setPixels(void* pixels) {
    freePixels();
    mPixels = pixels;
}

bool SkBitmap::allocPixels() {
    freePixels();
    if (mConfig == kNo_Config || empty()) return false;
    mPixels = allocatePixelMemory(getSize());
    if (mPixels == nullptr) return false;
    mOwnsPixels = true;
    return true;
}

void SkBitmap::eraseARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
    if (isNull()) return;
    const uint8_t pixel[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                              static_cast<uint8_t>(a)};
    uint32_t word;
    memcpy(&word, pixel, sizeof word);
    for (int y = 0; y < mHeight; ++y) {
        uint8_t* row = rowAddr(y);
        if (word == 0) {
            memset(row, 0, static_cast<size_t>(mWidth) * kBytesPerPixel);
            continue;
        }
        for (int x = 0; x < mWidth; ++x) memcpy(row + x * kBytesPerPixel, &word, sizeof word);
    }
}

bool SkBitmap::copyPixelsTo(void* dst, size_t dstSize, int dstRowBytes, bool preserveDstPad) const {
    if (dst == nullptr || isNull()) return false;
    const size_t packed = static_cast<size_t>(mWidth) * kBytesPerPixel;
    const size_t stride = dstRowBytes <= 0 ? packed : static_cast<size_t>(dstRowBytes);
    if (stride < packed) return false;
    const size_t rows = static_cast<size_t>(mHeight);
    const size_t needed = preserveDstPad ? stride * (rows - 1) + packed : stride * rows;
    if (dstSize < needed) return false;

    uint8_t* out = static_cast<uint8_t*>(dst);
    // A large picture's copy is spread over the pool in bands of rows: one thread does not reach
    // the memory's bandwidth.
    const bool whole = stride == mRowBytes && !preserveDstPad;
    auto copyRows = [&](int first, int end) {
        if (whole) {
            memcpy(out + static_cast<size_t>(first) * stride, rowAddr(first),
                   static_cast<size_t>(end - first) * stride);
            return;
        }
        for (int y = first; y < end; ++y) memcpy(out + static_cast<size_t>(y) * stride, rowAddr(y), packed);
    };
    kiv::forEachBand(mHeight, 1, packed, kiv::band_cost::kCopy, copyRows);
    return true;
}

}  // namespace skia
}  // namespace kiv
