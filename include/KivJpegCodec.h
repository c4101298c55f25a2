// JPEG codec interface: codec classes, job records, listener, factories, size estimates and the
// header probe. A caller fills a job record, creates a codec for it with a factory, runs it with a
// start operation and gives it back with release().
#ifndef KIV_KIVJPEGCODEC_H
#define KIV_KIVJPEGCODEC_H

#include <sys/time.h>

#include "kiv_export.h"

namespace android {

class KivJpegListener;

// Layout of uncompressed pixels in a job. The enumeration has a fixed underlying type because
// callers may pass any int (values above 9 are unknown to every operation).
enum RAW_FORMAT : int {
    RAW_YUYV = 0,      // packed 4:2:2: Y0 Cb Y1 Cr
    RAW_NV12 = 1,      // Y plane, then interleaved Cb Cr
    RAW_NV21 = 2,      // Y plane, then interleaved Cr Cb
    RAW_YUV420P = 4,   // Y plane, Cb plane, Cr plane
    RAW_YVYU = 5,      // packed 4:2:2: Y0 Cr Y1 Cb
    RAW_BGRA = 7,      // bytes B G R A
    RAW_UYVY = 8,      // packed 4:2:2: Cb Y0 Cr Y1
    RAW_ARGB8888 = 9,  // the 2D layer's 8888 bitmap layout (bytes R G B A)
};

// Status of encode() / decode(): 0 is success, anything else a failure.
enum : int { ERR_NONE = 0 };

// One compression job. Every field is 32 bits wide on the 32-bit ABI (48 bytes in all).
struct jpeg_encoder {
    unsigned char* inBuf;
    int inBufSize;
    int reserved0;
    int reserved1;
    int width;
    int height;
    RAW_FORMAT format;
    unsigned char* outBuf;
    int outBufSize;
    int quality;
    KivJpegListener* listener;
    int jpegSize;  // out: bytes of JPEG written to outBuf
};

// One decompression job. Every field is 32 bits wide on the 32-bit ABI (36 bytes in all).
struct jpeg_decoder {
    unsigned char* inBuf;
    int inBufSize;
    unsigned char* outBuf;
    int outBufSize;
    RAW_FORMAT format;
    KivJpegListener* listener;
    int reserved;
    int width;   // in: expected width; out: the image's real width
    int height;  // in: expected height; out: the image's real height
};

// Implemented by the caller. kind 0 is progress (value in tenths of the image), kind 1 is
// completion of an asynchronous job (value is the status). Slots 3 and 4 of the table.
class KIV_EXPORT KivJpegListener {
public:
    virtual ~KivJpegListener();
    virtual void onEncoderEvent(int kind, int value);
    virtual void onDecoderEvent(int kind, int value);
};

class KIV_EXPORT KivJpegCodec {
public:
    enum TYPE : int {
        TYPE_AUTO = 0,
        TYPE_HW = 1,
        TYPE_SW = 2,
        TYPE_ARCSOFT = 3,
        TYPE_QURAM = 4,
    };

    virtual TYPE codecType() const = 0;
    virtual const char* codecName() const = 0;
    virtual ~KivJpegCodec();
    // Drops one holder; returns the holders left. 0 means the object may be deleted.
    virtual int decref() = 0;
};

class KIV_EXPORT KivJpegEncoder : public KivJpegCodec {
public:
    KivJpegEncoder();
    ~KivJpegEncoder() override;

    virtual int encode() = 0;

    // Bind `job` and run it: on this thread (the status of encode()), or on a detached worker
    // (0 at once; the status comes to the listener's completion call). Jobs on one object run one
    // at a time, under that object's own lock. A job that finds a built-in libjpeg instance busy
    // runs on an instance of its own instead of waiting; one whose codec is held by this thread,
    // or by a job that waits for this one, is refused with 1 (a listener restarting its own
    // codec, say). An asynchronous job holds a libjpeg instance until it ends.
    int startEncodeSync(jpeg_encoder& job);
    int startEncodeAsync(jpeg_encoder& job);
    static void* encoderEntry(void* codec);
    static int release(KivJpegEncoder* codec);

    static KivJpegEncoder* create(jpeg_encoder* job, TYPE type);
    static KivJpegEncoder* loadAndCreate(jpeg_encoder* job, const char* library, const char* entry);

    static int estimateEncodeBufSize(int width, int height, int quality);
    static int estimateEncodeBufSize(int width, int height, RAW_FORMAT format);

    void* mLibHandle;    // plug-in library the object came from; null for built-in backends
    jpeg_encoder* mJob;  // job bound by the last start operation; not owned
};

class KIV_EXPORT KivJpegDecoder : public KivJpegCodec {
public:
    KivJpegDecoder();
    ~KivJpegDecoder() override;

    virtual int decode() = 0;

    // As the encoder's start operations, with decode().
    int startDecodeSync(jpeg_decoder& job);
    int startDecodeAsync(jpeg_decoder& job);
    static void* decoderEntry(void* codec);
    static int release(KivJpegDecoder* codec);

    static KivJpegDecoder* create(jpeg_decoder* job, TYPE type);
    static KivJpegDecoder* loadAndCreate(jpeg_decoder* job, const char* library, const char* entry);

    static int estimateDecodeBufSize(const unsigned char* data, RAW_FORMAT format, int* width, int* height);
    static int get_WH(const unsigned char* data, int& width, int& height);
    // The same probe within the `size` bytes at `data`, for callers that know the length: 0, and
    // nothing stored, when they end before a frame header; never reads beyond data + size.
    static int get_WH(const unsigned char* data, int size, int& width, int& height);

    void* mLibHandle;
    jpeg_decoder* mJob;
};

// Whole milliseconds from `from` to `to`.
KIV_EXPORT unsigned long measure_time(timeval* from, timeval* to);

}  // namespace android

#endif
