// The TYPE values that choose a candidate order of their own; every other value walks as TYPE_AUTO.
#ifndef KIV_CODEC_CODEC_TYPE_ORDER_H
#define KIV_CODEC_CODEC_TYPE_ORDER_H

#include "KivJpegCodec.h"

namespace kiv {

inline android::KivJpegCodec::TYPE candidateOrderOf(android::KivJpegCodec::TYPE type) {
    using android::KivJpegCodec;
    return (type >= KivJpegCodec::TYPE_HW && type <= KivJpegCodec::TYPE_QURAM) ? type : KivJpegCodec::TYPE_AUTO;
}

}  // namespace kiv

#endif
