// One-call encoders: raw pixels in, a malloc'ed JPEG stream out.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "KivJpegCodec.h"
#include "codec/fastjpeg_internal.h"
#include "codec/interface_log.h"
#include "diag/fourcc_text.h"
#include "codec/quram_functions.h"
#include "diag/raw_image_size.h"
#include "fastjpeg.h"

using android::jpeg_encoder;
using android::KivJpegEncoder;
using android::RAW_FORMAT;

namespace {

// Stands in for a quality outside 1 to 100, so 0, -5 and 101 encode at 85 while 1 and 100 are used
// as given.
constexpr int kDefaultQuality = 85;

// The output buffer until the stream in it is handed to the caller.
struct FreeBuffer {
    void operator()(unsigned char* buffer) const { std::free(buffer); }
};

int usableQuality(int quality) { return (quality < 1 || quality > 100) ? kDefaultQuality : quality; }

// An image whose raw size does not fit an int cannot be described to a codec; a negative
// dimension describes no image at all, whatever the estimate makes of its product.
bool rawImageFits(int width, int height, RAW_FORMAT format) {
    if (width < 0 || height < 0) return false;
    const std::int64_t bytes = kiv::rawImageBytes(width, height, format);
    // The size is compared as a 64-bit number because it may exceed what an int holds: 50000x50000
    // is 2,500,000,000 pixels, above INT_MAX (2,147,483,647) even at one byte a pixel. A size of 0
    // passes here.
    return bytes >= 0 && bytes <= INT_MAX;
}

// Capacity of the output buffer; 0 or less refuses the image.
int outputCapacity(int width, int height, int quality, RAW_FORMAT format) {
    // The check comes before the estimate, so the estimate is asked only about sizes that fit an
    // int. Its own result may still be 0 or less, which the caller treats as a refusal too.
    if (!rawImageFits(width, height, format)) return 0;
    return KivJpegEncoder::estimateEncodeBufSize(width, height, quality);
}

// Quram's whole-image encode only sees width and height; images whose pixels do not fit an int
// are refused before it is asked.
bool quramImageFits(int width, int height, unsigned fourcc) {
    const std::int64_t bytes = kiv::quram::imageBytes(width, height, fourcc);
    // Unlike rawImageFits, this refuses a size of 0 as well.
    return bytes > 0 && bytes <= INT_MAX;
}

}  // namespace

// Fills one jpeg_encoder record with the input, the settings and an output buffer, then lets the
// factory's encoder write into that buffer. On success the caller owns the result and releases it
// with free. On each failure the result is null and *outSize is left as it was.
void* kiv::encodeRawToJpeg(int* outSize, const void* inBuffer, int inBufSize, int width, int height, int quality,
                           RAW_FORMAT format) {
    static const char kName[] = "fastJpegEncode";
    KIV_INTERFACE_LOG(ANDROID_LOG_DEBUG, "%s: Entering...", kName);
    if (!inBuffer) {
        KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "%s: inBuffer is NULL", kName);
        return nullptr;
    }
    // Only zeros are caught here; a negative width or height goes on to outputCapacity, which
    // answers 0, and is refused there.
    if (!inBufSize || !width || !height) {
        KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "%s: Check failed: (!inBufSize || !width || !height)", kName);
        return nullptr;
    }
    quality = usableQuality(quality);

    jpeg_encoder je{};
    // The cast only fits the record's non-const pointer type; nothing in this function writes to
    // the input.
    je.inBuf = static_cast<unsigned char*>(const_cast<void*>(inBuffer));
    je.inBufSize = inBufSize;
    je.width = width;
    je.height = height;
    je.format = format;
    je.quality = quality;

    je.outBufSize = outputCapacity(width, height, quality, format);
    if (je.outBufSize <= 0) {
        KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "%s: Check failed: (je.outBufSize <= 0). Image dims: %dx%d Q=%d", kName,
                          width, height, quality);
        return nullptr;
    }
    // Owning the buffer from here on lets the later error returns free it without code of their
    // own.
    std::unique_ptr<unsigned char, FreeBuffer> output(
        static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(je.outBufSize))));
    je.outBuf = output.get();
    if (!je.outBuf) {
        KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "%s: Check failed: (!je.outBuf)", kName);
        return nullptr;
    }

    // The factory is given the record too, so its input, format, capacity and output pointer have
    // to be filled in before this call.
    KivJpegEncoder* encoder = KivJpegEncoder::create(&je, KivJpegEncoder::TYPE_AUTO);
    if (!encoder) {
        KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "%s: Check failed: (!encoder)", kName);
        return nullptr;
    }
    KIV_INTERFACE_LOG(ANDROID_LOG_DEBUG, "%s: Calling startEncodeSync", kName);
    const int error = encoder->startEncodeSync(je);
    // Released before the error is looked at, so that success and failure both give the encoder
    // back.
    KivJpegEncoder::release(encoder);
    if (error != android::ERR_NONE) {
        KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "%s: Check failed: (error != ERR_NONE)", kName);
        return nullptr;
    }
    // The length comes from the record after the encode, not from outBufSize, which is only the
    // estimated capacity.
    if (outSize) *outSize = je.jpegSize;
    return output.release();
}

extern "C" {

void* fastJpegEncodeNV21(int* outSize, const void* inBuffer, int inBufSize, int width, int height, int quality) {
    KIV_INTERFACE_LOG(ANDROID_LOG_DEBUG, "%s: Calling fastJpegEncode", "fastJpegEncodeNV21");
    return kiv::encodeRawToJpeg(outSize, inBuffer, inBufSize, width, height, quality, android::RAW_NV21);
}

void* fastJpegEncodeBGRA(int* outSize, const void* inBuffer, int inBufSize, int width, int height, int quality) {
    KIV_INTERFACE_LOG(ANDROID_LOG_DEBUG, "%s: Calling fastJpegEncode", "fastJpegEncodeBGRA");
    return kiv::encodeRawToJpeg(outSize, inBuffer, inBufSize, width, height, quality, android::RAW_BGRA);
}

// Takes another path than the two functions above: the pixels are described by a fourcc and go to
// Quram's encoder alone, with no fallback to encodeRawToJpeg. The argument order differs as well,
// and outSize is required here.
void* fastJpegEncode(const void* inBuffer, int width, int height, unsigned fourcc, int* outSize, int quality) {
    if (!width || !inBuffer || !height || !fourcc || !outSize) return nullptr;
    quality = usableQuality(quality);
    const int colorCode = kiv::quram::colorCodeOf(fourcc);
    // A colour code of 0 means the fourcc has no Quram equivalent. This return and the ones before
    // it leave *outSize untouched; it is set to 0 only just before the encoder is called.
    if (!colorCode || !quramImageFits(width, height, fourcc)) return nullptr;

    KIV_INTERFACE_LOG(ANDROID_LOG_DEBUG, "Trying to encode with Quram library: %4.4s", kiv::fourccText(fourcc));
    const kiv::quram::EncodeToBuffer encodeToBuffer = kiv::quram::findEncodeToBuffer();
    // The encoder is looked up at run time and may be absent, which callers see as null, like
    // other failures.
    if (!encodeToBuffer) return nullptr;

    *outSize = 0;
    void* result = nullptr;
    if (encodeToBuffer(&result, outSize, inBuffer, width, height, colorCode, quality) != kiv::quram::kSuccess) {
        KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "Encoding failed with Quram jpeg: %dx%d %4.4s", width, height,
                          kiv::fourccText(fourcc));
        return nullptr;
    }
    KIV_INTERFACE_LOG(ANDROID_LOG_DEBUG, "Encoding successful with Quram jpeg: %dx%d %4.4s --> %d bytes at %p", width,
                      height, kiv::fourccText(fourcc), *outSize, result);
    return result;
}

}  // extern "C"
