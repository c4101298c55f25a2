// Builds a YUV layout from decoded rows: luma rows at the image's resolution and chroma rows at
// the resolution the source has them (the JPEG's coded planes, or full resolution), cut to a
// window and brought to the layout's chroma sampling (copied where they agree, averaged or
// repeated where they differ).
#ifndef KIV_CODEC_KIVCODEC_YUV_ASSEMBLER_H
#define KIV_CODEC_KIVCODEC_YUV_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivcodec.h"

namespace kiv {
namespace codec {

struct Window {
    int x = 0, y = 0, width = 0, height = 0;
};

class YuvAssembler {
public:
    // `imageWidth` x `imageHeight`: the decoded image; `window` inside it (even x, and even y for
    // 4:2:0 layouts); chroma rows arrive `chromaH` x `chromaV` times coarser than luma (1 or 2).
    // Its rows are made with the first row handed over (a std::bad_alloc when memory is short).
    YuvAssembler(const kivcodec_planes& out, int imageWidth, int imageHeight, const Window& window, int chromaH,
                 int chromaV);

    // Source chroma columns in one row (what chromaRow reads).
    int sourceChromaWidth() const { return mSourceChromaWidth; }
    // Luma lines the source must deliver, from the window's top, for the window to be complete.
    int lastLumaLine() const;
    int lastChromaRow() const;

    void lumaRow(int line, const uint8_t* row);
    // Source chroma row `row` (in chroma rows), Cb and Cr.
    void chromaRow(int row, const uint8_t* cb, const uint8_t* cr);
    // After the last row: the rows that wait for a partner, and the packed layouts' interleave.
    void finish();

private:
    void ensureRows();
    void emitChroma(int targetRow, const uint8_t* u, const uint8_t* v);
    void horizontal(const uint8_t* src, uint8_t* dst) const;
    void horizontalPair(const uint8_t* a, const uint8_t* b, uint8_t* dst) const;

    kivcodec_planes mOut;
    int mWidth, mHeight;
    Window mWindow;
    int mChromaH, mChromaV;
    bool mPacked;
    int mTargetV;  // 2 for 4:2:0 layouts, 1 for the packed 4:2:2 ones
    int mTargetX0, mTargetY0, mTargetWidth, mTargetRows;
    int mSourceChromaWidth;
    int mSourceChromaRows;
    std::vector<uint8_t> mU, mV;            // one target row each
    std::vector<uint8_t> mPrevCb, mPrevCr;  // a source row waiting for its partner
    int mPrevRow = -1;
    // Packed layouts: the window's planes, interleaved at the end.
    std::vector<uint8_t> mPackedY, mPackedU, mPackedV;
    std::size_t mPackedYStride = 0;
    bool mRowsMade = false;
};

}  // namespace codec
}  // namespace kiv

#endif
