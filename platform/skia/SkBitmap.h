// The 2D layer's bitmap: a rectangle of 32-bit pixels, either over caller memory (setPixels) or
// over pixels of its own (allocPixels).
//
// Pixel layout: the only configuration is kARGB_8888_Config, which stores each pixel as the four
// bytes R, G, B, A in that order, rows rowBytes() apart. Colour is stored unpremultiplied
// (straight alpha): decoders store what the file holds, draws copy pixels without blending, and
// readPixels() hands the bytes back as they are. A PX_FORMAT_RGBA buffer can therefore be wrapped
// and drawn, encoded or read back without any conversion, and a PNG decodes to exactly the RGBA
// bytes libpng reports.
//
// Internal to libkivjpeginterface.so (hidden visibility); not part of the exported interface.
#ifndef KIV_PLATFORM_SKIA_SKBITMAP_H
#define KIV_PLATFORM_SKIA_SKBITMAP_H

#include <stddef.h>
#include <stdint.h>

namespace kiv {
namespace skia {

class SkBitmap {
public:
    enum Config : int {
        kNo_Config = 0,         // no geometry, no pixels
        kARGB_8888_Config = 6,  // 4 bytes per pixel: R, G, B, A (unpremultiplied)
    };

    SkBitmap() = default;
    ~SkBitmap();
    SkBitmap(const SkBitmap&) = delete;
    SkBitmap& operator=(const SkBitmap&) = delete;
    SkBitmap(SkBitmap&& other) noexcept;
    SkBitmap& operator=(SkBitmap&& other) noexcept;

    // Sets the geometry and drops any pixels (own pixels are freed). rowBytes 0 means packed rows
    // (width * 4). Returns false, leaving the bitmap reset, for a config other than
    // kARGB_8888_Config, a negative width or height, rowBytes below width * 4, or a byte size
    // (rowBytes * height) that does not fit a 32-bit int.
    bool setConfig(Config config, int width, int height, size_t rowBytes = 0);

    // Uses caller memory of at least getSize() bytes as the pixels, read and written in place and
    // never freed by the bitmap. Own pixels held before are freed. Null detaches the pixels.
    void setPixels(void* pixels);

    // Gives the bitmap fresh pixels of its own (contents undefined). False when the bitmap has no
    // geometry, an empty one, or memory runs out; the bitmap then has no pixels.
    bool allocPixels();

    // Frees own pixels and forgets the geometry: back to kNo_Config.
    void reset();

    // Fills every pixel with the colour (a, r, g, b). No effect without pixels.
    void eraseARGB(unsigned a, unsigned r, unsigned g, unsigned b);

    // Copies the pixels into dst, rows dstRowBytes apart (0 or -1: packed, width * 4). The
    // capacity must hold every destination row in full (dstRowBytes * height; with
    // preserveDstPad only the last row's pixels are needed): otherwise false and nothing is
    // copied. With preserveDstPad the bytes between rows are left untouched. False without pixels.
    bool copyPixelsTo(void* dst, size_t dstSize, int dstRowBytes = 0, bool preserveDstPad = false) const;

    // Hints kept for callers that state them; no operation depends on them.
    void setImmutable() { mImmutable = true; }
    bool isImmutable() const { return mImmutable; }
    void setIsOpaque(bool opaque) { mOpaque = opaque; }
    bool isOpaque() const { return mOpaque; }

    Config config() const { return mConfig; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    size_t rowBytes() const { return mRowBytes; }
    int bytesPerPixel() const { return mConfig == kARGB_8888_Config ? 4 : 0; }
    // rowBytes() * height(): the bytes the pixels span.
    size_t getSize() const { return mRowBytes * static_cast<size_t>(mHeight); }
    void* getPixels() const { return mPixels; }
    bool ownsPixels() const { return mOwnsPixels; }
    bool empty() const { return mWidth == 0 || mHeight == 0; }
    // True when there is nothing to read or draw: no config, empty, or no pixels.
    bool isNull() const { return mPixels == nullptr || empty(); }

    uint8_t* rowAddr(int y) const { return static_cast<uint8_t*>(mPixels) + mRowBytes * static_cast<size_t>(y); }

private:
    void freePixels();

    Config mConfig = kNo_Config;
    int mWidth = 0;
    int mHeight = 0;
    size_t mRowBytes = 0;
    void* mPixels = nullptr;
    bool mOwnsPixels = false;
    bool mImmutable = false;
    bool mOpaque = false;
};

}  // namespace skia
}  // namespace kiv

#endif
