// The built-in libjpeg encoder: raw YUV frames to baseline 4:2:0 JPEG through libjpeg's raw-data
// interface, one 16-line band at a time.
#include <android/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KivJpegLibjpeg.h"
#include "codec/backends/libjpeg_band_feeder.h"
#include "codec/backends/libjpeg_compress_parameters.h"
#include "codec/backends/libjpeg_glue.h"
#include "codec/backends/libjpeg_parallel.h"
#include "codec/backends/libjpeg_runs.h"
#include "codec/backends/shared_instance.h"

namespace android {

KivJpegLibjpegEnc* KivJpegLibjpegEnc::sInstance = nullptr;

namespace {

using kiv::libjpeg::kTag;
using Shared = kiv::SharedInstance<KivJpegLibjpegEnc>;
const bool kSharedLockKeptOverFork = Shared::holdLockAcrossFork();
// How the start operations run a job beside a busy shared instance (libjpeg_runs.h).
const bool kRunHooksRegistered = kiv::libjpeg::registerEncoderRunHooks();

using kiv::libjpeg::BandFeeder;
constexpr int kBandLines = kiv::libjpeg::kEncodeBandLines;
using kiv::libjpeg::kStatusFailed;
using kiv::libjpeg::kStatusLibjpeg;

bool isEncoderInput(int format) {
    return format == RAW_YUYV || format == RAW_NV12 || format == RAW_NV21 || format == RAW_UYVY;
}

void encoderErrorExit(j_common_ptr cinfo) {
    kiv::libjpeg::logJpegError(cinfo);
    if (cinfo->client_data) static_cast<KivJpegLibjpegEnc*>(cinfo->client_data)->onError(cinfo->err->msg_code);
}

// One encode's state that must survive the jump back to the recovery point: it lives in the
// frame of encode(), outside the frame that setjmp() saved.
struct EncodeRun {
    std::uint8_t* scratch = nullptr;
    int libjpegCode = 0;  // nonzero once libjpeg sent the encode back to its recovery point
};

// A missing buffer or a negative size is a buffer that holds nothing.
std::size_t outputCapacity(const jpeg_encoder& job) {
    return job.outBuf && job.outBufSize > 0 ? static_cast<std::size_t>(job.outBufSize) : 0;
}

void logOutputFull(const jpeg_encoder& job) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "Output buffer of %d bytes is too small for the compressed image. Aborting.", job.outBufSize);
}

void warnOddHeight(const jpeg_encoder& job) {
    if (job.height & 1)
        __android_log_print(ANDROID_LOG_WARN, kTag, "Height was not a multiple of 2, last line will be discarded");
}

// Steps shared by encode() and prepareCompress(): bind, describe the image, set the parameters
// and install the destination.
bool setUpCompress(KivJpegLibjpegEnc& codec, jpeg_encoder& job) {
    jpeg_compress_struct& cinfo = codec.mCinfo;
    kiv::libjpeg::bindCompress(&cinfo, &codec.mJerr, encoderErrorExit, &codec);
    cinfo.image_width = static_cast<JDIMENSION>(job.width);
    cinfo.image_height = static_cast<JDIMENSION>(job.height & ~1);
    cinfo.input_components = 3;
    kiv::libjpeg::setCompressParameters(&cinfo, job.quality);
    return kiv::libjpeg::installMemoryDestination(&cinfo, job.outBuf, outputCapacity(job));
}

void reportProgress(const jpeg_encoder& job, const jpeg_compress_struct& cinfo, int& lastReported) {
    if (!job.listener) return;
    const unsigned progress = cinfo.next_scanline * 10u / cinfo.image_height;
    if (static_cast<int>(progress) > lastReported) {
        lastReported = static_cast<int>(progress);
        job.listener->onEncoderEvent(0, lastReported);
    }
}

// From binding to the finished stream: 0, or the status of the step that failed.
int compress(KivJpegLibjpegEnc& codec, jpeg_encoder& job, EncodeRun& run) {
    warnOddHeight(job);
    // A frame spread over the pool is coded by the workers' kept compressors: the codec's own
    // object is made only for the single-thread encode.
    int lastReported = -1;
    if (outputCapacity(job) > 0 && kiv::libjpeg::encodeInChunks(job, job.height & ~1, lastReported)) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "Successfully compressed JPEG data: %d bytes written.",
                            job.jpegSize);
        return ERR_NONE;
    }
    if (!setUpCompress(codec, job)) return kStatusFailed;
    jpeg_compress_struct& cinfo = codec.mCinfo;
    // libjpeg stores a byte before it looks at the room left: a buffer without room would be
    // written through and its count wrapped around.
    if (outputCapacity(job) == 0) {
        logOutputFull(job);
        return kStatusLibjpeg;
    }
    jpeg_start_compress(&cinfo, TRUE);  // checks the dimensions before any row is read

    run.scratch = static_cast<std::uint8_t*>(std::malloc(BandFeeder::scratchBytes(job.width)));
    if (!run.scratch) return kStatusFailed;
    BandFeeder feeder(job, static_cast<int>(cinfo.image_height), run.scratch);

    while (cinfo.next_scanline < cinfo.image_height) {
        if (!feeder.fill(static_cast<int>(cinfo.next_scanline))) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Unsupported format in libjpeg::encode");
            return kStatusFailed;
        }
        if (jpeg_write_raw_data(&cinfo, feeder.planes(), kBandLines) == 0) {
            // The output buffer is full: libjpeg suspended instead of taking the band.
            logOutputFull(job);
            return kStatusLibjpeg;
        }
        reportProgress(job, cinfo, lastReported);
    }

    jpeg_finish_compress(&cinfo);
    job.jpegSize = static_cast<int>(kiv::libjpeg::destinationWritten(&cinfo));
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Successfully compressed JPEG data: %d bytes written.", job.jpegSize);
    return ERR_NONE;
}

// Runs compress() under the operation's one recovery point, then tears down whatever it made,
// however it ended.
int compressGuarded(KivJpegLibjpegEnc& codec, jpeg_encoder& job, EncodeRun& run) {
    int status;
    if (const int code = setjmp(codec.mJmpBuf)) {
        run.libjpegCode = code;
        status = kStatusLibjpeg;
    } else {
        status = compress(codec, job, run);
    }
    jpeg_destroy_compress(&codec.mCinfo);
    std::free(run.scratch);
    run.scratch = nullptr;
    return status;
}

}  // namespace

KivJpegLibjpegEnc::KivJpegLibjpegEnc() : mRefCount(1) {
    pthread_mutex_init(&mLock, nullptr);
    std::memset(&mCinfo, 0, sizeof mCinfo);
    std::memset(&mJerr, 0, sizeof mJerr);
    std::memset(&mJmpBuf, 0, sizeof mJmpBuf);
}

KivJpegLibjpegEnc::~KivJpegLibjpegEnc() {
    Shared::forget(this);
    jpeg_destroy_compress(&mCinfo);  // a prepare leaves the object live
    pthread_mutex_destroy(&mLock);
}

KivJpegCodec::TYPE KivJpegLibjpegEnc::codecType() const { return TYPE_SW; }
const char* KivJpegLibjpegEnc::codecName() const { return "LibJpeg"; }
int KivJpegLibjpegEnc::decref() { return Shared::drop(this); }
KivJpegLibjpegEnc* KivJpegLibjpegEnc::getInstance() { return Shared::acquire(); }
int KivJpegLibjpegEnc::sharedHolders() { return Shared::holders(); }

void KivJpegLibjpegEnc::onError(int code) { longjmp(mJmpBuf, code); }

int KivJpegLibjpegEnc::prepareCompress() {
    // A libjpeg error must come back here: the recovery point of the last encode is gone.
    if (const int code = setjmp(mJmpBuf)) {
        kiv::libjpeg::logRecovered(code);
        return kStatusLibjpeg;
    }
    warnOddHeight(*mJob);
    return setUpCompress(*this, *mJob) ? 0 : kStatusFailed;
}

int KivJpegLibjpegEnc::encode() {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Starting encode using libjpeg");
    jpeg_encoder& job = *mJob;
    if (static_cast<unsigned>(job.quality) > 100) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Quality %d is invalid!", job.quality);
        return kStatusFailed;
    }
    if (job.width % 2 != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Width must be a multiple of 2");
        return kStatusFailed;
    }
    // As the Skia backend does: a job without input is refused before anything reads it.
    if (!job.inBuf) return kStatusFailed;
    pthread_mutex_lock(&mLock);
    EncodeRun run;
    const int status = compressGuarded(*this, job, run);
    pthread_mutex_unlock(&mLock);
    if (run.libjpegCode != 0) kiv::libjpeg::logRecovered(run.libjpegCode);
    return status;
}

}  // namespace android

android::KivJpegEncoder* create_KivJpegLibjpegEnc(android::jpeg_encoder* job) {
    if (job && !android::isEncoderInput(job->format)) {
        __android_log_print(ANDROID_LOG_ERROR, kiv::libjpeg::kTag, "Unsupported format in libjpeg encoder: %d",
                            job->format);
        return nullptr;
    }
    return android::KivJpegLibjpegEnc::getInstance();
}
