/*
 * Decodes and encodes planar YCbCr images through TurboJPEG and measures how far two planes
 * differ, which gives tests a reference outside the codec under test. Both directions ask for the
 * accurate DCT. Every call opens and destroys its own TurboJPEG handle, so nothing is shared
 * between calls.
 */
#include "turbo_oracle.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace kivtest {

bool turboDecodePlanes(const std::vector<std::uint8_t>& jpeg, TurboPlanes& planes) {
    return turboDecodePlanes(jpeg.data(), jpeg.size(), planes);
}

// Returns false if there is no handle, the header cannot be read or the decode fails outright. A
// bad header leaves planes untouched, but a later failure leaves it already resized.
bool turboDecodePlanes(const std::uint8_t* jpeg, std::size_t size, TurboPlanes& planes) {
    tjhandle handle = tjInitDecompress();
    if (!handle) return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &width, &height, &subsampling,
                                  &colorspace) == 0;
    if (ok) {
        planes.width = width;
        planes.height = height;
        planes.subsampling = subsampling;
        // Plane sizes are rounded up to whole chroma samples, so the stride can exceed the image
        // width: a 4:2:2 image 227 wide gets a luma stride of 228 and chroma rows of 114.
        planes.lumaStride = tjPlaneWidth(0, width, subsampling);
        planes.chromaWidth = tjPlaneWidth(1, width, subsampling);
        planes.chromaHeight = tjPlaneHeight(1, height, subsampling);
        const int lumaHeight = tjPlaneHeight(0, height, subsampling);
        planes.y.assign(static_cast<std::size_t>(planes.lumaStride) * lumaHeight, 0);
        planes.cb.assign(static_cast<std::size_t>(planes.chromaWidth) * planes.chromaHeight, 0);
        planes.cr.assign(planes.cb.size(), 0);
        unsigned char* dst[3] = {planes.y.data(), planes.cb.data(), planes.cr.data()};
        int strides[3] = {planes.lumaStride, planes.chromaWidth, planes.chromaWidth};
        // A warning (corrupt data that libjpeg passes over) still yields the whole image.
        ok = tjDecompressToYUVPlanes(handle, jpeg, static_cast<unsigned long>(size), dst, width, strides, height,
                                     TJFLAG_ACCURATEDCT) == 0 ||
             tjGetErrorCode(handle) == TJERR_WARNING;
    }
    tjDestroy(handle);
    return ok;
}

namespace {

// The plane TurboJPEG reads: its sides padded to whole chroma samples, edges repeated.
std::vector<std::uint8_t> padPlane(const std::vector<std::uint8_t>& plane, int width, int height, int paddedWidth,
                                   int paddedHeight) {
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(paddedWidth) * paddedHeight);
    // Clamping the indexes repeats the last row and column: with width 5 padded to 6, column 5
    // reads column 4. The source must be tightly packed and not empty.
    for (int row = 0; row < paddedHeight; ++row)
        for (int x = 0; x < paddedWidth; ++x)
            padded[row * paddedWidth + x] = plane[std::min(row, height - 1) * width + std::min(x, width - 1)];
    return padded;
}

}  // namespace

// Expects tightly packed planes, with the chroma already at its subsampled, rounded-up size; only
// the luma gains padding. Returns an empty vector if compression fails.
std::vector<std::uint8_t> turboEncodePlanes(const std::vector<std::uint8_t>& y, const std::vector<std::uint8_t>& cb,
                                            const std::vector<std::uint8_t>& cr, int width, int height,
                                            int subsampling, int quality) {
    const int cw = tjPlaneWidth(1, width, subsampling);
    const int ch = tjPlaneHeight(1, height, subsampling);
    const std::vector<std::uint8_t> planes[3] = {
        padPlane(y, width, height, tjPlaneWidth(0, width, subsampling), tjPlaneHeight(0, height, subsampling)),
        padPlane(cb, cw, ch, cw, ch), padPlane(cr, cw, ch, cw, ch)};
    tjhandle handle = tjInitCompress();
    const unsigned char* src[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    int strides[3] = {tjPlaneWidth(0, width, subsampling), cw, cw};
    // Starting from null makes TurboJPEG allocate the output, so it must go back through tjFree
    // once the bytes are copied.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> jpeg;
    if (tjCompressFromYUVPlanes(handle, src, width, strides, height, subsampling, &out, &size, quality,
                                TJFLAG_ACCURATEDCT) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

double psnr(const std::uint8_t* expected, int expectedStride, const std::uint8_t* actual, int actualStride, int width,
            int height) {
    double squared = 0;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            const double d = double(expected[row * expectedStride + x]) - actual[row * actualStride + x];
            squared += d * d;
        }
    const double mse = squared / (double(width) * height);
    // Identical planes would divide by zero, so they score a fixed 99. A difference of 1 in every
    // sample gives an error of 1 and about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kivtest
