// The built-in libjpeg backends' answers to the start operations (run_hooks.h): a job that
// finds the shared instance busy runs on an instance of its own instead of waiting, and an
// asynchronous job keeps the instance it runs on alive.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_RUNS_H
#define KIV_CODEC_BACKENDS_LIBJPEG_RUNS_H

namespace kiv {
namespace libjpeg {

// Register the encoder's and the decoder's hooks; called from a static initialiser of each
// backend, so that any program holding one of its objects has them.
bool registerEncoderRunHooks();
bool registerDecoderRunHooks();

}  // namespace libjpeg
}  // namespace kiv

#endif
