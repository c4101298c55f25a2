// The caller's frame of a libjpeg job as a plane view: the layouts the job records name, at the
// row strides their buffers have. The band loops address the frame through the view only, so
// that a frame with rows or planes apart is encoded and decoded by the same loops.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_FRAME_VIEW_H
#define KIV_CODEC_BACKENDS_LIBJPEG_FRAME_VIEW_H

#include <cstddef>
#include <cstdint>

#include "KivJpegCodec.h"
#include "kernels/plane_view.h"

namespace kiv {
namespace libjpeg {

// The FourCC of the raw layouts the band loops take; 0 for the others.
inline uint32_t fourccOfRawFormat(int format) {
    switch (format) {
        case android::RAW_NV12: return PX_FORMAT_NV12;
        case android::RAW_NV21: return PX_FORMAT_NV21;
        case android::RAW_YUYV: return PX_FORMAT_YUYV;
        case android::RAW_YVYU: return PX_FORMAT_YVYU;
        case android::RAW_UYVY: return kiv::kFourccUyvy;
        default: return 0;
    }
}

// Luma rows of `width` bytes, then the chroma pairs from width x height on, and packed rows.
template <class Byte>
kiv::BasicPlaneView<Byte> rawFrameView(Byte* data, int width, int height, int format, std::ptrdiff_t chromaStride,
                                       std::ptrdiff_t packedStride) {
    kiv::BasicPlaneView<Byte> view;
    view.format = fourccOfRawFormat(format);
    view.width = width;
    view.height = height;
    view.data[0] = data;
    if (kiv::isPacked422View(view.format)) {
        view.stride[0] = packedStride;
        return view;
    }
    view.stride[0] = width;
    view.data[1] = data + static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    view.stride[1] = chromaStride;
    return view;
}

// The encoder's input: chroma rows of `width` bytes, packed rows of 2 x width. `lines` is the
// height that is encoded, which may stop short of the frame's.
inline kiv::ConstPlaneView encodeInputView(const android::jpeg_encoder& job, int lines) {
    kiv::ConstPlaneView view = rawFrameView<const uint8_t>(job.inBuf, job.width, job.height, job.format, job.width,
                                                           2 * static_cast<std::ptrdiff_t>(job.width));
    view.height = lines;
    return view;
}

// The decoder's output: chroma rows of width / 2 pairs, packed rows of (width + 1) / 2 groups.
inline kiv::PlaneView decodeOutputView(const android::jpeg_decoder& job) {
    return rawFrameView<uint8_t>(job.outBuf, job.width, job.height, job.format, 2 * (job.width / 2),
                                 4 * static_cast<std::ptrdiff_t>((job.width + 1) / 2));
}

}  // namespace libjpeg
}  // namespace kiv

#endif
