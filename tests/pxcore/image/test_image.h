// Test images over buffers the test owns, with guard bytes behind the buffer, and plain
// per-pixel addressing of every layout to compare the library's results against.
#ifndef KIV_TESTS_PXCORE_IMAGE_TEST_IMAGE_H
#define KIV_TESTS_PXCORE_IMAGE_TEST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PXImage.h"
#include "pixels.h"

namespace kivtest {

constexpr size_t kGuardBytes = 32;
constexpr uint8_t kGuard = 0xE7;

inline uint8_t patternByte(size_t i, uint32_t seed) {
    uint32_t v = static_cast<uint32_t>(i) * 2654435761u + seed * 40503u;
    v ^= v >> 13;
    return static_cast<uint8_t>(v * 97u >> 7);
}

inline bool isPlanar420(uint32_t f) { return f == PX_FORMAT_YV12 || f == PX_FORMAT_YUVP; }
inline bool isInterleaved420(uint32_t f) { return f == PX_FORMAT_NV21 || f == PX_FORMAT_NV12; }
inline bool is420(uint32_t f) { return isPlanar420(f) || isInterleaved420(f); }
inline int bytesPerPixel(uint32_t f) {
    switch (f) {
        case PX_FORMAT_RGB8:
        case PX_FORMAT_BGR8: return 3;
        case PX_FORMAT_RGBA:
        case PX_FORMAT_BGRA:
        case PX_FORMAT_ARGB:
        case PX_FORMAT_ABGR: return 4;
        default: return 0;
    }
}

// A record wrapping a buffer of the test: `bytes` long, chroma at `chromaOffset` (0: after the
// luma), followed by guard bytes. The record records `recordedSize` (0: none).
class TestImage {
public:
    TestImage(int w, int h, uint32_t format, size_t bytes, uint32_t chromaOffset = 0, uint32_t recordedSize = 0)
        : mBuffer(bytes + kGuardBytes, kGuard) {
        mImage = PXImage_createWrap(mBuffer.data(), w, h, format, static_cast<int>(recordedSize), chromaOffset);
    }
    // A buffer of the required size, or larger when the chroma lies apart.
    static size_t bytesFor(int w, int h, uint32_t format, uint32_t chromaOffset) {
        const size_t required = static_cast<size_t>(PXImage_requiredSize(w, h, format));
        if (chromaOffset == 0) return required;
        return chromaOffset + (required - static_cast<size_t>(w) * h);
    }
    ~TestImage() { PXImage_destroy(mImage); }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    PXImage* get() const { return mImage; }
    uint8_t* bytes() { return mBuffer.data(); }
    std::vector<uint8_t>& buffer() { return mBuffer; }
    void fill(uint32_t seed) {
        for (size_t i = 0; i + kGuardBytes < mBuffer.size(); ++i) mBuffer[i] = patternByte(i, seed);
    }
    bool guardIntact() const {
        for (size_t i = mBuffer.size() - kGuardBytes; i < mBuffer.size(); ++i)
            if (mBuffer[i] != kGuard) return false;
        return true;
    }

private:
    std::vector<uint8_t> mBuffer;
    PXImage* mImage;
};

// Offsets from `data` of the bytes that make up pixel (x, y) or its chroma, by the layout tables.
struct Layout {
    int w, h;
    uint32_t format;
    uint32_t chromaOffset;

    explicit Layout(const PXImage* img)
        : w(img->width), h(img->height), format(img->format), chromaOffset(img->chromaOffset) {}
    size_t chromaBase() const { return chromaOffset != 0 ? chromaOffset : static_cast<size_t>(w) * h; }
    size_t luma(int x, int y) const { return static_cast<size_t>(y) * w + x; }
    size_t packed(int x, int y) const { return (static_cast<size_t>(y) * w + x) * bytesPerPixel(format); }
    // Chroma of 2 x 2 block (cx, cy): the two bytes of an interleaved pair, or the samples of the
    // first and second planar planes.
    size_t chromaFirst(int cx, int cy) const {
        if (isInterleaved420(format)) return chromaBase() + static_cast<size_t>(cy) * w + 2 * cx;
        return chromaBase() + static_cast<size_t>(cy) * (w / 2) + cx;
    }
    size_t chromaSecond(int cx, int cy) const {
        if (isInterleaved420(format)) return chromaFirst(cx, cy) + 1;
        return chromaBase() + static_cast<size_t>(w) * h / 4 + static_cast<size_t>(cy) * (w / 2) + cx;
    }
};

}  // namespace kivtest

#endif
