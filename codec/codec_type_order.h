// The TYPE values that choose a candidate order of their own; every other value walks as TYPE_AUTO.
#ifndef KIV_CODEC_CODEC_TYPE_ORDER_H
#define KIV_CODEC_CODEC_TYPE_ORDER_H

#include "KivJpegCodec.h"

namespace android {

inline KivJpegCodec::TYPE candidateOrderOf(KivJpegCodec::TYPE type) {
    return (type >= KivJpegCodec::TYPE_HW && type <= KivJpegCodec::TYPE_QURAM) ? type : KivJpegCodec::TYPE_AUTO;
}

}  // namespace android

#endif
