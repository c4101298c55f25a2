// PNM and BMP decoding for the codec interface: the stored rows, brought to 8-bit grey or RGB
// samples (PNM samples of another maximum than 255 scaled as libjpeg's cjpeg scales them, BMP
// palette indices looked up), then into the layout asked for.
#ifndef KIV_CODEC_KIVCODEC_RASTER_DECODE_H
#define KIV_CODEC_KIVCODEC_RASTER_DECODE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/kivcodec/image_decode.h"
#include "codec/kivcodec/raster_header.h"
#include "kivcodec.h"

namespace kiv {
namespace codec {

class RasterDecode final : public ImageDecode {
public:
    RasterDecode(kivcodec_context& ctx, const kivcodec_decode_options& options) : mCtx(ctx), mOptions(options) {}

    int open(const uint8_t* data, std::size_t size) override;
    void describe(kivcodec_header& header) const override;
    uint32_t outputFormat() const override { return mFormat; }
    Window window() const override { return mWindow; }
    int orientation() const override { return 0; }
    void storedSize(int64_t& width, int64_t& height) const override;
    int checkData() const override;
    int decodeInto(const kivcodec_planes& out) override;
    // A PNM of 8-bit samples of maximum 255 decoded whole into its own layout.
    const uint8_t* storedOutput() const override;

private:
    const uint8_t* samplesOf(int line, uint8_t* scratch);
    int writeRows(const kivcodec_planes& out);

    kivcodec_context& mCtx;
    kivcodec_decode_options mOptions;
    const uint8_t* mData = nullptr;
    std::size_t mSize = 0;
    RasterLayout mLayout;
    uint32_t mFormat = 0;
    Window mWindow;
    std::vector<uint8_t> mRescale;  // PNM: 8-bit value of each stored sample value
    bool mOverMaximum = false;      // a PNM sample over the header's maximum
    int mBeyondPalette = -1;        // a BMP index past its palette, -1 when none
};

}  // namespace codec
}  // namespace kiv

#endif
