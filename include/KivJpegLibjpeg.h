// The built-in libjpeg backends: one shared, reference-counted encoder and one shared decoder per
// process, each working on raw Y/Cb/Cr rows through libjpeg's raw-data interface and running one
// job at a time under its own lock.
#ifndef KIV_KIVJPEGLIBJPEG_H
#define KIV_KIVJPEGLIBJPEG_H

#include <pthread.h>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include "KivJpegCodec.h"
#include "kiv_export.h"

namespace android {

// Encodes YUYV, UYVY, NV12 and NV21 frames into baseline 4:2:0 JPEG with one restart interval
// per MCU row. Status of encode(): 0, 1 (rejected job, allocation failure), 6 (libjpeg error or
// output buffer too small).
class KIV_EXPORT KivJpegLibjpegEnc : public KivJpegEncoder {
public:
    KivJpegLibjpegEnc();
    ~KivJpegLibjpegEnc() override;

    TYPE codecType() const override;
    const char* codecName() const override;
    int decref() override;
    int encode() override;

    // The shared instance (created on first use, otherwise counted up), without a format check.
    static KivJpegLibjpegEnc* getInstance();
    // Holders of the shared instance, 0 while there is none.
    static int sharedHolders();

    // Sets the compress object up for the bound job (no lock, no recovery point); 0 or 1.
    int prepareCompress();
    // Returns to the running encode's recovery point with `code`; never returns.
    void onError(int code);

    int mRefCount;
    jpeg_compress_struct mCinfo;
    jpeg_error_mgr mJerr;
    jmp_buf mJmpBuf;
    pthread_mutex_t mLock;

    static KivJpegLibjpegEnc* sInstance;
};

// Decodes 4:2:0 and 4:2:2 JPEG into NV12, NV21, YUYV or YVYU and reports the real dimensions back
// into the job. Status of decode(): 0, 1 (undecodable data or format, allocation failure),
// 5 (no or too small output buffer), 6 (unreadable header, libjpeg error).
class KIV_EXPORT KivJpegLibjpegDec : public KivJpegDecoder {
public:
    KivJpegLibjpegDec();
    ~KivJpegLibjpegDec() override;

    TYPE codecType() const override;
    const char* codecName() const override;
    int decref() override;
    int decode() override;

    static KivJpegLibjpegDec* getInstance();
    static int sharedHolders();

    // Sets the decompress object up for the bound job up to reading the header; leaves it created.
    int prepareDecompress();
    void onError(int code);

    int mRefCount;
    jpeg_decompress_struct mCinfo;
    jpeg_error_mgr mJerr;
    jmp_buf mJmpBuf;
    pthread_mutex_t mLock;

    static KivJpegLibjpegDec* sInstance;
};

}  // namespace android

KIV_EXTERN_C_BEGIN
// The shared libjpeg encoder for `job` (formats 0, 1, 2, 8; a null job skips the check), or null.
KIV_EXPORT android::KivJpegEncoder* create_KivJpegLibjpegEnc(android::jpeg_encoder* job);
// The shared libjpeg decoder for `job` (formats 0, 1, 2, 5; a null job skips the check), or null.
KIV_EXPORT android::KivJpegDecoder* create_KivJpegLibjpegDec(android::jpeg_decoder* job);
KIV_EXTERN_C_END

#endif
