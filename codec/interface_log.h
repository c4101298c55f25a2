// Log tag and priorities of the codec interface (factories, plug-in loading, one-call functions).
#ifndef KIV_CODEC_INTERFACE_LOG_H
#define KIV_CODEC_INTERFACE_LOG_H

#include <android/log.h>

namespace kiv {

constexpr const char kInterfaceLogTag[] = "KivJpegInterface";

}  // namespace kiv

#define KIV_INTERFACE_LOG(priority, ...) __android_log_print((priority), ::kiv::kInterfaceLogTag, __VA_ARGS__)

#endif
