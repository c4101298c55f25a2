// One-call decoders: a JPEG stream in, malloc'ed raw pixels out.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KivJpegCodec.h"
#include "PXImage.h"
#include "codec/interface_log.h"
#include "diag/fourcc_text.h"
#include "codec/jpeg_header_probe.h"
#include "codec/quram_functions.h"
#include "diag/raw_image_size.h"
#include "diag/decode_limits.h"
#include "fastjpeg.h"

using android::jpeg_decoder;
using android::KivJpegDecoder;
using android::RAW_FORMAT;

namespace {

bool isQuramFormat(unsigned fourcc) {
    return fourcc == PX_FORMAT_BGRA || fourcc == PX_FORMAT_RGBA || fourcc == PX_FORMAT_YUVP;
}

// The codec interface's layout for a FourCC; RGBA and the formats not listed have none.
bool rawFormatOf(unsigned fourcc, RAW_FORMAT* format) {
    switch (fourcc) {
        case PX_FORMAT_NV21: *format = android::RAW_NV21; return true;
        case PX_FORMAT_NV12: *format = android::RAW_NV12; return true;
        case PX_FORMAT_YUVP: *format = android::RAW_YUV420P; return true;
        case PX_FORMAT_YUYV: *format = android::RAW_YUYV; return true;
        case PX_FORMAT_YVYU: *format = android::RAW_YVYU; return true;
        case PX_FORMAT_BGRA: *format = android::RAW_BGRA; return true;
        default: return false;
    }
}

// Logs the one line that names the limit and leaves the refusal for a caller that reached this
// function through the loader.
void refuseOverPixelLimit(int width, int height) {
    const kiv::DecodeRefusal refusal{kiv::DecodeLimit::Pixels, width, height};
    char line[160];
    kiv::describeRefusal(refusal, line, sizeof line);
    KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "%s", line);
    kiv::noteDecodeRefusal(refusal.limit, refusal.width, refusal.height);
}

enum class QuramOutcome { kDecoded, kTryCodec, kFailed };

// Buffer size for the dimensions Quram reported: 0 when they describe no image, -1 when the image
// does not fit an int.
int quramOutputSize(int width, int height, unsigned fourcc) {
    const std::int64_t bytes = kiv::quram::imageBytes(width, height, fourcc);
    if (bytes == 0) return 0;
    if (bytes > INT_MAX) return -1;
    return PXImage_requiredSize(width, height, fourcc);
}

QuramOutcome decodeWithQuram(const void* data, int size, int* width, int* height, unsigned fourcc, void** result) {
    KIV_INTERFACE_LOG(ANDROID_LOG_DEBUG, "Trying to decode with Quram library: %4.4s", kiv::fourccText(fourcc));
    const kiv::quram::GetImageInfoFromBuffer getImageInfo = kiv::quram::findGetImageInfoFromBuffer();
    const kiv::quram::DecodeBuffer decodeBuffer = kiv::quram::findDecodeBuffer();
    if (!getImageInfo || !decodeBuffer) return QuramOutcome::kTryCodec;
    if (getImageInfo(data, 0, size, width, height) != kiv::quram::kSuccess) return QuramOutcome::kTryCodec;
    if (fourcc == PX_FORMAT_YUVP && *width % 4 != 0) return QuramOutcome::kTryCodec;

    const int bytes = quramOutputSize(*width, *height, fourcc);
    if (bytes < 0) return QuramOutcome::kFailed;
    if (bytes == 0) return QuramOutcome::kTryCodec;
    if (kiv::exceedsPixelLimit(*width, *height)) {
        refuseOverPixelLimit(*width, *height);
        return QuramOutcome::kFailed;
    }
    void* buffer = std::malloc(static_cast<std::size_t>(bytes));
    if (!buffer) return QuramOutcome::kFailed;
    if (decodeBuffer(data, buffer, size, kiv::quram::colorCodeOf(fourcc), 1) == kiv::quram::kSuccess) {
        KIV_INTERFACE_LOG(ANDROID_LOG_DEBUG, "Decoded image with Quram library: %dx%d %4.4s", *width, *height,
                          kiv::fourccText(fourcc));
        *result = buffer;
        return QuramOutcome::kDecoded;
    }
    KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "Failed to decode image with Quram");
    std::free(buffer);
    return QuramOutcome::kTryCodec;
}

// What a one-call decode allocates: at least what the size rule of its FourCC requires, which for
// a 4:2:0 image of odd sides is a byte or a chroma column more than a codec writes. The bytes from
// `written` on are cleared, so that every byte of the result is defined.
struct OutputPlan {
    std::size_t bytes = 0;
    std::size_t written = 0;
};

// A decode job over `data` with the image's dimensions read from its frame header and the size of
// its output buffer; false when the header or the size is unusable (silently), or the image is
// over the pixel limit (with the line that says so). Nothing is allocated yet, so that a header
// claiming a huge image costs nothing.
bool prepareDecodeJob(const void* data, int size, RAW_FORMAT format, unsigned fourcc, jpeg_decoder* job,
                      OutputPlan* plan) {
    *job = jpeg_decoder{};
    job->inBuf = static_cast<unsigned char*>(const_cast<void*>(data));
    job->inBufSize = size;
    job->format = format;
    if (!kiv::probeJpegSize(job->inBuf, static_cast<std::size_t>(size), &job->width, &job->height)) return false;
    job->outBufSize = kiv::rawImageBytesChecked(job->width, job->height, format);
    if (job->outBufSize <= 0) return false;
    // The libjpeg decoder writes whole pixel pairs on an odd width and a chroma row for an odd
    // last line, and refuses a buffer without room for them: give it that room.
    const std::int64_t decoded = kiv::decodedImageBytes(job->width, job->height, format);
    if (decoded > INT_MAX) return false;
    const std::int64_t raw = job->outBufSize;
    if (decoded > job->outBufSize) job->outBufSize = static_cast<int>(decoded);
    const std::int64_t required = PXImage_requiredSize(job->width, job->height, fourcc);
    const std::int64_t bytes = required > job->outBufSize ? required : job->outBufSize;
    const std::int64_t written = decoded > 0 && decoded < raw ? decoded : raw;
    plan->bytes = static_cast<std::size_t>(bytes);
    plan->written = static_cast<std::size_t>(written < bytes ? written : bytes);
    if (kiv::exceedsPixelLimit(job->width, job->height)) {
        refuseOverPixelLimit(job->width, job->height);
        return false;
    }
    return true;
}

// Gives the job its output buffer before any codec is asked for, since a plug-in may read the
// whole record, the buffer included, to decide whether it takes the job.
bool allocateOutput(jpeg_decoder* job, const OutputPlan& plan) {
    job->outBuf = static_cast<unsigned char*>(std::malloc(plan.bytes));
    if (!job->outBuf) return false;
    if (plan.bytes > plan.written) std::memset(job->outBuf + plan.written, 0, plan.bytes - plan.written);
    return true;
}

void freeOutput(jpeg_decoder* job) {
    std::free(job->outBuf);
    job->outBuf = nullptr;
}

// Runs the job on the codec and gives the codec back; the output buffer is freed when no codec
// took the job or the decode failed.
bool runDecodeJob(KivJpegDecoder* decoder, jpeg_decoder* job) {
    if (!decoder) {
        freeOutput(job);
        return false;
    }
    const int status = decoder->startDecodeSync(*job);
    KivJpegDecoder::release(decoder);
    if (status != android::ERR_NONE) {
        freeOutput(job);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

void* fastJpegDecode(const void* data, int size, int* width, int* height, unsigned fourcc) {
    // A negative length describes no data; it is refused like an empty one.
    if (size <= 0 || !data || !height || !width || !fourcc) return nullptr;

    if (isQuramFormat(fourcc)) {
        void* decoded = nullptr;
        switch (decodeWithQuram(data, size, width, height, fourcc, &decoded)) {
            case QuramOutcome::kDecoded: return decoded;
            case QuramOutcome::kFailed: return nullptr;
            case QuramOutcome::kTryCodec: break;
        }
    }

    RAW_FORMAT format;
    if (!rawFormatOf(fourcc, &format)) return nullptr;
    jpeg_decoder job;
    OutputPlan plan;
    if (!prepareDecodeJob(data, size, format, fourcc, &job, &plan)) return nullptr;
    if (!allocateOutput(&job, plan)) return nullptr;
    KivJpegDecoder* decoder = KivJpegDecoder::create(&job, KivJpegDecoder::TYPE_ARCSOFT);
    if (!decoder) decoder = KivJpegDecoder::create(&job, KivJpegDecoder::TYPE_AUTO);
    if (!runDecodeJob(decoder, &job)) return nullptr;
    *width = job.width;
    *height = job.height;
    return job.outBuf;
}

void* fastJpegDecodeNV21(const void* data, int size, int* width, int* height) {
    if (!data || size <= 0) return nullptr;
    jpeg_decoder job;
    OutputPlan plan;
    if (!prepareDecodeJob(data, size, android::RAW_NV21, PX_FORMAT_NV21, &job, &plan)) return nullptr;
    if (!allocateOutput(&job, plan)) return nullptr;
    if (!runDecodeJob(KivJpegDecoder::create(&job, KivJpegDecoder::TYPE_ARCSOFT), &job)) return nullptr;
    if (width) *width = job.width;
    if (height) *height = job.height;
    return job.outBuf;
}

}  // extern "C"
