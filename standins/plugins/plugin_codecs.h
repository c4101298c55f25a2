// Codec objects of the stand-in plug-ins: encoders and decoders on TurboJPEG, laid out as the
// library's codec classes, one object per job, not shared (decref always reports 0 holders).
#ifndef KIV_STANDIN_PLUGIN_CODECS_H
#define KIV_STANDIN_PLUGIN_CODECS_H

#include "KivJpegCodec.h"

namespace kiv {
namespace standin {

class TurboJpegEncoder : public android::KivJpegEncoder {
public:
    TurboJpegEncoder(TYPE type, const char* name) : mType(type), mName(name) {}
    TYPE codecType() const override { return mType; }
    const char* codecName() const override { return mName; }
    int decref() override { return 0; }
    int encode() override;

    // Whether a plug-in of this kind would take the job; the entry points call it before
    // creating an object.
    static bool accepts(const android::jpeg_encoder* job);

private:
    TYPE mType;
    const char* mName;
};

class TurboJpegDecoder : public android::KivJpegDecoder {
public:
    TurboJpegDecoder(TYPE type, const char* name) : mType(type), mName(name) {}
    TYPE codecType() const override { return mType; }
    const char* codecName() const override { return mName; }
    int decref() override { return 0; }
    int decode() override;

    static bool accepts(const android::jpeg_decoder* job);

private:
    TYPE mType;
    const char* mName;
};

}  // namespace standin
}  // namespace kiv

#endif
