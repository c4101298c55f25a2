/*
 * Decodes JPEG streams with TurboJPEG, either to separate YUV planes or to interleaved pixels, and
 * measures how far two results differ. decodePlanes fills a Planes, whose accessors turn pixel
 * coordinates into plane offsets, and packRaw reads through those accessors to build raw frames,
 * so it needs planes from a decode that succeeded. decodePixels is an independent route that ends
 * in one tightly packed buffer. Both decoders create and destroy their own TurboJPEG handle in
 * each call, so no decoder state carries over between streams.
 */
#include "turbo_oracle.h"

#include <turbojpeg.h>

#include <cmath>

#include "test_files.h"

namespace standintest {

uint8_t Planes::uAt(int x, int row) const {
    // Dividing by sx and sy finds the sample shared by a block of pixels: with 4:2:0, pixel (5, 3)
    // uses row 1, column 2. The greyscale check must come first, as u is empty then and cannot be
    // indexed.
    return grey() ? 128 : u[static_cast<size_t>(row / sy) * cStride + x / sx];
}
uint8_t Planes::vAt(int x, int row) const {
    return grey() ? 128 : v[static_cast<size_t>(row / sy) * cStride + x / sx];
}

// Pass a fresh Planes: the greyscale case does not touch u and v, and grey() judges by u alone.
bool decodePlanes(const std::vector<uint8_t>& jpeg, Planes& p) {
    tjhandle tj = tjInitDecompress();
    int samp = 0, cs = 0;
    bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &p.width, &p.height, &samp, &cs) == 0;
    if (ok) {
        p.subsamp = samp;
        // A plane can be wider than the image, because TurboJPEG pads it to whole chroma samples.
        // A 4:2:0 image 33 pixels wide has a luma plane of 34 and chroma planes of 17, so rows
        // must be stepped by the stride.
        p.yStride = tjPlaneWidth(0, p.width, samp);
        p.y.resize(static_cast<size_t>(p.yStride) * tjPlaneHeight(0, p.height, samp));
        unsigned char* planes[3] = {p.y.data(), nullptr, nullptr};
        int strides[3] = {p.yStride, 0, 0};
        if (samp != TJSAMP_GRAY) {
            // An MCU is 8 pixels wide or high for each luma block in it, so the quotient is the
            // number of pixels per chroma sample: 16x16 for 4:2:0 gives 2 and 2, 16x8 for 4:2:2
            // gives 2 and 1.
            p.sx = tjMCUWidth[samp] / 8;
            p.sy = tjMCUHeight[samp] / 8;
            p.cStride = tjPlaneWidth(1, p.width, samp);
            p.u.resize(static_cast<size_t>(p.cStride) * tjPlaneHeight(1, p.height, samp));
            p.v.resize(p.u.size());
            planes[1] = p.u.data();
            planes[2] = p.v.data();
            strides[1] = strides[2] = p.cStride;
        }
        const int rc = tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, p.width,
                                               strides, p.height, TJFLAG_ACCURATEDCT);
        // A warning also makes the call return nonzero, although an image was produced, so it
        // counts as success. The code has to be read before the handle is destroyed.
        ok = rc == 0 || tjGetErrorCode(tj) == TJERR_WARNING;
    }
    tjDestroy(tj);
    return ok;
}

bool decodePixels(const std::vector<uint8_t>& jpeg, int pixelFormat, int bytes,
                  std::vector<uint8_t>& out, int& width, int& height) {
    tjhandle tj = tjInitDecompress();
    int samp = 0, cs = 0;
    bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &samp, &cs) == 0;
    if (ok) {
        // bytes must agree with pixelFormat, because it sets both the buffer size and the row
        // pitch. Rows follow each other without padding.
        out.resize(static_cast<size_t>(width) * height * bytes);
        const int rc = tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), width,
                                     width * bytes, height, pixelFormat, TJFLAG_ACCURATEDCT);
        ok = rc == 0 || tjGetErrorCode(tj) == TJERR_WARNING;
    }
    tjDestroy(tj);
    return ok;
}

std::vector<uint8_t> packRaw(const Planes& p, int format, int w, int h) {
    const size_t luma = static_cast<size_t>(w) * h;
    std::vector<uint8_t> out;
    // The arguments are byte positions within a four-byte group holding two pixels, with the
    // second luma two bytes after the first. UYVY's (1, 0, 2) gives U Y0 V Y1. Reading x + 1 is
    // why w must be even.
    auto packed = [&](int y0, int u, int v) {
        out.resize(luma * 2);
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; x += 2) {
                uint8_t* g = &out[(static_cast<size_t>(row) * w + x) * 2];
                g[y0] = p.lumaAt(x, row);
                g[y0 + 2] = p.lumaAt(x + 1, row);
                g[u] = p.uAt(x, row);
                g[v] = p.vAt(x, row);
            }
    };
    switch (format) {
    case 0: packed(0, 1, 3); break;   // YUYV
    case 5: packed(0, 3, 1); break;   // YVYU
    case 8: packed(1, 0, 2); break;   // UYVY
    case 1: case 2: case 4: {         // NV12, NV21, YUV420P
        out.resize(luma * 3 / 2);
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) out[static_cast<size_t>(row) * w + x] = p.lumaAt(x, row);
        // Samples in one chroma plane, a quarter of the luma count for even sizes. A 4x2 frame has
        // 8 luma bytes and q = 2, 12 bytes in all.
        const size_t q = luma / 4;
        for (int cy = 0; cy < h / 2; ++cy)
            for (int cx = 0; cx < w / 2; ++cx) {
                const uint8_t u = p.uAt(cx * 2, cy * 2), v = p.vAt(cx * 2, cy * 2);
                const size_t i = static_cast<size_t>(cy) * (w / 2) + cx;
                if (format == 4) {
                    out[luma + i] = u;
                    out[luma + q + i] = v;
                } else {
                    // For 4x2 and i = 1, NV12 puts U at 10 and V at 11, and NV21 swaps the two.
                    out[luma + 2 * i + (format == 1 ? 0 : 1)] = u;
                    out[luma + 2 * i + (format == 1 ? 1 : 0)] = v;
                }
            }
        break;
    }
    // An unknown format yields an empty vector.
    default: break;
    }
    return out;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        se += d * d;
    }
    // Equal input would divide by zero below. For comparison, sequences that differ by 1 in each
    // byte give about 48.1 dB.
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * n / se);
}

std::vector<std::string> photographs() {
    using kivtest::debianPhoto;
    return {debianPhoto("nature/GreenMeadow.jpg"), debianPhoto("nature/FreshFlower.jpg"),
            debianPhoto("desktop/GreenTraditional.jpg")};
}

std::vector<std::string> testImages() {
    using kivtest::testdataPath;
    return {testdataPath("ijg/testorig.jpg"), testdataPath("reftest/progressive3.jpg"),
            testdataPath("reftest/mjpeg.jpg"), testdataPath("reftest/restarts.jpg"),
            testdataPath("reftest/grayscale_24x16_sampling2x2.jpg"),
            testdataPath("reftest/mozilla/jpg-size-33x33.jpg"),
            testdataPath("reftest/mozilla/jpg-progressive.jpg"),
            testdataPath("reftest/blank_800x280.jpg")};
}

}  // namespace standintest
