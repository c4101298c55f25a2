// Built-in encoder for 32-bit pixels: compresses the job's R, G, B, A frame with the 2D layer's
// JPEG encoder straight into the job's output buffer. No state, no lock: one object per job.
#include "KivJpegSkia.h"

#include <android/log.h>

#include <new>

#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkImageEncoder.h"
#include "platform/skia/SkStream.h"

namespace android {

namespace {

const char kTag[] = "KivJpegSkia";

enum : int {
    STATUS_NO_JOB_OR_ENCODER = 1,
    STATUS_BAD_FORMAT = 2,
    STATUS_ENCODE_FAILED = 6,
};

// A negative buffer size would otherwise read as a limit of gigabytes.
size_t streamLimit(int outBufSize) { return outBufSize > 0 ? static_cast<size_t>(outBufSize) : 0; }

}  // namespace

KivJpegSkia::KivJpegSkia() = default;

KivJpegSkia::~KivJpegSkia() = default;

KivJpegCodec::TYPE KivJpegSkia::codecType() const { return TYPE_SW; }

const char* KivJpegSkia::codecName() const { return "Skia"; }

int KivJpegSkia::decref() { return 0; }

int KivJpegSkia::encode() {
    jpeg_encoder* job = mJob;
    if (job == nullptr || job->inBuf == nullptr || job->outBuf == nullptr) return STATUS_NO_JOB_OR_ENCODER;
    kiv::skia::SkBitmap bitmap;
    if (job->format != RAW_ARGB8888) return STATUS_BAD_FORMAT;

    // The frame is used in place. A geometry the bitmap refuses leaves it without pixels, and
    // the encode below then fails like any other.
    if (bitmap.setConfig(kiv::skia::SkBitmap::kARGB_8888_Config, job->width, job->height, 0))
        bitmap.setPixels(job->inBuf);
    bitmap.setImmutable();
    bitmap.setIsOpaque(true);

    kiv::skia::SkImageEncoder* encoder = kiv::skia::SkImageEncoder::Create(kiv::skia::SkImageEncoder::kJPEG_Type);
    if (encoder == nullptr) return STATUS_NO_JOB_OR_ENCODER;

    kiv::skia::SkMemoryWStream stream(job->outBuf, streamLimit(job->outBufSize));
    const bool encoded = kiv::skia::SkImageEncoder::EncodeStream(&stream, bitmap, kiv::skia::SkImageEncoder::kJPEG_Type,
                                                                 job->quality);
    stream.flush();
    delete encoder;

    if (!encoded) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to compress image to jpeg with Skia!");
        return STATUS_ENCODE_FAILED;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Succesfully compressed image to jpeg with Skia!");
    job->jpegSize = static_cast<int>(stream.bytesWritten());
    return ERR_NONE;
}

KivJpegEncoder* create_KivJpegSkia(jpeg_encoder* job) {
    if (job != nullptr && job->format != RAW_ARGB8888) return nullptr;
    return new (std::nothrow) KivJpegSkia;
}

}  // namespace android
