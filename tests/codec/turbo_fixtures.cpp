/*
 * Makes synthetic pictures in RGB, JPEG and NV21 form and decodes JPEG streams to planes with
 * TurboJPEG. syntheticRgb is the common source: turboJpeg compresses its result and syntheticNv21
 * converts it, so equal sizes give the same picture in each form. turboDecodePlanes stands apart
 * and takes a stream from any source.
 */
#include "turbo_fixtures.h"

#include <turbojpeg.h>

#include "turbo_compress.h"

#include <cmath>

namespace kivtest {

Bytes syntheticRgb(int width, int height) {
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // Red rises from 0 at the left edge to 255 at the right; at width 5, column 2 gets 510
            // / 4 = 127. A width of 1 would divide by zero, hence the fallback divisor.
            p[0] = static_cast<unsigned char>((x * 255) / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<unsigned char>((y * 255) / (height > 1 ? height - 1 : 1));
            // The sine keeps blue between 28 and 228, so the cast needs no clamping.
            p[2] = static_cast<unsigned char>(128 + 100 * std::sin((x + y) / 9.0));
        }
    return rgb;
}

Bytes turboJpeg(int width, int height, int subsampling, int quality) {
    const Bytes rgb = syntheticRgb(width, height);
    return turboCompress(rgb.data(), width, height, TJPF_RGB, subsampling, quality);
}

// The header is read first because the plane sizes depend on it. If that fails, `planes` is left
// untouched; if the decode itself fails, the planes are already resized, so use them only when the
// result is true.
bool turboDecodePlanes(const unsigned char* jpeg, std::size_t size, Planes* planes) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &width, &height, &subsampling,
                                  &colorspace) == 0;
    if (ok) {
        planes->width = width;
        planes->height = height;
        planes->subsampling = subsampling;
        // Component 1 is Cb, and Cr has the same size. A 64x48 stream at 4:2:0 gives chroma planes
        // of 32x24.
        planes->chromaWidth = tjPlaneWidth(1, width, subsampling);
        planes->chromaHeight = tjPlaneHeight(1, height, subsampling);
        planes->y.assign(static_cast<std::size_t>(width) * height, 0);
        planes->cb.assign(static_cast<std::size_t>(planes->chromaWidth) * planes->chromaHeight, 0);
        planes->cr.assign(planes->cb.size(), 0);
        unsigned char* dst[3] = {planes->y.data(), planes->cb.data(), planes->cr.data()};
        int strides[3] = {width, planes->chromaWidth, planes->chromaWidth};
        ok = tjDecompressToYUVPlanes(handle, jpeg, static_cast<unsigned long>(size), dst, width, strides, height,
                                     0) == 0;
    }
    tjDestroy(handle);
    return ok;
}

// Width and height are expected to be even, as the chroma planes hold width / 2 by height / 2
// samples. Chroma is taken from the top left pixel of each 2x2 block, not averaged.
Nv21Frame syntheticNv21(int width, int height) {
    const Bytes rgb = syntheticRgb(width, height);
    Nv21Frame frame;
    frame.y.resize(static_cast<std::size_t>(width) * height);
    frame.cb.resize(static_cast<std::size_t>(width / 2) * (height / 2));
    frame.cr.resize(frame.cb.size());
    // Rounds to nearest after limiting the range, which full-range chroma needs: pure blue gives a
    // Cb of 255.5, which becomes 255.
    auto clamp = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            frame.y[static_cast<std::size_t>(y) * width + x] = clamp(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
            if (y % 2 == 0 && x % 2 == 0) {
                const std::size_t c = static_cast<std::size_t>(y / 2) * (width / 2) + x / 2;
                frame.cb[c] = clamp(128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2]);
                frame.cr[c] = clamp(128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]);
            }
        }
    frame.data = frame.y;
    // NV21 stores Cr before Cb. A 2x2 frame ends up with 4 luma bytes and one pair, 6 bytes in
    // all.
    for (std::size_t c = 0; c < frame.cb.size(); ++c) {
        frame.data.push_back(frame.cr[c]);
        frame.data.push_back(frame.cb[c]);
    }
    return frame;
}

}  // namespace kivtest
