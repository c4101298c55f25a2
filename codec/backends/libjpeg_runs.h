// What the start operations need to know about the built-in libjpeg backends beyond the codec
// interface: a job that finds the shared instance busy runs on an instance of its own instead of
// waiting, and an asynchronous job keeps the instance it runs on alive.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_RUNS_H
#define KIV_CODEC_BACKENDS_LIBJPEG_RUNS_H

#include "KivJpegCodec.h"

namespace kiv {
namespace libjpeg {

// Whether `codec` is exactly a built-in libjpeg backend. A class derived from one may run jobs
// its own way, so it does not count.
bool isBuiltIn(const android::KivJpegEncoder& codec);
bool isBuiltIn(const android::KivJpegDecoder& codec);

// Runs `job` to its end on this thread on a new instance that nobody else holds or sees.
int runOnPrivateInstance(android::jpeg_encoder* job);
int runOnPrivateInstance(android::jpeg_decoder* job);

// One more holder of a built-in instance (isBuiltIn), given back with the codec's release().
void addHolder(android::KivJpegEncoder& codec);
void addHolder(android::KivJpegDecoder& codec);

}  // namespace libjpeg
}  // namespace kiv

#endif
