// The band feeder of the libjpeg encoder: turns rows of the caller's frame into the planes that
// libjpeg's raw-data interface takes, one 16-line band at a time. Shared by the single-thread
// encode and by the chunks of a frame encoded on several threads.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_BAND_FEEDER_H
#define KIV_CODEC_BACKENDS_LIBJPEG_BAND_FEEDER_H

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

constexpr int kEncodeBandLines = 16;       // one MCU row of 2x2-sampled luma
constexpr int kEncodeChromaBandLines = 8;  // the chroma rows of one band

inline bool isPackedEncoderInput(int format) { return format == android::RAW_YUYV || format == android::RAW_UYVY; }

// Turns the caller's frame into the 16 luma and 8 chroma rows libjpeg takes per band. libjpeg
// reads whole 8x8 blocks: every row handed over is padded to a multiple of 16 luma (8 chroma)
// samples by repeating the last sample, and the rows below the image repeat its last line.
class BandFeeder {
public:
    BandFeeder(const android::jpeg_encoder& job, int imageHeight, std::uint8_t* scratch)
        : BandFeeder(encodeInputView(job, imageHeight), job.format, scratch) {}

    // The frame seen through `frame` (its height the lines encoded), in the job's raw `format`.
    BandFeeder(const kiv::ConstPlaneView& frame, int format, std::uint8_t* scratch)
        : mFormat(format),
          mWidth(frame.width),
          mHeight(frame.height),
          mPaddedWidth((frame.width + 15) & ~15),
          mFrame(frame),
          mKernels(kiv::rowKernels()) {
        const std::size_t chromaStride = mPaddedWidth / 2;
        // Frames whose rows need no padding hand libjpeg their luma rows in place.
        mLumaInPlace = !isPackedEncoderInput(mFormat) && mPaddedWidth == mWidth;
        mLumaScratch = scratch;
        std::uint8_t* chroma = scratch + lumaScratchBytes(mPaddedWidth);
        for (int i = 0; i < kEncodeBandLines; ++i) {
            mCbRows[i] = chroma + i * chromaStride;
            mCrRows[i] = chroma + (kEncodeBandLines + i) * chromaStride;
        }
        mPlanes[0] = mLuma;
        mPlanes[1] = mCb;
        mPlanes[2] = mCr;
    }

    static std::size_t scratchBytes(int width) {
        const std::size_t padded = (static_cast<std::size_t>(width) + 15) & ~std::size_t{15};
        return lumaScratchBytes(padded) + 2 * kEncodeBandLines * (padded / 2);
    }

    // Prepares the band starting at image line `top`; false for a format this encoder lacks.
    bool fill(int top) {
        const int lines = mHeight - top < kEncodeBandLines ? mHeight - top : kEncodeBandLines;
        switch (mFormat) {
            case android::RAW_NV12: fillSemiPlanar(top, lines, mCbRows, mCrRows); return true;
            case android::RAW_NV21: fillSemiPlanar(top, lines, mCrRows, mCbRows); return true;
            case android::RAW_YUYV: fillPacked(top, lines, mKernels.splitLumaFirst); return true;
            case android::RAW_UYVY: fillPacked(top, lines, mKernels.splitLumaSecond); return true;
            default: return false;
        }
    }

    JSAMPIMAGE planes() { return mPlanes; }

private:
    using PackedSplit = void (*)(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*, int);

    static std::size_t lumaScratchBytes(std::size_t paddedWidth) { return kEncodeBandLines * paddedWidth; }

    std::uint8_t* lumaScratchRow(int i) { return mLumaScratch + static_cast<std::size_t>(i) * mPaddedWidth; }

    void fillSemiPlanar(int top, int lines, std::uint8_t* const* firstRows, std::uint8_t* const* secondRows) {
        for (int i = 0; i < lines; ++i) {
            const std::uint8_t* line = mFrame.row(0, top + i);
            if (mLumaInPlace) {
                mLuma[i] = const_cast<std::uint8_t*>(line);
            } else {
                std::memcpy(lumaScratchRow(i), line, mWidth);
                kiv::repeatLastSample(lumaScratchRow(i), mWidth, mPaddedWidth);
                mLuma[i] = lumaScratchRow(i);
            }
        }
        for (int i = lines; i < kEncodeBandLines; ++i) mLuma[i] = mLuma[lines - 1];

        const int chromaLines = lines / 2;
        const int pairs = mWidth / 2;
        for (int c = 0; c < chromaLines; ++c) {
            const std::uint8_t* row = mFrame.row(1, top / 2 + c);
            mKernels.splitPairs(row, firstRows[c], secondRows[c], pairs);
            kiv::repeatLastSample(firstRows[c], pairs, mPaddedWidth / 2);
            kiv::repeatLastSample(secondRows[c], pairs, mPaddedWidth / 2);
        }
        pointChroma(chromaLines);
    }

    // Each chroma row libjpeg gets is the rounded mean of the chroma of a line pair.
    void fillPacked(int top, int lines, PackedSplit split) {
        const int pairs = mWidth / 2;
        const int chromaWidth = mPaddedWidth / 2;
        for (int i = 0; i < lines; ++i) {
            split(mFrame.row(0, top + i), lumaScratchRow(i), mCbRows[i], mCrRows[i], pairs);
            kiv::repeatLastSample(lumaScratchRow(i), mWidth, mPaddedWidth);
            kiv::repeatLastSample(mCbRows[i], pairs, chromaWidth);
            kiv::repeatLastSample(mCrRows[i], pairs, chromaWidth);
            mLuma[i] = lumaScratchRow(i);
        }
        for (int i = lines; i < kEncodeBandLines; ++i) mLuma[i] = mLuma[lines - 1];
        const int chromaLines = lines / 2;
        for (int c = 0; c < chromaLines; ++c) {
            mKernels.averageRows(mCbRows[2 * c], mCbRows[2 * c + 1], mCbRows[c], chromaWidth);
            mKernels.averageRows(mCrRows[2 * c], mCrRows[2 * c + 1], mCrRows[c], chromaWidth);
        }
        pointChroma(chromaLines);
    }

    void pointChroma(int chromaLines) {
        for (int c = 0; c < kEncodeChromaBandLines; ++c) {
            const int row = c < chromaLines ? c : chromaLines - 1;
            mCb[c] = mCbRows[row];
            mCr[c] = mCrRows[row];
        }
        for (int c = kEncodeChromaBandLines; c < kEncodeBandLines; ++c) {
            mCb[c] = mCb[kEncodeChromaBandLines - 1];
            mCr[c] = mCr[kEncodeChromaBandLines - 1];
        }
    }

    const int mFormat;
    const int mWidth;
    const int mHeight;
    const int mPaddedWidth;
    const kiv::ConstPlaneView mFrame;
    const kiv::RowKernels& mKernels;
    bool mLumaInPlace = false;
    std::uint8_t* mLumaScratch = nullptr;
    std::uint8_t* mCbRows[kEncodeBandLines];
    std::uint8_t* mCrRows[kEncodeBandLines];
    JSAMPROW mLuma[kEncodeBandLines] = {};
    JSAMPROW mCb[kEncodeBandLines] = {};
    JSAMPROW mCr[kEncodeBandLines] = {};
    JSAMPARRAY mPlanes[3];
};

}  // namespace libjpeg
}  // namespace kiv

#endif
