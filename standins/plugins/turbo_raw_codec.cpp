/*
 * Encodes raw RGBA, BGRA or YUV pixels to JPEG and decodes JPEG back into those layouts, using
 * TurboJPEG. Both directions check their arguments first and then let describeYuvLayout choose the
 * path: YUV layouts are moved sample by sample through separate planes, while four-byte pixels
 * pass directly between the caller's buffer and the library. Handles, output buffers and scratch
 * belong to the call that made them, so calls share no state. The two conversions report their
 * outcome as a result code, kOk for success.
 */
#include "turbo_raw_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "raw_layout.h"

namespace kiv {
namespace standin {
namespace {

// Owns one TurboJPEG handle for the length of a call.
class TjHandle {
public:
    // Takes ownership of the handle, which is null when TurboJPEG could not create one, so users
    // test get() first.
    explicit TjHandle(tjhandle h) : mHandle(h) {}
    ~TjHandle() {
        if (mHandle) tjDestroy(mHandle);
    }
    // A copy would destroy the same handle twice.
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    tjhandle get() const { return mHandle; }

private:
    tjhandle mHandle;
};

// Null and zero make TurboJPEG allocate the JPEG itself and store its address and length here.
// That memory must go back through tjFree, which the destructor also does when an encode fails.
struct TjBuffer {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    ~TjBuffer() {
        if (data) tjFree(data);
    }
};

// Bounds the image by its four-byte form, so that row pitches such as width * 4 fit in an int:
// 23170 x 23170 takes 2,147,395,600 bytes and passes, 23171 x 23171 does not.
bool sizeIsSane(int width, int height) {
    return width > 0 && height > 0 && static_cast<long long>(width) * height * 4 <= INT_MAX;
}

// TurboJPEG reports a warning of libjpeg (a damaged but readable stream) as a failure with the
// code TJERR_WARNING; the image is there, so that counts as success.
bool succeeded(tjhandle tj, int rc) { return rc == 0 || tjGetErrorCode(tj) == TJERR_WARNING; }

// Everything but BGRA counts as RGBA, so callers must have ruled out unknown and YUV formats
// beforehand.
int pixelFormatOf(int format) { return format == android::RAW_BGRA ? TJPF_BGRA : TJPF_RGBA; }

// Chroma sample (cx, cy) of a padded TurboJPEG plane, taken from the nearest sample the raw
// layout carries.
uint8_t nearestChroma(const uint8_t* pixels, const YuvLayout& l, bool u, int cx, int cy) {
    // A 4:2:0 image one pixel wide carries no chroma; 128 is the neutral value. Returning here
    // also keeps the clamps below from producing index -1.
    if (!l.hasChroma()) return 128;
    cx = std::min(cx, l.chromaCols - 1);
    cy = std::min(cy, l.chromaRows - 1);
    return pixels[u ? l.uAt(cx, cy) : l.vAt(cx, cy)];
}

int encodeYuv(tjhandle tj, const uint8_t* pixels, const YuvLayout& l, int quality, TjBuffer& out) {
    const int samp = l.subY == 2 ? TJSAMP_420 : TJSAMP_422;
    const int w = l.width, h = l.height;
    // TurboJPEG rounds chroma planes up where the raw layout rounds down: a 5x5 4:2:0 image needs
    // 3x3 samples here but carries 2x2, so nearestChroma repeats the second column and row as the
    // third.
    const int cw = tjPlaneWidth(1, w, samp), ch = tjPlaneHeight(1, h, samp);
    std::vector<uint8_t> y(static_cast<size_t>(w) * h);
    std::vector<uint8_t> u(static_cast<size_t>(cw) * ch), v(u.size());
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) y[static_cast<size_t>(row) * w + x] = pixels[l.lumaAt(x, row)];
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            u[static_cast<size_t>(cy) * cw + cx] = nearestChroma(pixels, l, true, cx, cy);
            v[static_cast<size_t>(cy) * cw + cx] = nearestChroma(pixels, l, false, cx, cy);
        }
    const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {w, cw, cw};
    return tjCompressFromYUVPlanes(tj, planes, w, strides, h, samp, &out.data, &out.size, quality, TJFLAG_ACCURATEDCT);
}

// Horizontal and vertical pixels per chroma sample of a TurboJPEG subsampling.
void samplingFactors(int samp, int& sx, int& sy) {
    // An MCU is measured in pixels and a chroma block spans 8 samples: the 16x16 MCU of 4:2:0
    // gives 2 and 2, the 8x8 one of 4:4:4 gives 1 and 1.
    sx = tjMCUWidth[samp] / 8;
    sy = tjMCUHeight[samp] / 8;
}

// Writes decoded planes at their own subsampling into a raw layout: luma as it is, each chroma
// sample of the layout the rounded mean of the decoded samples under its pixels.
void storeYuv(const unsigned char* const planes[3], const int strides[3], int samp, const YuvLayout& l, uint8_t* out) {
    for (int row = 0; row < l.height; ++row)
        for (int x = 0; x < l.width; ++x) out[l.lumaAt(x, row)] = planes[0][static_cast<size_t>(row) * strides[0] + x];
    int sx = 1, sy = 1;
    if (samp != TJSAMP_GRAY) samplingFactors(samp, sx, sy);
    for (int cy = 0; cy < l.chromaRows; ++cy)
        for (int cx = 0; cx < l.chromaCols; ++cx) {
            // Averaging goes by pixel, not by decoded sample, so any stream subsampling fits any
            // layout. From 4:2:0 to 4:2:0 all four pixels hit the same sample and its value is
            // unchanged; from 4:4:4 they hit four different ones.
            int su = 0, sv = 0, n = 0;
            for (int dy = 0; dy < l.subY; ++dy)
                for (int dx = 0; dx < l.subX; ++dx) {
                    const int px = std::min(cx * l.subX + dx, l.width - 1);
                    const int py = std::min(cy * l.subY + dy, l.height - 1);
                    if (samp == TJSAMP_GRAY) {
                        su += 128;
                        sv += 128;
                        ++n;
                        continue;
                    }
                    const size_t at1 = static_cast<size_t>(py / sy) * strides[1] + px / sx;
                    const size_t at2 = static_cast<size_t>(py / sy) * strides[2] + px / sx;
                    su += planes[1][at1];
                    sv += planes[2][at2];
                    ++n;
                }
            // Adding n / 2 rounds halves up: samples 10, 10, 11 and 11 sum to 42, and (42 + 2) / 4
            // gives 11.
            out[l.uAt(cx, cy)] = static_cast<uint8_t>((su + n / 2) / n);
            out[l.vAt(cx, cy)] = static_cast<uint8_t>((sv + n / 2) / n);
        }
}

int decodeYuv(tjhandle tj, const uint8_t* jpeg, size_t size, int samp, const YuvLayout& l, uint8_t* out) {
    const int planeCount = samp == TJSAMP_GRAY ? 1 : 3;
    std::vector<uint8_t> storage[3];
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    for (int i = 0; i < planeCount; ++i) {
        strides[i] = tjPlaneWidth(i, l.width, samp);
        const int rows = tjPlaneHeight(i, l.height, samp);
        // TurboJPEG answers -1 for sizes or subsamplings it cannot handle, which must not reach
        // resize as a huge unsigned count.
        if (strides[i] <= 0 || rows <= 0) return kCodecError;
        storage[i].resize(static_cast<size_t>(strides[i]) * rows);
        planes[i] = storage[i].data();
    }
    if (!succeeded(tj, tjDecompressToYUVPlanes(tj, jpeg, static_cast<unsigned long>(size), planes, l.width, strides,
                                               l.height, TJFLAG_ACCURATEDCT)))
        return kCodecError;
    const unsigned char* const readPlanes[3] = {planes[0], planes[1], planes[2]};
    // The caller's buffer is first written here, so a failed decode leaves it untouched.
    storeYuv(readPlanes, strides, samp, l, out);
    return kOk;
}

// A stream coded in RGB: TurboJPEG decodes it to RGB and converts that to full-resolution
// YCbCr with libjpeg's own equations, which the layout then subsamples.
int decodeRgbStreamToYuv(tjhandle tj, const uint8_t* jpeg, size_t size, const YuvLayout& l, uint8_t* out) {
    const size_t pixels = static_cast<size_t>(l.width) * l.height;
    std::vector<uint8_t> rgb(pixels * 3), planes(pixels * 3);
    if (!succeeded(tj, tjDecompress2(tj, jpeg, static_cast<unsigned long>(size), rgb.data(), l.width, l.width * 3,
                                     l.height, TJPF_RGB, TJFLAG_ACCURATEDCT)))
        return kCodecError;
    // The caller's handle was set up for decompression; encoding to YUV needs one set up for
    // compression.
    TjHandle encoder(tjInitCompress());
    unsigned char* dst[3] = {planes.data(), planes.data() + pixels, planes.data() + 2 * pixels};
    int strides[3] = {l.width, l.width, l.width};
    if (!encoder.get() || tjEncodeYUVPlanes(encoder.get(), rgb.data(), l.width, l.width * 3, l.height, TJPF_RGB, dst,
                                            strides, TJSAMP_444, 0) != 0)
        return kCodecError;
    const unsigned char* const readPlanes[3] = {dst[0], dst[1], dst[2]};
    storeYuv(readPlanes, strides, TJSAMP_444, l, out);
    return kOk;
}

int encodeRawUnguarded(const uint8_t* pixels, int width, int height, int format, int quality,
                       std::vector<uint8_t>& jpeg) {
    if (!pixels || !sizeIsSane(width, height) || !canEncodeFrom(format)) return kRejected;
    // A quality out of range is replaced, not rejected.
    if (quality < 1 || quality > 100) quality = 85;
    TjHandle tj(tjInitCompress());
    if (!tj.get()) return kRejected;
    TjBuffer out;
    int rc;
    YuvLayout layout;
    if (describeYuvLayout(format, width, height, layout)) {
        rc = encodeYuv(tj.get(), pixels, layout, quality, out);
    } else {
        rc = tjCompress2(tj.get(), pixels, width, width * 4, height, pixelFormatOf(format), &out.data, &out.size,
                         TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    }
    // Unlike decoding, a warning counts as failure here, and the caller's vector keeps its old
    // content.
    if (rc != 0) return kCodecError;
    jpeg.assign(out.data, out.data + out.size);
    return kOk;
}

int decodeRawUnguarded(const uint8_t* jpeg, size_t size, int format, uint8_t* out, size_t capacity, int& width,
                       int& height) {
    if (!jpeg || size == 0 || !canDecodeTo(format)) return kRejected;
    TjHandle tj(tjInitDecompress());
    if (!tj.get()) return kRejected;
    int w = 0, h = 0, samp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), jpeg, static_cast<unsigned long>(size), &w, &h, &samp, &colorspace) != 0)
        return kCodecError;
    if (!sizeIsSane(w, h)) return kRejected;
    // Set before the capacity test, so that a caller told kOutputTooSmall, even one passing a null
    // buffer, learns the dimensions and can come back with enough room.
    width = w;
    height = h;
    const size_t need = rawImageSize(format, w, h);
    // TurboJPEG is never told the capacity, so this must precede any decoding.
    if (!out || need == 0 || capacity < need) return kOutputTooSmall;
    YuvLayout layout;
    if (describeYuvLayout(format, w, h, layout)) {
        // Must come before the colour space test below, which would refuse RGB streams.
        if (colorspace == TJCS_RGB) return decodeRgbStreamToYuv(tj.get(), jpeg, size, layout, out);
        // CMYK and YCCK streams have no YCbCr without colour management: refused.
        if (colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY) return kCodecError;
        return decodeYuv(tj.get(), jpeg, size, samp, layout, out);
    }
    // Decodes straight into the caller's buffer, so a failure can leave part of the image there.
    if (!succeeded(tj.get(), tjDecompress2(tj.get(), jpeg, static_cast<unsigned long>(size), out, w, w * 4, h,
                                           pixelFormatOf(format), TJFLAG_ACCURATEDCT)))
        return kCodecError;
    return kOk;
}

}  // namespace

bool canEncodeFrom(int format) {
    // Only the format matters; 2x2 is just a size with a whole chroma sample in a 4:2:0 layout,
    // and the description is discarded.
    YuvLayout l;
    return isRgbFormat(format) || describeYuvLayout(format, 2, 2, l);
}

bool canDecodeTo(int format) { return canEncodeFrom(format); }


// Reads the header only and does not apply sizeIsSane, so it can report dimensions that decodeRaw
// refuses. Use width and height only when it returns true.
bool readJpegSize(const uint8_t* jpeg, size_t size, int& width, int& height) {
    if (!jpeg || size == 0 || size > ULONG_MAX) return false;
    TjHandle tj(tjInitDecompress());
    int samp = 0, colorspace = 0;
    if (!tj.get() ||
        tjDecompressHeader3(tj.get(), jpeg, static_cast<unsigned long>(size), &width, &height, &samp, &colorspace) != 0)
        return false;
    return width > 0 && height > 0;
}


// The entries behind C entry points and plug-in codecs: scratch that cannot be had is a refused
// job, never an exception through a caller that knows none.
int encodeRaw(const uint8_t* pixels, int width, int height, int format, int quality, std::vector<uint8_t>& jpeg) {
    try {
        return encodeRawUnguarded(pixels, width, height, format, quality, jpeg);
    } catch (const std::bad_alloc&) {
        return kRejected;
    }
}

// Width and height may already be set when kRejected is returned, since the scratch planes are
// allocated after the header is read.
int decodeRaw(const uint8_t* jpeg, size_t size, int format, uint8_t* out, size_t capacity, int& width, int& height) {
    try {
        return decodeRawUnguarded(jpeg, size, format, out, capacity, width, height);
    } catch (const std::bad_alloc&) {
        return kRejected;
    }
}

}  // namespace standin
}  // namespace kiv
