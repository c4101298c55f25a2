// JPEG decoding for the codec interface: the header and metadata, the output's geometry for the
// options, and the decode itself into the caller's planes (libjpeg's colour conversion for the
// RGB orders and grey, the coded planes for the YUV layouts).
#ifndef KIV_CODEC_KIVCODEC_JPEG_DECODE_H
#define KIV_CODEC_KIVCODEC_JPEG_DECODE_H

#include <cstddef>
#include <cstdint>

#include "KivJpegCodec.h"
#include "codec/kivcodec/image_decode.h"
#include "codec/kivcodec/jpeg_metadata.h"
#include "codec/kivcodec/jpeg_session.h"
#include "codec/kivcodec/yuv_assembler.h"
#include "kivcodec.h"

namespace kiv {
namespace codec {

class JpegDecode final : public ImageDecode {
public:
    JpegDecode(kivcodec_context& ctx, const kivcodec_decode_options& options);

    int open(const uint8_t* data, std::size_t size) override;
    void describe(kivcodec_header& header) const override;
    uint32_t outputFormat() const override { return mFormat; }
    Window window() const override { return mWindow; }
    int orientation() const override { return mFacts.orientation; }
    void storedSize(int64_t& width, int64_t& height) const override {
        width = mSession.cinfo.image_width;
        height = mSession.cinfo.image_height;
    }
    int decodeInto(const kivcodec_planes& out) override;

private:
    int chooseGeometry();
    int decodeScanlines(const kivcodec_planes& out);
    int decodeYuv(const kivcodec_planes& out);
    int decodeRaw(YuvAssembler& assembler, android::jpeg_decoder* job, bool chroma422);
    bool spreadJob(const kivcodec_planes& out, int chromaH, int chromaV, android::jpeg_decoder& job) const;
    int decodeYuvScanlines(YuvAssembler& assembler);
    bool rawEligible(int& chromaH, int& chromaV);

    kivcodec_context& mCtx;
    kivcodec_decode_options mOptions;
    JpegSession mSession;
    JpegMetadataFacts mFacts;
    const uint8_t* mData = nullptr;
    std::size_t mSize = 0;
    uint32_t mFormat = 0;
    int mScaledWidth = 0, mScaledHeight = 0;
    Window mWindow;
};

}  // namespace codec
}  // namespace kiv

#endif
