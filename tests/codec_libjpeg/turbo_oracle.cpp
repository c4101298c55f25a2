/*
 * Decodes a JPEG into separate Y, Cb and Cr planes, compresses such planes back into a JPEG, and
 * scores how closely two sample planes agree. Both codec directions go through TurboJPEG with its
 * accurate DCT. Each call creates and destroys its own handle, so nothing is shared between calls.
 */
#include "turbo_oracle.h"

#include <turbojpeg.h>

#include <cmath>

namespace kivtest {

bool turboDecodePlanes(const std::vector<std::uint8_t>& jpeg, TurboPlanes& planes) {
    return turboDecodePlanes(jpeg.data(), jpeg.size(), planes);
}

bool turboDecodePlanes(const std::uint8_t* jpeg, std::size_t size, TurboPlanes& planes) {
    tjhandle handle = tjInitDecompress();
    // From here on, a header failure leaves planes untouched, while a failed decode leaves them
    // already resized.
    if (!handle) return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &width, &height, &subsampling,
                                  &colorspace) == 0;
    if (ok) {
        planes.width = width;
        planes.height = height;
        planes.subsampling = subsampling;
        // Plane sizes are padded to whole chroma samples, so the stride can exceed the width:
        // 4:2:0 at width 5 gives a luma stride of 6 and a chroma width of 3.
        planes.lumaStride = tjPlaneWidth(0, width, subsampling);
        planes.chromaWidth = tjPlaneWidth(1, width, subsampling);
        planes.chromaHeight = tjPlaneHeight(1, height, subsampling);
        const int lumaHeight = tjPlaneHeight(0, height, subsampling);
        planes.y.assign(static_cast<std::size_t>(planes.lumaStride) * lumaHeight, 0);
        planes.cb.assign(static_cast<std::size_t>(planes.chromaWidth) * planes.chromaHeight, 0);
        planes.cr.assign(planes.cb.size(), 0);
        unsigned char* dst[3] = {planes.y.data(), planes.cb.data(), planes.cr.data()};
        int strides[3] = {planes.lumaStride, planes.chromaWidth, planes.chromaWidth};
        ok = tjDecompressToYUVPlanes(handle, jpeg, static_cast<unsigned long>(size), dst, width, strides, height,
                                     TJFLAG_ACCURATEDCT) == 0;
    }
    tjDestroy(handle);
    return ok;
}

std::vector<std::uint8_t> turboEncodePlanes(const std::vector<std::uint8_t>& y, const std::vector<std::uint8_t>& cb,
                                            const std::vector<std::uint8_t>& cr, int width, int height,
                                            int subsampling, int quality) {
    tjhandle handle = tjInitCompress();
    const unsigned char* src[3] = {y.data(), cb.data(), cr.data()};
    // Luma rows must lie exactly width bytes apart, without the padding a decoded plane may have.
    int strides[3] = {width, tjPlaneWidth(1, width, subsampling), tjPlaneWidth(2, width, subsampling)};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> jpeg;
    if (tjCompressFromYUVPlanes(handle, src, width, strides, height, subsampling, &out, &size, quality,
                                TJFLAG_ACCURATEDCT) == 0)
        jpeg.assign(out, out + size);
    // TurboJPEG allocated this buffer because out started as null, so tjFree must release it,
    // after the copy. On failure the returned vector stays empty.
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
    // Identical planes would divide by zero, hence the fixed 99. If every sample is off by 5, mse
    // is 25 and the result about 34.15 dB. Width and height must be positive.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kivtest
