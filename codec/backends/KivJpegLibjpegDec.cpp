// The built-in libjpeg decoder: 4:2:0 and 4:2:2 JPEG to NV12, NV21, YUYV or YVYU through
// libjpeg's raw-data interface, one band of 16 (4:2:0) or 8 (4:2:2) lines at a time.
#include <android/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KivJpegLibjpeg.h"
#include "codec/backends/kept_areas.h"
#include "codec/backends/libjpeg_band_collector.h"
#include "codec/backends/libjpeg_glue.h"
#include "codec/backends/libjpeg_kept_tables.h"
#include "codec/backends/libjpeg_parallel.h"
#include "codec/backends/libjpeg_runs.h"
#include "codec/backends/shared_instance.h"
#include "diag/jpeg_limits.h"
#include "diag/raw_image_size.h"

namespace android {

KivJpegLibjpegDec* KivJpegLibjpegDec::sInstance = nullptr;

namespace {

using kiv::libjpeg::kTag;
using Shared = kiv::SharedInstance<KivJpegLibjpegDec>;
const bool kSharedLockKeptOverFork = Shared::holdLockAcrossFork();
// How the start operations run a job beside a busy shared instance (libjpeg_runs.h).
const bool kRunHooksRegistered = kiv::libjpeg::registerDecoderRunHooks();

using kiv::libjpeg::BandCollector;
constexpr int kBandLines = kiv::libjpeg::kDecodeBandLines;
using kiv::libjpeg::kStatusFailed;
using kiv::libjpeg::kStatusLibjpeg;
using kiv::libjpeg::kStatusOutputBuffer;

bool isDecoderOutput(int format) {
    return format == RAW_YUYV || format == RAW_NV12 || format == RAW_NV21 || format == RAW_YVYU;
}

using kiv::libjpeg::isPackedDecoderOutput;

void decoderErrorExit(j_common_ptr cinfo) {
    // An image stopped by a decode limit is named by that limit, not by libjpeg's message.
    const kiv::DecodeLimit limit = kiv::limitBehindJpegError(cinfo);
    if (limit != kiv::DecodeLimit::None) {
        kiv::libjpeg::logRefusal(kiv::DecodeRefusal{limit, 0, 0});
        kiv::noteDecodeRefusal(limit);
    } else {
        kiv::libjpeg::logJpegError(cinfo);
    }
    if (cinfo->client_data) static_cast<KivJpegLibjpegDec*>(cinfo->client_data)->onError(cinfo->err->msg_code);
}

// How far a decode came, which decides its closing lines.
enum class Reached {
    SetUp,         // binding, source, header and buffer checks
    Bands,         // scratch and band loop: success or an undecodable image
    LibjpegError,  // back at the recovery point
};

// A decompress object (on an arena that outlives each image) and the band loop's scratch, kept
// from one decode to the next so that the second decode of a size allocates nothing. While it is
// kept its errors have nowhere to go but its own manager; a decode binds the codec's.
struct KeptDecoder {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr idleErr{};
    bool created = false;
    bool spent = false;  // holds memory of an earlier image's tables: not kept again
    std::uint8_t* scratch = nullptr;
    std::size_t scratchBytes = 0;
    KeptDecoder* next = nullptr;  // in the kept list
};

void destroyKeptDecoder(KeptDecoder* d) {
    // Also after a creation that failed half-way: the memory manager may already be there.
    jpeg_destroy_decompress(&d->cinfo);
    std::free(d->scratch);
    delete d;
}

KIV_KEPT_AREAS(keptDecoders, KeptDecoder, destroyKeptDecoder, 4);

// One decode's state that must survive the jump back to the recovery point: it lives in the
// frame of decode(), outside the frame that setjmp() saved.
struct DecodeRun {
    Reached reached = Reached::SetUp;
    KeptDecoder* decoder = nullptr;
    int libjpegCode = 0;
    long warnings = 0;
};

// Room the output buffer must have: the raw size of the layout, and at least what the band loop
// writes (whole pixel pairs on an odd width, a chroma row for an odd last line). Other layouts
// are refused before any row is written.
std::int64_t requiredOutputBytes(int width, int height, int format) {
    if (!isDecoderOutput(format)) return 0;
    const std::int64_t raw = kiv::rawImageBytes(width, height, format);
    const std::int64_t written = kiv::decodedImageBytes(width, height, format);
    return raw > written ? raw : written;
}

// Steps shared by decode() and prepareDecompress() once `cinfo` is bound: install the source, read
// the header, reconcile the dimensions and check the output buffer. 0, or the status of an early
// failure.
int setUpDecompress(jpeg_decompress_struct& cinfo, jpeg_decoder& job) {
    const std::size_t inputSize = job.inBufSize > 0 ? static_cast<std::size_t>(job.inBufSize) : 0;
    // A size without data would have libjpeg read through a null pointer.
    if (!job.inBuf && inputSize > 0) return kStatusFailed;
    if (!kiv::libjpeg::installMemorySource(&cinfo, job.inBuf, inputSize)) return kStatusFailed;
    kiv::limitJpegDecode(&cinfo);

    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Can't read JPEG header in memory buffer. Aborting.");
        return kStatusLibjpeg;
    }
    const int imageWidth = static_cast<int>(cinfo.image_width);
    const int imageHeight = static_cast<int>(cinfo.image_height);
    // Before anything is made for the image, whichever way it is then decoded.
    if (kiv::exceedsPixelLimit(imageWidth, imageHeight)) {
        const kiv::DecodeRefusal refusal{kiv::DecodeLimit::Pixels, imageWidth, imageHeight};
        kiv::libjpeg::logRefusal(refusal);
        kiv::noteDecodeRefusal(refusal.limit, refusal.width, refusal.height);
        return kStatusFailed;
    }
    const std::int64_t capacity = job.outBufSize;
    if (imageWidth != job.width || imageHeight != job.height) {
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "Image dimensions read from jpeg header don't match the provided dimensions: %dx%d "
                            "instead of %dx%d",
                            imageWidth, imageHeight, job.width, job.height);
        if (requiredOutputBytes(imageWidth, imageHeight, job.format) > capacity) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "The provided output buffer is too small to contain the decoded image. Abort.");
            return kStatusLibjpeg;
        }
        job.width = imageWidth;
        job.height = imageHeight;
    }
    if (requiredOutputBytes(job.width, job.height, job.format) > capacity) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Output buffer is too small for this image. Aborting.");
        return kStatusOutputBuffer;
    }
    if (cinfo.out_color_space != JCS_YCbCr) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "The color space selected by libjpeg was %d but we want YCbCr.",
                            cinfo.out_color_space);
        cinfo.out_color_space = JCS_YCbCr;
    }
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.raw_data_out = TRUE;
    return ERR_NONE;
}

// The sampling the band loop can take: Y 2x1 or 2x2, Cb and Cr 1x1. Logs and returns false
// otherwise; sets `chroma422` for 2x1 luma.
bool checkSampling(const jpeg_decompress_struct& cinfo, bool& chroma422) {
    const jpeg_component_info* comp = cinfo.comp_info;
    const bool horizontal = cinfo.num_components >= 3 && comp[0].h_samp_factor == 2 && comp[1].h_samp_factor == 1 &&
                            comp[2].h_samp_factor == 1;
    if (!horizontal) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "Horizontal sampling factors are not correct. This is not YUV 4:2:0 or 4:2:2 data!");
        return false;
    }
    if (comp[0].v_samp_factor > 2 || comp[1].v_samp_factor != 1 || comp[2].v_samp_factor != 1) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "Vertical sampling factors are not correct. This is not YUV 4:2:0 or 4:2:2 data!");
        return false;
    }
    chroma422 = comp[0].v_samp_factor == 1;
    return true;
}

void noteSampling(bool chroma422, int format) {
    const bool wants420 = format == RAW_NV12 || format == RAW_NV21;
    const bool wants422 = format == RAW_YUYV || format == RAW_YVYU;
    if (chroma422 && wants420)
        __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG data sampling is 4:2:2 but client requested 4:2:0 output");
    else if (!chroma422 && wants422)
        __android_log_print(ANDROID_LOG_WARN, kTag, "JPEG data sampling is 4:2:0 but client requested 4:2:2 output");
}

void reportProgress(const jpeg_decoder& job, const jpeg_decompress_struct& cinfo, int& lastReported) {
    if (!job.listener) return;
    const unsigned progress = cinfo.output_scanline * 10u / cinfo.output_height;
    if (static_cast<int>(progress) > lastReported) {
        lastReported = static_cast<int>(progress);
        job.listener->onDecoderEvent(0, lastReported);
    }
}

// From the started decompression to the last band. 0 or 1.
int readBands(jpeg_decompress_struct& cinfo, jpeg_decoder& job, std::uint8_t* scratch) {
    jpeg_start_decompress(&cinfo);
    // Every component that libjpeg has gets a plane of rows, and there are three of them.
    if (cinfo.output_components != 3 || cinfo.num_components > 3) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Wrong number of output components detected: %d, must be 3",
                            cinfo.output_components != 3 ? cinfo.output_components : cinfo.num_components);
        return kStatusFailed;
    }
    bool chroma422 = false;
    if (!checkSampling(cinfo, chroma422)) return kStatusFailed;
    noteSampling(chroma422, job.format);
    if (static_cast<int>(cinfo.output_height) != job.height) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Image height doesn't match requested height");
        return kStatusFailed;
    }
    // Refused before the first band, so that no row of an unknown layout is written.
    if (!isDecoderOutput(job.format)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Unsupported format in libjpeg decoder: %d", job.format);
        return kStatusFailed;
    }

    BandCollector collector(job, chroma422, scratch);
    int linesDone = 0;
    int lastReported = 0;
    if (kiv::libjpeg::decodeInPieces(&cinfo, job, chroma422, lastReported)) return ERR_NONE;
    if (kiv::libjpeg::decodeInBands(&cinfo, job, chroma422, lastReported)) return ERR_NONE;
    while (cinfo.output_scanline < cinfo.output_height) {
        int lines = static_cast<int>(jpeg_read_raw_data(&cinfo, collector.planesFor(linesDone), kBandLines));
        if (lines == 0) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "Can't read anymore data from JPEG source!");
            jpeg_finish_decompress(&cinfo);
            break;
        }
        if (job.height - linesDone < lines) {
            lines = job.height - linesDone;
            __android_log_print(ANDROID_LOG_DEBUG, kTag, "Max line reached, read %d lines instead of %d", lines,
                                kBandLines);
        }
        collector.emit(linesDone, lines);
        linesDone += lines;
        reportProgress(job, cinfo, lastReported);
    }
    jpeg_finish_decompress(&cinfo);
    return ERR_NONE;
}

// From binding to the last band: 0, or the status of the step that failed. Records in `run` how
// far it came and the scratch it made, so that the one teardown can close it.
int decompress(KivJpegLibjpegDec& codec, jpeg_decoder& job, DecodeRun& run) {
    run.decoder = keptDecoders().take();
    if (!run.decoder) return kStatusFailed;
    KeptDecoder& d = *run.decoder;
    kiv::libjpeg::bindKeptDecompress(&d.cinfo, &codec.mJerr, decoderErrorExit, &codec, d.created);
    if (const int status = setUpDecompress(d.cinfo, job)) return status;
    const std::size_t inputSize = job.inBufSize > 0 ? static_cast<std::size_t>(job.inBufSize) : 0;
    if (kiv::libjpeg::forgetTablesOfEarlierImages(&d.cinfo, job.inBuf, inputSize)) d.spent = true;

    run.reached = Reached::Bands;
    if (isPackedDecoderOutput(job.format))
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "Allocating Y buffer since output format is YUYV");
    if (!kiv::libjpeg::fitKeptBuffer(d.scratch, d.scratchBytes, BandCollector::scratchBytes(job.format, job.width))) return kStatusFailed;
    return readBands(d.cinfo, job, d.scratch);
}

// Keeps the decoder for the next decode, its image forgotten; one that libjpeg left at its
// recovery point, stopped anywhere inside, is freed instead.
void keepDecoder(DecodeRun& run) {
    KeptDecoder* d = run.decoder;
    run.decoder = nullptr;
    if (!d) return;
    if (run.reached == Reached::LibjpegError || !d->created || d->spent) {
        destroyKeptDecoder(d);
        return;
    }
    jpeg_abort_decompress(&d->cinfo);
    // The next decode may end before its source is installed: no resyncs of this one for it.
    if (d->cinfo.src && d->cinfo.src->resync_to_restart == kiv::libjpeg::resyncToRestart)
        reinterpret_cast<kiv::libjpeg::memory_source_mgr*>(d->cinfo.src)->resyncs = 0;
    d->cinfo.err = jpeg_std_error(&d->idleErr);
    d->cinfo.client_data = nullptr;
    keptDecoders().give(d);
}

// Runs decompress() under the operation's one recovery point, then tears down whatever it made,
// however it ended.
int decompressGuarded(KivJpegLibjpegDec& codec, jpeg_decoder& job, DecodeRun& run) {
    int status;
    if (const int code = setjmp(codec.mJmpBuf)) {
        run.reached = Reached::LibjpegError;
        run.libjpegCode = code;
        status = kStatusLibjpeg;
    } else {
        status = decompress(codec, job, run);
    }
    if (run.decoder && run.decoder->created) kiv::libjpeg::logResyncSummary(&run.decoder->cinfo);
    run.warnings = codec.mJerr.num_warnings;
    keepDecoder(run);
    return status;
}

void logDecodeEnd(const DecodeRun& run, int status) {
    switch (run.reached) {
        case Reached::SetUp:
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Unable to create the decompression object. Aborting.");
            return;
        case Reached::LibjpegError: kiv::libjpeg::logRecovered(run.libjpegCode); return;
        case Reached::Bands:
            if (run.warnings != 0)
                __android_log_print(ANDROID_LOG_WARN, kTag, "Jpeg decoding encountered %ld warnings (corrupt data?)",
                                    run.warnings);
            if (status == ERR_NONE)
                __android_log_print(ANDROID_LOG_DEBUG, kTag, "Successfully decompressed JPEG image!");
            else
                __android_log_print(ANDROID_LOG_ERROR, kTag, "Could not decode JPEG data!");
            return;
    }
}

}  // namespace

KivJpegLibjpegDec::KivJpegLibjpegDec() : mRefCount(1) {
    pthread_mutex_init(&mLock, nullptr);
    std::memset(&mCinfo, 0, sizeof mCinfo);
    std::memset(&mJerr, 0, sizeof mJerr);
    std::memset(&mJmpBuf, 0, sizeof mJmpBuf);
}

KivJpegLibjpegDec::~KivJpegLibjpegDec() {
    Shared::forget(this);
    jpeg_destroy_decompress(&mCinfo);  // a prepare leaves the object live
    pthread_mutex_destroy(&mLock);
}

KivJpegCodec::TYPE KivJpegLibjpegDec::codecType() const { return TYPE_SW; }
const char* KivJpegLibjpegDec::codecName() const { return "LibJpeg"; }
int KivJpegLibjpegDec::decref() { return Shared::drop(this); }
KivJpegLibjpegDec* KivJpegLibjpegDec::getInstance() { return Shared::acquire(); }
int KivJpegLibjpegDec::sharedHolders() { return Shared::holders(); }

void KivJpegLibjpegDec::onError(int code) { longjmp(mJmpBuf, code); }

int KivJpegLibjpegDec::prepareDecompress() {
    // A libjpeg error (an unreadable header above all) must come back here: the recovery point
    // of the last decode is gone.
    if (const int code = setjmp(mJmpBuf)) {
        kiv::libjpeg::logRecovered(code);
        return kStatusLibjpeg;
    }
    kiv::libjpeg::bindDecompress(&mCinfo, &mJerr, decoderErrorExit, this);
    return setUpDecompress(mCinfo, *mJob);
}

int KivJpegLibjpegDec::decode() {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Starting decode using libjpeg");
    jpeg_decoder& job = *mJob;
    if (!job.outBuf) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "No output buffer was provided!");
        return kStatusOutputBuffer;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Acquiring lock on KivJpegLibjpeg");
    pthread_mutex_lock(&mLock);
    DecodeRun run;
    const int status = decompressGuarded(*this, job, run);
    pthread_mutex_unlock(&mLock);
    logDecodeEnd(run, status);
    return status;
}

}  // namespace android

android::KivJpegDecoder* create_KivJpegLibjpegDec(android::jpeg_decoder* job) {
    if (job && !android::isDecoderOutput(job->format)) {
        __android_log_print(ANDROID_LOG_ERROR, kiv::libjpeg::kTag, "Unsupported format in libjpeg decoder: %d",
                            job->format);
        return nullptr;
    }
    return android::KivJpegLibjpegDec::getInstance();
}
