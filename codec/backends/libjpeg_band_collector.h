// The band collector of the libjpeg decoder: hands libjpeg's raw-data interface the rows of one
// band and moves what it decoded into the caller's layout. Shared by the single-thread decode
// and by the pieces of a stream decoded on several threads.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_BAND_COLLECTOR_H
#define KIV_CODEC_BACKENDS_LIBJPEG_BAND_COLLECTOR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "KivJpegCodec.h"
#include "codec/backends/libjpeg_frame_view.h"
#include "kernels/plane_view.h"
#include "kernels/yuv_rows.h"

namespace kiv {
namespace libjpeg {

constexpr int kDecodeBandLines = 16;
constexpr int kDecodeChromaBandLines = 8;

inline bool isPackedDecoderOutput(int format) { return format == android::RAW_YUYV || format == android::RAW_YVYU; }

// Hands libjpeg the rows of one band and moves what it decoded into the caller's layout.
// libjpeg writes whole 8x8 blocks; the rows it gets are wide enough for them, and lines below
// the image go to a row of their own, so nothing lands outside the image or the buffer.
class BandCollector {
public:
    BandCollector(const android::jpeg_decoder& job, bool chroma422, std::uint8_t* scratch)
        : BandCollector(decodeOutputView(job), job.format, chroma422, scratch) {}

    // Decodes into the frame seen through `output`, in the job's raw `format`.
    BandCollector(const kiv::PlaneView& output, int format, bool chroma422, std::uint8_t* scratch)
        : mFormat(format),
          mWidth(output.width),
          mHeight(output.height),
          mPaddedWidth(paddedWidth(output.width)),
          mChroma422(chroma422),
          mLumaInPlace(lumaInPlace(format, output.width)),
          mOutput(output),
          mKernels(kiv::rowKernels()) {
        const std::size_t chromaStride = mPaddedWidth / 2;
        mLumaScratch = scratch;
        std::uint8_t* chroma = scratch + lumaScratchRows(format, output.width) * mPaddedWidth;
        for (int c = 0; c < kDecodeBandLines; ++c) {
            const int row = c < kDecodeChromaBandLines ? c : kDecodeChromaBandLines - 1;
            mCb[c] = chroma + row * chromaStride;
            mCr[c] = chroma + (kDecodeChromaBandLines + row) * chromaStride;
        }
        if (!mLumaInPlace)
            for (int i = 0; i < kDecodeBandLines; ++i) mLuma[i] = lumaScratchRow(i);
        mPlanes[0] = mLuma;
        mPlanes[1] = mCb;
        mPlanes[2] = mCr;
    }

    static std::size_t scratchBytes(int format, int width) {
        const std::size_t padded = paddedWidth(width);
        return lumaScratchRows(format, width) * padded + 2 * kDecodeChromaBandLines * (padded / 2);
    }

    // Moves the output on to line `top`, a multiple of the band height, for a run of bands that
    // starts there.
    void startAt(int top) {
        mChromaRow = top / 2;
        mPackedRow = top;
    }

    // Points the luma rows of the band starting at output line `top`.
    JSAMPIMAGE planesFor(int top) {
        if (mLumaInPlace) {
            for (int i = 0; i < kDecodeBandLines; ++i) {
                const int line = top + i;
                mLuma[i] = line < mHeight ? mOutput.row(0, line) : mLumaScratch;
            }
        }
        return mPlanes;
    }

    // Moves `lines` decoded lines of the band starting at `top` into the output.
    void emit(int top, int lines) {
        if (isPackedDecoderOutput(mFormat)) {
            emitPacked(lines);
            return;
        }
        if (!mLumaInPlace)
            for (int r = 0; r < lines; ++r) std::memcpy(mOutput.row(0, top + r), mLuma[r], mWidth);
        emitChroma(lines);
    }

private:
    static std::size_t paddedWidth(int width) { return (static_cast<std::size_t>(width) + 15) & ~std::size_t{15}; }
    // Semi-planar luma goes straight into the output when whole blocks end at the right edge.
    static bool lumaInPlace(int format, int width) { return !isPackedDecoderOutput(format) && width % 16 == 0; }
    // In place, one row takes the lines below the image.
    static std::size_t lumaScratchRows(int format, int width) {
        return lumaInPlace(format, width) ? 1 : kDecodeBandLines;
    }

    std::uint8_t* lumaScratchRow(int i) { return mLumaScratch + static_cast<std::size_t>(i) * mPaddedWidth; }

    void emitChroma(int lines) {
        const bool cbFirst = mFormat == android::RAW_NV12;
        const int pairs = mWidth / 2;
        for (int r = 0; r < lines; r += 2) {
            std::uint8_t* out = mOutput.row(1, mChromaRow++);
            // A line pair's chroma is the mean of its two 4:2:2 rows; the last line of an odd
            // height has no partner in the image (the row below is libjpeg's padding) and gives
            // its own.
            if (mChroma422 && r + 1 < lines) {
                const int c = r;
                if (cbFirst)
                    mKernels.mergePairsAveraged(mCb[c], mCb[c + 1], mCr[c], mCr[c + 1], out, pairs);
                else
                    mKernels.mergePairsAveraged(mCr[c], mCr[c + 1], mCb[c], mCb[c + 1], out, pairs);
            } else {
                const int c = mChroma422 ? r : r / 2;
                if (cbFirst)
                    mKernels.mergePairs(mCb[c], mCr[c], out, pairs);
                else
                    mKernels.mergePairs(mCr[c], mCb[c], out, pairs);
            }
        }
    }

    // Every line gets whole pixel pairs; an odd width takes the decoded column past its edge.
    void emitPacked(int lines) {
        const int pairs = (mWidth + 1) / 2;
        const bool cbFirst = mFormat == android::RAW_YUYV;
        for (int r = 0; r < lines; ++r) {
            const int c = mChroma422 ? r : r / 2;
            mKernels.mergeLumaFirst(mLuma[r], cbFirst ? mCb[c] : mCr[c], cbFirst ? mCr[c] : mCb[c],
                                    mOutput.row(0, mPackedRow++), pairs);
        }
    }

    const int mFormat;
    const int mWidth;
    const int mHeight;
    const std::size_t mPaddedWidth;
    const bool mChroma422;
    const bool mLumaInPlace;
    const kiv::PlaneView mOutput;
    int mChromaRow = 0;  // the next chroma row and packed row written
    int mPackedRow = 0;
    const kiv::RowKernels& mKernels;
    std::uint8_t* mLumaScratch = nullptr;
    JSAMPROW mLuma[kDecodeBandLines] = {};
    JSAMPROW mCb[kDecodeBandLines] = {};
    JSAMPROW mCr[kDecodeBandLines] = {};
    JSAMPARRAY mPlanes[3];
};

}  // namespace libjpeg
}  // namespace kiv

#endif
