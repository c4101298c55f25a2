// A codec plug-in for tests: one source, built once per plug-in file name. KIVDOUBLE_WHICH names
// the plug-in; KIVDOUBLE_NO_ENTRY builds it without its entry points. Behaviour and counters are
// in the control library.
#include <cstring>

#include "KivJpegCodec.h"
#include "plugin_control.h"

#ifndef KIVDOUBLE_WHICH
#error "KIVDOUBLE_WHICH must name the plug-in"
#endif

using namespace android;

namespace {

// Plays a codec plug-in under test control: each exported create function records the job in the
// control block for its side, then refuses, builds a codec object or hands out a shared one, as
// that block says. A run counts itself, returns the status the test set if that is not 0, or else
// fills the job's output buffer with a pattern. The settings are read at each call, so a test sets
// them before the create or run they are meant for.
constexpr int kPlugin = KIVDOUBLE_WHICH;

KivJpegCodec::TYPE typeOfPlugin() {
    switch (kPlugin) {
        case KIVDOUBLE_BOARD: return KivJpegCodec::TYPE_HW;
        case KIVDOUBLE_QURAM: return KivJpegCodec::TYPE_QURAM;
        default: return KivJpegCodec::TYPE_ARCSOFT;
    }
}

const char* nameOfPlugin() {
    switch (kPlugin) {
        case KIVDOUBLE_BOARD: return "board double";
        case KIVDOUBLE_QURAM: return "quram double";
        default: return "arcsoft double";
    }
}

// Works in 64 bits, so that large dimensions do not overflow before the comparison with
// outBufSize. A 64 x 32 image has 2048 pixels: 3072 bytes in the first group, 8192 in the second,
// 4096 otherwise. An odd pixel count rounds down in the first: 3 x 3 gives 13.
long long rawBytes(int format, int width, int height) {
    const long long pixels = static_cast<long long>(width) * height;
    switch (format) {
        case 1:
        case 2:
        case 4: return pixels * 3 / 2;
        case 7:
        case 9: return pixels * 4;
        default: return pixels * 2;
    }
}

void fill(unsigned char* out, long long bytes) {
    for (long long i = 0; i < bytes; ++i) out[i] = KIVDOUBLE_PATTERN(kPlugin, i);
}

template <typename Job>
void recordCommon(kivdouble_control* control, const Job* job) {
    ++control->entryCalls;
    // The call is counted before the null check, so a create without a job still shows. The fields
    // below then keep what an earlier call left in them.
    control->seenJob = job != nullptr;
    if (!job) return;
    control->seenFormat = job->format;
    control->seenWidth = job->width;
    control->seenHeight = job->height;
    control->seenInBufSize = job->inBufSize;
    control->seenOutBufSize = job->outBufSize;
    control->seenInBuf = job->inBuf != nullptr;
    control->seenOutBuf = job->outBuf != nullptr;
    control->seenOutBufAddress = job->outBuf;
}

// Holder counting shared by both sides: a shared double is one object handed to every creator.
template <typename Codec>
struct Holders {
    static Codec* sShared;
    // Two shared creates make this 2; the two decref calls then return 1 and 0. An object that is
    // not sShared stays outside the count, and its decref returns 0 at once.
    static int sCount;
};
template <typename Codec>
Codec* Holders<Codec>::sShared = nullptr;
template <typename Codec>
int Holders<Codec>::sCount = 0;

class DoubleEncoder : public KivJpegEncoder {
public:
    DoubleEncoder() { ++control()->created; }
    ~DoubleEncoder() override {
        ++control()->deleted;
        // Empties the slot, so that the next shared create builds a new object instead of
        // returning a deleted one.
        if (Holders<DoubleEncoder>::sShared == this) Holders<DoubleEncoder>::sShared = nullptr;
    }
    TYPE codecType() const override { return typeOfPlugin(); }
    const char* codecName() const override { return nameOfPlugin(); }
    int decref() override { return Holders<DoubleEncoder>::sShared == this ? --Holders<DoubleEncoder>::sCount : 0; }
    int encode() override {
        kivdouble_control* c = control();
        ++c->runs;
        if (c->status != 0) return c->status;
        // At least four bytes, so that the start and end markers do not overlap: a streamSize of 0
        // gives FF D8 FF D9.
        const int size = c->streamSize < 4 ? 4 : c->streamSize;
        if (!mJob->outBuf || mJob->outBufSize < size) return 5;
        fill(mJob->outBuf, size);
        mJob->outBuf[0] = 0xFF;
        mJob->outBuf[1] = 0xD8;
        mJob->outBuf[size - 2] = 0xFF;
        mJob->outBuf[size - 1] = 0xD9;
        mJob->jpegSize = size;
        return 0;
    }
    static kivdouble_control* control() { return kivdouble_control_of(kPlugin, KIVDOUBLE_ENCODER); }
};

class DoubleDecoder : public KivJpegDecoder {
public:
    DoubleDecoder() { ++control()->created; }
    ~DoubleDecoder() override {
        ++control()->deleted;
        if (Holders<DoubleDecoder>::sShared == this) Holders<DoubleDecoder>::sShared = nullptr;
    }
    TYPE codecType() const override { return typeOfPlugin(); }
    const char* codecName() const override { return nameOfPlugin(); }
    int decref() override { return Holders<DoubleDecoder>::sShared == this ? --Holders<DoubleDecoder>::sCount : 0; }
    // Writes the whole image it reports, so that a buffer smaller than the job claims shows.
    int decode() override {
        kivdouble_control* c = control();
        ++c->runs;
        if (c->status != 0) return c->status;
        // A reported size of 0 means the job's own. The job's dimensions change only after the
        // buffer check, so a failed run leaves them as they were.
        const int width = c->reportWidth ? c->reportWidth : mJob->width;
        const int height = c->reportHeight ? c->reportHeight : mJob->height;
        const long long bytes = rawBytes(mJob->format, width, height);
        if (!mJob->outBuf || bytes > mJob->outBufSize) return 5;
        fill(mJob->outBuf, bytes);
        mJob->width = width;
        mJob->height = height;
        return 0;
    }
    static kivdouble_control* control() { return kivdouble_control_of(kPlugin, KIVDOUBLE_DECODER); }
};

template <typename Codec, typename Job>
Codec* createFor(Job* job) {
    kivdouble_control* c = Codec::control();
    recordCommon(c, job);
    // Comes after the recording, so a refused create still counts and shows its job.
    if (c->refuse) return nullptr;
    if (!c->shared) return new Codec();
    if (!Holders<Codec>::sShared) {
        Holders<Codec>::sShared = new Codec();
        Holders<Codec>::sCount = 0;
    }
    ++Holders<Codec>::sCount;
    return Holders<Codec>::sShared;
}

}  // namespace

#ifndef KIVDOUBLE_NO_ENTRY
extern "C" __attribute__((visibility("default"))) KivJpegEncoder* create_KivJpegEncoder(jpeg_encoder* job) {
    kivdouble_control* c = DoubleEncoder::control();
    if (job) c->seenQuality = job->quality;
    return createFor<DoubleEncoder>(job);
}

extern "C" __attribute__((visibility("default"))) KivJpegDecoder* create_KivJpegDecoder(jpeg_decoder* job) {
    return createFor<DoubleDecoder>(job);
}
#else
// Loadable, but offers no codec.
extern "C" __attribute__((visibility("default"))) int kivdouble_without_entry_points(void) { return kPlugin; }
#endif
