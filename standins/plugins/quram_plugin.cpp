// "libkivjpegquram.so": a codec plug-in over the Quram functions. It takes the layouts that
// have a Quram colour code (planar YUV 4:2:0, BGRA and the 2D layer's RGBA) and refuses the
// rest, so that the factory goes on to its next candidate.
#include <cstdlib>
#include <cstring>
#include <new>

#include "plugin_entry.h"
#include "qjpg.h"
#include "raw_layout.h"
#include "turbo_raw_codec.h"

namespace {

using namespace kiv::standin;

const char kName[] = "Quram";

// Translates a job's layout to a Quram colour code; -1 marks a layout this plug-in refuses, which
// both accepts functions depend on.
int quramColorOf(int format) {
    switch (format) {
        case android::RAW_YUV420P: return QJPG_COLOR_YUV420P;
        case android::RAW_ARGB8888: return QJPG_COLOR_RGBA;
        case android::RAW_BGRA: return QJPG_COLOR_BGRA;
        default: return -1;
    }
}

// Encodes through a buffer that the Quram function allocates, since its length is not known
// beforehand, and then copies the stream into the job.
class QuramEncoder : public android::KivJpegEncoder {
public:
    TYPE codecType() const override { return TYPE_QURAM; }
    const char* codecName() const override { return kName; }
    int decref() override { return 0; }
    int encode() override;
    static bool accepts(const android::jpeg_encoder* job) {
        if (!job || !job->inBuf || job->width <= 0 || job->height <= 0 || quramColorOf(job->format) < 0) return false;
        return inputHoldsImage(job->format, job->width, job->height, job->inBufSize);
    }
};

int QuramEncoder::encode() {
    android::jpeg_encoder* job = mJob;
    if (!accepts(job)) return kRejected;
    if (!job->outBuf || job->outBufSize <= 0) return kOutputTooSmall;
    unsigned char* stream = nullptr;
    int length = 0;
    if (QjpgEncodeToBuffer(&stream, &length, job->inBuf, job->width, job->height, quramColorOf(job->format),
                           job->quality) != 1)
        return kCodecError;
    // The job's buffer is written only when the whole stream fits; otherwise jpegSize keeps its
    // old value.
    const bool fits = length <= job->outBufSize;
    if (fits) {
        memcpy(job->outBuf, stream, static_cast<size_t>(length));
        job->jpegSize = length;
    }
    // The stream belongs to this function after a successful call, so it is freed whether or not
    // it fitted.
    free(stream);
    return fits ? kOk : kOutputTooSmall;
}

// Reads the size from the stream, checks the job's buffer against it and only then decodes
// straight into that buffer.
class QuramDecoder : public android::KivJpegDecoder {
public:
    TYPE codecType() const override { return TYPE_QURAM; }
    const char* codecName() const override { return kName; }
    int decref() override { return 0; }
    int decode() override;
    static bool accepts(const android::jpeg_decoder* job) {
        // RAW_ARGB8888 has a colour code but is left out here, so the decoder takes one layout
        // fewer than the encoder.
        return job && job->inBuf && job->inBufSize > 0 &&
               (quramColorOf(job->format) == QJPG_COLOR_YUV420P || quramColorOf(job->format) == QJPG_COLOR_BGRA);
    }
};

int QuramDecoder::decode() {
    android::jpeg_decoder* job = mJob;
    if (!accepts(job)) return kRejected;
    int width = 0, height = 0;
    if (QjpgGetImageInfoFromBuffer(job->inBuf, 0, job->inBufSize, &width, &height) != 1) return kCodecError;
    // Stored before the room check, so that a caller told its output is too small can read the
    // dimensions and provide a larger buffer.
    job->width = width;
    job->height = height;
    // QjpgDecodeBuffer is not told how much room there is, so this check must come before it. A 5
    // x 5 planar image needs 25 + 2 * 2 * 2 = 33 bytes. The test for a negative size precedes the
    // cast, which would make it huge.
    const size_t need = rawImageSize(job->format, width, height);
    if (!job->outBuf || need == 0 || job->outBufSize < 0 || static_cast<size_t>(job->outBufSize) < need)
        return kOutputTooSmall;
    return QjpgDecodeBuffer(job->inBuf, job->outBuf, job->inBufSize, quramColorOf(job->format), 1) == 1 ? kOk
                                                                                                        : kCodecError;
}

}  // namespace

// Null, for a refused job or failed memory, is the only sign of refusal. The object is created
// without the job, which encode() takes from mJob.
android::KivJpegEncoder* create_KivJpegEncoder(android::jpeg_encoder* job) {
    if (!QuramEncoder::accepts(job)) return nullptr;
    return new (std::nothrow) QuramEncoder();
}

android::KivJpegDecoder* create_KivJpegDecoder(android::jpeg_decoder* job) {
    if (!QuramDecoder::accepts(job)) return nullptr;
    return new (std::nothrow) QuramDecoder();
}
