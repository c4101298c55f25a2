// Private runs and extra holders of the built-in libjpeg backends.
#include "codec/backends/libjpeg_runs.h"

#include <typeinfo>

#include "KivJpegLibjpeg.h"
#include "codec/backends/shared_instance.h"
#include "codec/backends/run_hooks.h"

namespace kiv {
namespace libjpeg {

namespace {

bool isBuiltIn(const android::KivJpegEncoder& codec) { return typeid(codec) == typeid(android::KivJpegLibjpegEnc); }

bool isBuiltIn(const android::KivJpegDecoder& codec) { return typeid(codec) == typeid(android::KivJpegLibjpegDec); }

// The instance lives on this thread's stack for the one job: constructing one costs a few
// stores, and libjpeg's own memory is made and freed inside every job anyway.
int runOnPrivateInstance(android::jpeg_encoder* job) {
    android::KivJpegLibjpegEnc instance;
    instance.mJob = job;
    return instance.encode();
}

int runOnPrivateInstance(android::jpeg_decoder* job) {
    android::KivJpegLibjpegDec instance;
    instance.mJob = job;
    return instance.decode();
}

void addHolder(android::KivJpegEncoder& codec) {
    SharedInstance<android::KivJpegLibjpegEnc>::retain(static_cast<android::KivJpegLibjpegEnc*>(&codec));
}

void addHolder(android::KivJpegDecoder& codec) {
    SharedInstance<android::KivJpegLibjpegDec>::retain(static_cast<android::KivJpegLibjpegDec*>(&codec));
}

const EncoderRunHooks kEncoderHooks = {&isBuiltIn, &runOnPrivateInstance, &addHolder};
const DecoderRunHooks kDecoderHooks = {&isBuiltIn, &runOnPrivateInstance, &addHolder};

}  // namespace

bool registerEncoderRunHooks() { return registerRunHooks(&kEncoderHooks); }

bool registerDecoderRunHooks() { return registerRunHooks(&kDecoderHooks); }

}  // namespace libjpeg
}  // namespace kiv
