/*
 * Decodes, encodes and transforms JPEG streams through the TurboJPEG API, giving the tests a
 * reference to compare with. Each call opens its own handle and closes it on return, so no state
 * is shared between calls. Decoding reads the header first, sizes the buffers from it and then
 * decodes into them. Encoding and transforming let TurboJPEG allocate the stream, which takeStream
 * copies and frees. Failures come back as false or an empty buffer, while a decode that ends in a
 * mere warning counts as a success.
 */
#include "turbo.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace kivtest {
namespace {

// Owns a TurboJPEG handle for the length of a call.
class Handle {
public:
    // Takes ownership of the handle, which may be null when TurboJPEG could not create one;
    // callers test get() or leave that to readHeader.
    explicit Handle(tjhandle handle) : mHandle(handle) {}
    ~Handle() {
        if (mHandle) tjDestroy(mHandle);
    }
    // A copy would destroy the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    tjhandle get() const { return mHandle; }

private:
    tjhandle mHandle;
};

// A warning of libjpeg comes back as a failure with the code TJERR_WARNING; the image is there.
bool decoded(tjhandle handle, int rc) { return rc == 0 || tjGetErrorCode(handle) == TJERR_WARNING; }

// Also false for a null handle, so the decoders need no separate check after tjInitDecompress.
bool readHeader(tjhandle handle, const unsigned char* jpeg, std::size_t size, int& width, int& height,
                int& subsampling) {
    int colorspace = 0;
    return handle && tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &width, &height, &subsampling,
                                         &colorspace) == 0;
}

// The plane TurboJPEG reads: its sides padded to whole chroma samples, edges repeated.
Bytes padPlane(const Bytes& plane, int width, int height, int paddedWidth, int paddedHeight) {
    // min() repeats the last column and row. A 5 x 5 plane padded to 6 x 6 reads column 4 again
    // for column 5, and row 4 again for row 5.
    Bytes padded(static_cast<std::size_t>(paddedWidth) * paddedHeight);
    for (int row = 0; row < paddedHeight; ++row)
        for (int x = 0; x < paddedWidth; ++x)
            padded[static_cast<std::size_t>(row) * paddedWidth + x] =
                plane[static_cast<std::size_t>(std::min(row, height - 1)) * width + std::min(x, width - 1)];
    return padded;
}

// Copies before freeing, and frees on failure too, because TurboJPEG may have allocated before it
// failed. `out` must not be used afterwards.
Bytes takeStream(unsigned char* out, unsigned long size, bool ok) {
    Bytes jpeg;
    if (ok) jpeg.assign(out, out + size);
    tjFree(out);
    return jpeg;
}

}  // namespace

unsigned char Planes::cbAt(int x, int row) const {
    // 128 is neutral chroma, so a greyscale picture can be compared with a colour one.
    if (grey()) return 128;
    // The MCU size over 8 is the number of luma pixels that share one chroma sample. For 4:2:0 it
    // is 2 each way, so x = 5, row = 3 reads column 2 of row 1; for 4:4:4 it is 1.
    return cb[static_cast<std::size_t>(row / (tjMCUHeight[subsampling] / 8)) * chromaWidth +
              x / (tjMCUWidth[subsampling] / 8)];
}

unsigned char Planes::crAt(int x, int row) const {
    if (grey()) return 128;
    return cr[static_cast<std::size_t>(row / (tjMCUHeight[subsampling] / 8)) * chromaWidth +
              x / (tjMCUWidth[subsampling] / 8)];
}

bool turboDecodePlanes(const unsigned char* jpeg, std::size_t size, Planes& planes) {
    Handle handle(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0;
    if (!readHeader(handle.get(), jpeg, size, width, height, subsampling)) return false;
    // Reset only once the header is read, so a stream with an unreadable header leaves the
    // caller's planes as they were. After a later failure they are already resized.
    planes = Planes{};
    planes.width = width;
    planes.height = height;
    planes.subsampling = subsampling;
    // The plane may be wider than the picture: at 4:2:0 a width of 33 gives a stride of 34. Index
    // luma by lumaStride, not by width.
    planes.lumaStride = tjPlaneWidth(0, width, subsampling);
    planes.y.assign(static_cast<std::size_t>(planes.lumaStride) * tjPlaneHeight(0, height, subsampling), 0);
    unsigned char* dst[3] = {planes.y.data(), nullptr, nullptr};
    int strides[3] = {planes.lumaStride, 0, 0};
    // Greyscale has no chroma planes: their pointers stay null and their strides 0.
    if (subsampling != TJSAMP_GRAY) {
        planes.chromaWidth = tjPlaneWidth(1, width, subsampling);
        planes.chromaHeight = tjPlaneHeight(1, height, subsampling);
        planes.cb.assign(static_cast<std::size_t>(planes.chromaWidth) * planes.chromaHeight, 0);
        planes.cr.assign(planes.cb.size(), 0);
        dst[1] = planes.cb.data();
        dst[2] = planes.cr.data();
        strides[1] = strides[2] = planes.chromaWidth;
    }
    return decoded(handle.get(), tjDecompressToYUVPlanes(handle.get(), jpeg, static_cast<unsigned long>(size), dst,
                                                         width, strides, height, TJFLAG_ACCURATEDCT));
}

bool turboDecodePlanes(const Bytes& jpeg, Planes& planes) {
    return turboDecodePlanes(jpeg.data(), jpeg.size(), planes);
}

Bytes turboEncodePlanes(const Bytes& y, const Bytes& cb, const Bytes& cr, int width, int height, int subsampling,
                        int quality) {
    const int lw = tjPlaneWidth(0, width, subsampling);
    const int cw = tjPlaneWidth(1, width, subsampling);
    const int ch = tjPlaneHeight(1, height, subsampling);
    // Luma comes in at the picture's own size and is padded to TurboJPEG's plane size. Chroma must
    // already have the plane size, cw x ch, so padPlane merely copies it. At 4:2:0 and a width of
    // 5, lw is 6 and cw is 3.
    const Bytes padded[3] = {padPlane(y, width, height, lw, tjPlaneHeight(0, height, subsampling)),
                             padPlane(cb, cw, ch, cw, ch), padPlane(cr, cw, ch, cw, ch)};
    Handle handle(tjInitCompress());
    if (!handle.get()) return {};
    const unsigned char* src[3] = {padded[0].data(), padded[1].data(), padded[2].data()};
    int strides[3] = {lw, cw, cw};
    // A null pointer with size 0 asks TurboJPEG to allocate the output itself; takeStream then
    // owns it.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = tjCompressFromYUVPlanes(handle.get(), src, width, strides, height, subsampling, &out, &size,
                                            quality, TJFLAG_ACCURATEDCT) == 0;
    return takeStream(out, size, ok);
}

bool turboDecode(const unsigned char* jpeg, std::size_t size, int pixelFormat, Bytes& pixels, int& width, int& height) {
    Handle handle(tjInitDecompress());
    int subsampling = 0;
    // Cleared first, so an unreadable header does not leave old sizes behind. If the header is
    // good but the pixels fail, the sizes from the header remain.
    width = height = 0;
    if (!readHeader(handle.get(), jpeg, size, width, height, subsampling)) return false;
    pixels.assign(static_cast<std::size_t>(width) * height * tjPixelSize[pixelFormat], 0);
    // The 0 between width and height is the pitch and means packed rows, matching the allocation
    // above.
    return decoded(handle.get(), tjDecompress2(handle.get(), jpeg, static_cast<unsigned long>(size), pixels.data(),
                                               width, 0, height, pixelFormat, TJFLAG_ACCURATEDCT));
}

bool turboDecode(const Bytes& jpeg, int pixelFormat, Bytes& pixels, int& width, int& height) {
    return turboDecode(jpeg.data(), jpeg.size(), pixelFormat, pixels, width, height);
}

RgbaImage turboDecodeRgba(const unsigned char* jpeg, std::size_t size) {
    RgbaImage image;
    // A failed decode may have set the sizes already, so a fresh image is returned instead of the
    // half-filled one.
    if (!turboDecode(jpeg, size, TJPF_RGBA, image.pixels, image.width, image.height)) return RgbaImage{};
    return image;
}

Bytes turboCompress(const unsigned char* pixels, int width, int height, int pixelFormat, int subsampling, int quality) {
    Handle handle(tjInitCompress());
    if (!handle.get()) return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The flags are 0 here, so the accurate DCT is not requested, unlike in turboEncodePlanes.
    const bool ok = tjCompress2(handle.get(), pixels, width, 0, height, pixelFormat, &out, &size, subsampling, quality,
                                0) == 0;
    return takeStream(out, size, ok);
}

Bytes turboEncodeRgba(const Bytes& rgba, int width, int height, int quality, int subsampling) {
    // Quality and subsampling change places between the two functions; as both are int, the
    // compiler would not notice a mix-up.
    return turboCompress(rgba.data(), width, height, TJPF_RGBA, subsampling, quality);
}

Bytes turboEncodeRgba(const RgbaImage& image, int quality) {
    return turboEncodeRgba(image.pixels, image.width, image.height, quality, TJSAMP_420);
}

Bytes turboReencodeCorner(const Bytes& jpeg, int width, int height, int subsampling, int quality) {
    Bytes rgb;
    int fullWidth = 0, fullHeight = 0;
    // The decode has to come first in the condition, as it sets the full size that the corner is
    // checked against. A corner larger than the picture gives an empty result.
    if (!turboDecode(jpeg, TJPF_RGB, rgb, fullWidth, fullHeight) || width > fullWidth || height > fullHeight) return {};
    Bytes corner(static_cast<std::size_t>(width) * height * 3);
    // Rows are copied one by one because the strides differ: fullWidth * 3 bytes in the source,
    // width * 3 in the corner.
    for (int row = 0; row < height; ++row)
        std::memcpy(&corner[static_cast<std::size_t>(row) * width * 3],
                    &rgb[static_cast<std::size_t>(row) * fullWidth * 3], static_cast<std::size_t>(width) * 3);
    return turboCompress(corner.data(), width, height, TJPF_RGB, subsampling, quality);
}

// Works on the coefficients without decoding to pixels, so nothing is lost to a second
// quantisation. TurboJPEG uses the region just when `options` contains TJXOPT_CROP, and then its
// left and top must fall on MCU boundaries, or the transform fails and the result is empty.
Bytes turboTransform(const Bytes& jpeg, int op, int options, Region crop) {
    Handle handle(tjInitTransform());
    if (!handle.get()) return {};
    tjtransform transform{};
    transform.op = op;
    transform.options = options;
    transform.r = tjregion{crop.x, crop.y, crop.width, crop.height};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The 1 is the number of outputs: one transform, one stream and one size.
    const bool ok = tjTransform(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1, &out, &size,
                                &transform, 0) == 0;
    return takeStream(out, size, ok);
}

}  // namespace kivtest
