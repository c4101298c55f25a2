// The built-in libjpeg encoder: raw YUV frames to baseline 4:2:0 JPEG through libjpeg's raw-data
// interface, one 16-line band at a time.
#include <android/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KivJpegLibjpeg.h"
#include "codec/backends/libjpeg_glue.h"
#include "codec/backends/shared_instance.h"
#include "kernels/yuv_rows.h"

namespace android {

KivJpegLibjpegEnc* KivJpegLibjpegEnc::sInstance = nullptr;

namespace {

using kiv::libjpeg::kTag;
using Shared = kiv::SharedInstance<KivJpegLibjpegEnc>;

constexpr int kBandLines = 16;        // one MCU row of 2x2-sampled luma
constexpr int kChromaBandLines = 8;   // the chroma rows of one band
using kiv::libjpeg::kStatusFailed;
using kiv::libjpeg::kStatusLibjpeg;

bool isEncoderInput(int format) {
    return format == RAW_YUYV || format == RAW_NV12 || format == RAW_NV21 || format == RAW_UYVY;
}

bool isPacked(int format) { return format == RAW_YUYV || format == RAW_UYVY; }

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

// Turns the caller's frame into the 16 luma and 8 chroma rows libjpeg takes per band. libjpeg
// reads whole 8x8 blocks: every row handed over is padded to a multiple of 16 luma (8 chroma)
// samples by repeating the last sample, and the rows below the image repeat its last line.
class BandFeeder {
public:
    BandFeeder(const jpeg_encoder& job, int imageHeight, std::uint8_t* scratch)
        : mFormat(job.format),
          mWidth(job.width),
          mHeight(imageHeight),
          mPaddedWidth((job.width + 15) & ~15),
          mInput(job.inBuf),
          mKernels(kiv::rowKernels()) {
        const std::size_t chromaStride = mPaddedWidth / 2;
        // Frames whose rows need no padding hand libjpeg their luma rows in place.
        mLumaInPlace = !isPacked(mFormat) && mPaddedWidth == mWidth;
        mLumaScratch = scratch;
        std::uint8_t* chroma = scratch + lumaScratchBytes(mPaddedWidth);
        for (int i = 0; i < kBandLines; ++i) {
            mCbRows[i] = chroma + i * chromaStride;
            mCrRows[i] = chroma + (kBandLines + i) * chromaStride;
        }
        if (!isPacked(mFormat))
            mChromaInput = mInput + static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
        mPlanes[0] = mLuma;
        mPlanes[1] = mCb;
        mPlanes[2] = mCr;
    }

    static std::size_t scratchBytes(int width) {
        const std::size_t padded = (static_cast<std::size_t>(width) + 15) & ~std::size_t{15};
        return lumaScratchBytes(padded) + 2 * kBandLines * (padded / 2);
    }

    // Prepares the band starting at image line `top`; false for a format this encoder lacks.
    bool fill(int top) {
        const int lines = mHeight - top < kBandLines ? mHeight - top : kBandLines;
        switch (mFormat) {
            case RAW_NV12: fillSemiPlanar(top, lines, mCbRows, mCrRows); return true;
            case RAW_NV21: fillSemiPlanar(top, lines, mCrRows, mCbRows); return true;
            case RAW_YUYV: fillPacked(top, lines, mKernels.splitLumaFirst); return true;
            case RAW_UYVY: fillPacked(top, lines, mKernels.splitLumaSecond); return true;
            default: return false;
        }
    }

    JSAMPIMAGE planes() { return mPlanes; }

private:
    using PackedSplit = void (*)(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*, int);

    static std::size_t lumaScratchBytes(std::size_t paddedWidth) { return kBandLines * paddedWidth; }

    std::uint8_t* lumaScratchRow(int i) { return mLumaScratch + static_cast<std::size_t>(i) * mPaddedWidth; }

    void fillSemiPlanar(int top, int lines, std::uint8_t* const* firstRows, std::uint8_t* const* secondRows) {
        for (int i = 0; i < lines; ++i) {
            const std::uint8_t* line = mInput + static_cast<std::size_t>(top + i) * mWidth;
            if (mLumaInPlace) {
                mLuma[i] = const_cast<std::uint8_t*>(line);
            } else {
                std::memcpy(lumaScratchRow(i), line, mWidth);
                kiv::repeatLastSample(lumaScratchRow(i), mWidth, mPaddedWidth);
                mLuma[i] = lumaScratchRow(i);
            }
        }
        for (int i = lines; i < kBandLines; ++i) mLuma[i] = mLuma[lines - 1];

        const int chromaLines = lines / 2;
        const int pairs = mWidth / 2;
        for (int c = 0; c < chromaLines; ++c) {
            const std::uint8_t* row = mChromaInput + static_cast<std::size_t>(top / 2 + c) * mWidth;
            mKernels.splitPairs(row, firstRows[c], secondRows[c], pairs);
            kiv::repeatLastSample(firstRows[c], pairs, mPaddedWidth / 2);
            kiv::repeatLastSample(secondRows[c], pairs, mPaddedWidth / 2);
        }
        pointChroma(chromaLines);
    }

    // Each chroma row libjpeg gets is the rounded mean of the chroma of a line pair.
    void fillPacked(int top, int lines, PackedSplit split) {
        const std::size_t stride = static_cast<std::size_t>(mWidth) * 2;
        const int pairs = mWidth / 2;
        const int chromaWidth = mPaddedWidth / 2;
        for (int i = 0; i < lines; ++i) {
            split(mInput + static_cast<std::size_t>(top + i) * stride, lumaScratchRow(i), mCbRows[i], mCrRows[i],
                  pairs);
            kiv::repeatLastSample(lumaScratchRow(i), mWidth, mPaddedWidth);
            kiv::repeatLastSample(mCbRows[i], pairs, chromaWidth);
            kiv::repeatLastSample(mCrRows[i], pairs, chromaWidth);
            mLuma[i] = lumaScratchRow(i);
        }
        for (int i = lines; i < kBandLines; ++i) mLuma[i] = mLuma[lines - 1];
        const int chromaLines = lines / 2;
        for (int c = 0; c < chromaLines; ++c) {
            mKernels.averageRows(mCbRows[2 * c], mCbRows[2 * c + 1], mCbRows[c], chromaWidth);
            mKernels.averageRows(mCrRows[2 * c], mCrRows[2 * c + 1], mCrRows[c], chromaWidth);
        }
        pointChroma(chromaLines);
    }

    void pointChroma(int chromaLines) {
        for (int c = 0; c < kChromaBandLines; ++c) {
            const int row = c < chromaLines ? c : chromaLines - 1;
            mCb[c] = mCbRows[row];
            mCr[c] = mCrRows[row];
        }
        for (int c = kChromaBandLines; c < kBandLines; ++c) {
            mCb[c] = mCb[kChromaBandLines - 1];
            mCr[c] = mCr[kChromaBandLines - 1];
        }
    }

    const int mFormat;
    const int mWidth;
    const int mHeight;
    const int mPaddedWidth;
    const std::uint8_t* const mInput;
    const std::uint8_t* mChromaInput = nullptr;
    const kiv::RowKernels& mKernels;
    bool mLumaInPlace = false;
    std::uint8_t* mLumaScratch = nullptr;
    std::uint8_t* mCbRows[kBandLines];
    std::uint8_t* mCrRows[kBandLines];
    JSAMPROW mLuma[kBandLines] = {};
    JSAMPROW mCb[kBandLines] = {};
    JSAMPROW mCr[kBandLines] = {};
    JSAMPARRAY mPlanes[3];
};

// A missing buffer or a negative size is a buffer that holds nothing.
std::size_t outputCapacity(const jpeg_encoder& job) {
    return job.outBuf && job.outBufSize > 0 ? static_cast<std::size_t>(job.outBufSize) : 0;
}

void logOutputFull(const jpeg_encoder& job) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "Output buffer of %d bytes is too small for the compressed image. Aborting.", job.outBufSize);
}

// Steps shared by encode() and prepareCompress(): bind, describe the image, set the parameters
// and install the destination.
bool setUpCompress(KivJpegLibjpegEnc& codec, jpeg_encoder& job) {
    jpeg_compress_struct& cinfo = codec.mCinfo;
    kiv::libjpeg::bindCompress(&cinfo, &codec.mJerr, encoderErrorExit, &codec);
    cinfo.image_width = static_cast<JDIMENSION>(job.width);
    cinfo.image_height = static_cast<JDIMENSION>(job.height & ~1);
    if (job.height & 1)
        __android_log_print(ANDROID_LOG_WARN, kTag, "Height was not a multiple of 2, last line will be discarded");
    cinfo.input_components = 3;

    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.raw_data_in = TRUE;
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    for (int ci = 1; ci < 3; ++ci) {
        cinfo.comp_info[ci].h_samp_factor = 1;
        cinfo.comp_info[ci].v_samp_factor = 1;
    }
    cinfo.restart_in_rows = 1;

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

    int lastReported = -1;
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
