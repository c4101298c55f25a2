// Built-in encoder for 32-bit pixels (RAW_ARGB8888: bytes R, G, B, A, rows packed) through the
// library's 2D layer. Stateless: every factory call makes a new object, which release() deletes.
#ifndef KIV_KIVJPEGSKIA_H
#define KIV_KIVJPEGSKIA_H

#include "KivJpegCodec.h"
#include "kiv_export.h"

namespace android {

class KIV_EXPORT KivJpegSkia : public KivJpegEncoder {
public:
    KivJpegSkia();
    ~KivJpegSkia() override;

    TYPE codecType() const override;         // TYPE_SW
    const char* codecName() const override;  // "Skia"
    int decref() override;                   // 0: not shared
    // 0 on success (jpegSize set), 1 without job/buffers or JPEG encoder, 2 for a format other
    // than RAW_ARGB8888, 6 when the encode fails (for instance output larger than outBufSize).
    int encode() override;
};

// A new KivJpegSkia, or null when `job` is given and its format is not RAW_ARGB8888.
KIV_EXPORT KivJpegEncoder* create_KivJpegSkia(jpeg_encoder* job);

}  // namespace android

#endif
