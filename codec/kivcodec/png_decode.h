// PNG decoding for the codec interface through libpng: every colour type and depth brought to
// 8-bit RGBA rows, then into the layout asked for. Text and other ancillary chunks are stepped
// over unread unless metadata is asked for, and compressed text is inflated only on request.
#ifndef KIV_CODEC_KIVCODEC_PNG_DECODE_H
#define KIV_CODEC_KIVCODEC_PNG_DECODE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/kivcodec/image_decode.h"
#include "kivcodec.h"

namespace kiv {
namespace codec {

struct PngState;

class PngDecode final : public ImageDecode {
public:
    PngDecode(kivcodec_context& ctx, const kivcodec_decode_options& options);
    ~PngDecode() override;

    int open(const uint8_t* data, std::size_t size) override;
    void describe(kivcodec_header& header) const override;
    uint32_t outputFormat() const override { return mFormat; }
    Window window() const override { return mWindow; }
    int orientation() const override { return mOrientation; }
    void storedSize(int64_t& width, int64_t& height) const override;
    int decodeInto(const kivcodec_planes& out) override;

private:
    int readRows(const kivcodec_planes& out);
    int keepMetadata();

    kivcodec_context& mCtx;
    kivcodec_decode_options mOptions;
    PngState* mState;
    uint32_t mFormat = 0;
    Window mWindow;
    int mOrientation = 0;
};

}  // namespace codec
}  // namespace kiv

#endif
