/*
 * Runs a codec job in one blocking call: checks the job, passes its buffers to encodeRaw or
 * decodeRaw, and writes the outcome back into the job. Codec failures are logged and returned as
 * status codes, and a listener hears only of success.
 */
#include "plugin_codecs.h"

#include <android/log.h>

#include <cstring>
#include <vector>

#include "raw_layout.h"
#include "turbo_raw_codec.h"

namespace kiv {
namespace standin {
namespace {

const char kTag[] = "KivJpegTurbo";

// The whole image is done in one step, so the only progress report is the last one.
constexpr int kAllTenths = 10;

}  // namespace

bool TurboJpegEncoder::accepts(const android::jpeg_encoder* job) {
    if (!job || !job->inBuf || job->width <= 0 || job->height <= 0 || !canEncodeFrom(job->format)) return false;
    return inputHoldsImage(job->format, job->width, job->height, job->inBufSize);
}

int TurboJpegEncoder::encode() {
    android::jpeg_encoder* job = mJob;
    // The constructor takes no job, so whatever mJob holds by now is checked here, null included.
    if (!accepts(job)) return kRejected;
    if (!job->outBuf || job->outBufSize <= 0) return kOutputTooSmall;
    std::vector<uint8_t> jpeg;
    const int status = encodeRaw(job->inBuf, job->width, job->height, job->format, job->quality, jpeg);
    if (status != kOk) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: %s could not encode %dx%d format %d", __func__, mName,
                            job->width, job->height, job->format);
        return status;
    }
    // The stream is built in a vector first because its length is known only after encoding. One
    // that does not fit leaves outBuf and jpegSize as they were.
    if (jpeg.size() > static_cast<size_t>(job->outBufSize)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: stream of %zu bytes exceeds %d", __func__, jpeg.size(),
                            job->outBufSize);
        return kOutputTooSmall;
    }
    memcpy(job->outBuf, jpeg.data(), jpeg.size());
    job->jpegSize = static_cast<int>(jpeg.size());
    if (job->listener) job->listener->onEncoderEvent(0, kAllTenths);
    return kOk;
}

bool TurboJpegDecoder::accepts(const android::jpeg_decoder* job) {
    return job && job->inBuf && job->inBufSize > 0 && canDecodeTo(job->format);
}

int TurboJpegDecoder::decode() {
    android::jpeg_decoder* job = mJob;
    if (!accepts(job)) return kRejected;
    int width = 0, height = 0;
    // A negative size would turn into a huge one in the cast, so it counts as no room.
    const size_t capacity = job->outBufSize > 0 ? static_cast<size_t>(job->outBufSize) : 0;
    const int status = decodeRaw(job->inBuf, static_cast<size_t>(job->inBufSize), job->format, job->outBuf, capacity,
                                 width, height);
    // decodeRaw sets the size before it checks the output room, so a caller whose buffer was too
    // small still learns the dimensions. If the header could not be read both stay 0 and the job
    // keeps its old values.
    if (width > 0 && height > 0) {
        job->width = width;
        job->height = height;
    }
    if (status != kOk) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: %s could not decode into format %d (%d)", __func__, mName,
                            job->format, status);
        return status;
    }
    if (job->listener) job->listener->onDecoderEvent(0, kAllTenths);
    return kOk;
}

}  // namespace standin
}  // namespace kiv
