// Log tag and priorities of the codec interface (factories, plug-in loading, one-call functions).
#ifndef KIV_CODEC_INTERFACE_LOG_H
#define KIV_CODEC_INTERFACE_LOG_H

#include <android/log.h>

namespace android {

constexpr const char kInterfaceLogTag[] = "KivJpegInterface";

}  // namespace android

#define KIV_INTERFACE_LOG(priority, ...) __android_log_print((priority), ::android::kInterfaceLogTag, __VA_ARGS__)

#endif
