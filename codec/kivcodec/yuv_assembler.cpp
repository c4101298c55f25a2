/*
 * Cuts decoded luma and chroma rows to a window and writes them in the layout's own arrangement.
 * Planar and semi-planar layouts go straight to the output as rows arrive, while packed 4:2:2 is
 * gathered in three private planes and interleaved by finish. Chroma is resampled across by
 * horizontal or horizontalPair, down by chromaRow, and placed by emitChroma. Row numbers are those
 * of the whole image, not of the window. Where chroma rows are averaged in pairs they must arrive
 * in ascending order, and finish has to follow the last row.
 */
#include "codec/kivcodec/yuv_assembler.h"

#include <algorithm>
#include <cstring>

#include "PXImage.h"
#include "codec/kivcodec/layout.h"
#include "kernels/pixel_formats.h"

namespace kiv {
namespace codec {

// Target values count chroma samples of the output and round up, so an odd edge keeps its sample:
// a window at x 4, 5 wide, gives mTargetX0 2 and mTargetWidth 3.
YuvAssembler::YuvAssembler(const kivcodec_planes& out, int imageWidth, int imageHeight, const Window& window,
                           int chromaH, int chromaV)
    : mOut(out),
      mWidth(imageWidth),
      mHeight(imageHeight),
      mWindow(window),
      mChromaH(chromaH),
      mChromaV(chromaV),
      mPacked(familyOf(out.format) == Family::Yuv422Packed),
      mTargetV(mPacked ? 1 : 2) {
    mTargetX0 = window.x / 2;
    mTargetY0 = window.y / mTargetV;
    mTargetWidth = (window.width + 1) / 2;
    mTargetRows = (window.height + mTargetV - 1) / mTargetV;
    mSourceChromaWidth = (imageWidth + chromaH - 1) / chromaH;
    mSourceChromaRows = (imageHeight + chromaV - 1) / chromaV;
}

// Made with the first row, so that a decode the pool writes straight into the output (which
// never hands rows here) allocates none of them.
void YuvAssembler::ensureRows() {
    if (mRowsMade) return;
    const Window& window = mWindow;
    const int chromaV = mChromaV;
    mU.resize(static_cast<std::size_t>(mTargetWidth));
    mV.resize(static_cast<std::size_t>(mTargetWidth));
    // True only for full-height chroma going to a 4:2:0 layout, the one case where a row has to
    // wait for the next.
    if (chromaV < mTargetV) {
        mPrevCb.resize(static_cast<std::size_t>(mSourceChromaWidth));
        mPrevCr.resize(static_cast<std::size_t>(mSourceChromaWidth));
    }
    if (mPacked) {
        // One column past an odd window, so that every line has whole pixel pairs.
        mPackedYStride = static_cast<std::size_t>(mTargetWidth) * 2;
        mPackedY.resize(mPackedYStride * static_cast<std::size_t>(window.height));
        mPackedU.resize(static_cast<std::size_t>(mTargetWidth) * static_cast<std::size_t>(mTargetRows));
        mPackedV.resize(mPackedU.size());
    }
    // Set last, so that a call after a failed allocation sizes the rows again.
    mRowsMade = true;
}

int YuvAssembler::lastLumaLine() const { return mWindow.y + mWindow.height - 1; }

// Inverts chromaRow's mapping. With full-height chroma and a 4:2:0 target, last target row 4 needs
// source rows 8 and 9; in an image 9 lines high the clamp brings that to 8.
int YuvAssembler::lastChromaRow() const {
    const int lastTarget = mTargetY0 + mTargetRows - 1;
    int last;
    if (mChromaV == mTargetV)
        last = lastTarget;
    else if (mChromaV < mTargetV)
        last = 2 * lastTarget + 1;
    else
        last = lastTarget / 2;
    return std::min(last, mSourceChromaRows - 1);
}

void YuvAssembler::lumaRow(int line, const uint8_t* row) {
    ensureRows();
    if (line < mWindow.y || line >= mWindow.y + mWindow.height) return;
    const std::size_t r = static_cast<std::size_t>(line - mWindow.y);
    const uint8_t* from = row + mWindow.x;
    const std::size_t w = static_cast<std::size_t>(mWindow.width);
    if (!mPacked) {
        std::memcpy(mOut.data[0] + r * static_cast<std::size_t>(mOut.stride[0]), from, w);
        return;
    }
    uint8_t* to = mPackedY.data() + r * mPackedYStride;
    std::memcpy(to, from, w);
    // An odd window needs one more luma sample to complete its last pair: the image's next column
    // if there is one, otherwise the last sample repeated.
    if (w < mPackedYStride) to[w] = mWindow.x + mWindow.width < mWidth ? from[w] : from[w - 1];
}

// Target column j takes source column j (chroma already halved) or the mean of columns 2j and
// 2j + 1 (full-resolution chroma; the last column of an odd width stands alone).
void YuvAssembler::horizontal(const uint8_t* src, uint8_t* dst) const {
    if (mChromaH == 2) {
        std::memcpy(dst, src + mTargetX0, static_cast<std::size_t>(mTargetWidth));
        return;
    }
    for (int j = 0; j < mTargetWidth; ++j) {
        const int c = 2 * (mTargetX0 + j);
        // The sum is formed in int, so 255 + 255 does not wrap, and the mean rounds down.
        dst[j] = c + 1 < mWidth ? static_cast<uint8_t>((src[c] + src[c + 1]) >> 1) : src[c];
    }
}

// Sums all four samples before dividing, so rounding happens once: 1, 0 above 1, 2 gives 4 >> 2 =
// 1, where halving twice would give 0.
void YuvAssembler::horizontalPair(const uint8_t* a, const uint8_t* b, uint8_t* dst) const {
    if (mChromaH == 2) {
        for (int j = 0; j < mTargetWidth; ++j) {
            const int c = mTargetX0 + j;
            dst[j] = static_cast<uint8_t>((a[c] + b[c]) >> 1);
        }
        return;
    }
    for (int j = 0; j < mTargetWidth; ++j) {
        const int c = 2 * (mTargetX0 + j);
        dst[j] = c + 1 < mWidth ? static_cast<uint8_t>((a[c] + a[c + 1] + b[c] + b[c + 1]) >> 2)
                                : static_cast<uint8_t>((a[c] + b[c]) >> 1);
    }
}

void YuvAssembler::chromaRow(int row, const uint8_t* cb, const uint8_t* cr) {
    ensureRows();
    if (mChromaV == mTargetV) {
        horizontal(cb, mU.data());
        horizontal(cr, mV.data());
        emitChroma(row, mU.data(), mV.data());
    } else if (mChromaV > mTargetV) {
        horizontal(cb, mU.data());
        horizontal(cr, mV.data());
        emitChroma(2 * row, mU.data(), mV.data());
        if (2 * row + 1 < mHeight) emitChroma(2 * row + 1, mU.data(), mV.data());
    } else if (row % 2 == 0) {
        // Copied, so the caller's row need not outlive this call.
        std::memcpy(mPrevCb.data(), cb, mPrevCb.size());
        std::memcpy(mPrevCr.data(), cr, mPrevCr.size());
        mPrevRow = row;
    } else if (mPrevRow == row - 1) {
        horizontalPair(mPrevCb.data(), cb, mU.data());
        horizontalPair(mPrevCr.data(), cr, mV.data());
        emitChroma(row / 2, mU.data(), mV.data());
        mPrevRow = -1;
    }
}

// Drops rows outside the window, so callers may pass any target row. For planar layouts the U and
// V planes trade places when V comes first; the remaining layouts interleave both in plane 1.
void YuvAssembler::emitChroma(int targetRow, const uint8_t* u, const uint8_t* v) {
    if (targetRow < mTargetY0 || targetRow >= mTargetY0 + mTargetRows) return;
    const std::size_t r = static_cast<std::size_t>(targetRow - mTargetY0);
    const std::size_t w = static_cast<std::size_t>(mTargetWidth);
    if (mPacked) {
        std::memcpy(mPackedU.data() + r * w, u, w);
        std::memcpy(mPackedV.data() + r * w, v, w);
        return;
    }
    const bool uFirst = !isVFirst(mOut.format);
    if (isPlanar420(mOut.format)) {
        std::memcpy(mOut.data[uFirst ? 1 : 2] + r * static_cast<std::size_t>(mOut.stride[uFirst ? 1 : 2]), u, w);
        std::memcpy(mOut.data[uFirst ? 2 : 1] + r * static_cast<std::size_t>(mOut.stride[uFirst ? 2 : 1]), v, w);
        return;
    }
    const uint8_t* first = uFirst ? u : v;
    const uint8_t* second = uFirst ? v : u;
    uint8_t* to = mOut.data[1] + r * static_cast<std::size_t>(mOut.stride[1]);
    for (std::size_t j = 0; j < w; ++j) {
        to[2 * j] = first[j];
        to[2 * j + 1] = second[j];
    }
}

void YuvAssembler::finish() {
    ensureRows();
    // In an image 9 lines high, row 8 waits here and becomes target row 4 by itself.
    if (mPrevRow >= 0) {
        // The last source row of an odd height has no partner below it.
        horizontal(mPrevCb.data(), mU.data());
        horizontal(mPrevCr.data(), mV.data());
        emitChroma(mPrevRow / 2, mU.data(), mV.data());
        mPrevRow = -1;
    }
    if (!mPacked) return;
    const bool uFirst = !isVFirst(mOut.format);
    const std::size_t w = static_cast<std::size_t>(mTargetWidth);
    for (int line = 0; line < mWindow.height; ++line) {
        const uint8_t* y = mPackedY.data() + static_cast<std::size_t>(line) * mPackedYStride;
        const uint8_t* u = mPackedU.data() + static_cast<std::size_t>(line) * w;
        const uint8_t* v = mPackedV.data() + static_cast<std::size_t>(line) * w;
        uint8_t* to = mOut.data[0] + static_cast<std::size_t>(line) * static_cast<std::size_t>(mOut.stride[0]);
        // Each pass writes two pixels in 4 bytes, so a window 5 wide fills 12 bytes of the output
        // line.
        for (std::size_t j = 0; j < w; ++j) {
            to[4 * j] = y[2 * j];
            to[4 * j + 1] = uFirst ? u[j] : v[j];
            to[4 * j + 2] = y[2 * j + 1];
            to[4 * j + 3] = uFirst ? v[j] : u[j];
        }
    }
}

}  // namespace codec
}  // namespace kiv
