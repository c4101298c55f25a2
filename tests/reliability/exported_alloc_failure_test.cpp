// Every exported function with its 1st, 2nd, 3rd, ... allocation refused, operator new included,
// with the working stand-ins on the loader's path (codec plug-ins, Quram functions, outside
// converters), so that the plug-in and converter paths run too. A refused run must return the
// function's own failure result (null, a nonzero codec status, a PX_ERROR_* code) without an
// exception, hold nothing afterwards and leave the records it was handed as they were; a run
// that succeeds must give what the unrefused run gave. The libjpeg and Skia backends through
// their own factories are swept in alloc_failure_test, the spread paths in
// parallel_alloc_failure_test.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "PXConverter.h"
#include "PXImage.h"
#include "PXImageOps.h"
#include "RWLog.h"
#include "TimeStat.h"
#include "alloc_sweep.h"
#include "completion_waiter.h"
#include "failing_alloc.h"
#include "fastjpeg.h"
#include "kivcodec.h"
#include "kivsort.h"
#include "pixels.h"
#include "png.h"
#include "quiet_logs.h"
#include "synthetic.h"
#include "test_files.h"
#include "turbo.h"

namespace {

using android::jpeg_decoder;
using android::jpeg_encoder;
using android::KivJpegCodec;
using android::KivJpegDecoder;
using android::KivJpegEncoder;
using kivtest::Bytes;
using kivtest::Outcome;
using kivtest::Unrefused;

// Both sides are even, so the chroma of a 4:2:0 frame halves without a remainder: an NV21 or NV12
// frame takes 32 * 16 * 3 / 2 = 768 bytes, an RGBA one 2048. The sides differ, so a quarter turn
// shows in a record's width and height. The literal 768 in EstimatesProbeAndTimer follows from
// these values and must change with them.
constexpr int kW = 32, kH = 16;

// Packs two counts into one number for the sweep's shared-state probe: 2 encoder holders and 3
// decoder holders give 2003. The two stay apart as long as the decoder count is below 1000.
long sharedHolders() {
    return android::KivJpegLibjpegEnc::sharedHolders() * 1000L + android::KivJpegLibjpegDec::sharedHolders();
}

// Same length, every byte within a few steps: what another codec of the same stream gives when
// a refusal sent the factory on to the next candidate.
bool closeTo(const Bytes& a, const Bytes& b) {
    // Checked before the loop, which indexes `b` by the length of `a`.
    if (a.size() != b.size()) return false;
    long total = 0;
    for (size_t i = 0; i < a.size(); ++i) total += std::abs(a[i] - b[i]);
    // The limit is on the average difference, cut to a whole number, and not on a single byte:
    // over 768 bytes a total of 3839 gives 4 and passes, 3840 gives 5 and does not. The test for
    // empty comes first, as it keeps the division from a zero size; two empty buffers count as
    // close.
    return a.empty() || total / static_cast<long>(a.size()) <= 4;
}

// Copies under its own Unrefused, so it can be called in the middle of a swept run without its
// vector taking the refusal meant for the library. `data` must be readable for `size` bytes.
Bytes bytesOf(const void* data, size_t size) {
    Unrefused own;
    const auto* p = static_cast<const unsigned char*>(data);
    return Bytes(p, p + size);
}

// A record's fields and pixels.
struct RecordState {
    // Kept as an address to compare, not to read through: the record is often destroyed before its
    // state is judged.
    const unsigned char* data = nullptr;
    int32_t width = 0, height = 0;
    uint32_t format = 0;
    int32_t wrapped = 0;
    uint32_t size = 0, chromaOffset = 0;
    Bytes pixels;

    // Building the text allocates, hence the guard. sweepOnRecords calls it with an Unrefused of
    // its own already in force, so the two nest there.
    std::string describe() const {
        Unrefused own;
        return std::to_string(width) + "x" + std::to_string(height) + " " + kivtest::fourccName(format) +
               (data ? " with a buffer" : " without a buffer") + " wrapped " + std::to_string(wrapped) + " size " +
               std::to_string(size) + " chroma at " + std::to_string(chromaOffset) + ", " +
               std::to_string(pixels.size()) + " bytes of pixels";
    }

    // Exactly the record it was, buffer pointer included.
    bool sameAs(const RecordState& o) const {
        // Comparing the address as well as the contents catches a failed call that put an equal
        // copy in place of the caller's buffer, which would leave the caller's own pointers
        // dangling.
        return data == o.data && width == o.width && height == o.height && format == o.format && wrapped == o.wrapped &&
               size == o.size && chromaOffset == o.chromaOffset && pixels == o.pixels;
    }

    // The same image, whichever path made it: a fallback (the 2D layer after the one-call
    // decoder, the next codec after a plug-in) may record its size where the usual path records
    // none, and give pixels a few steps off.
    bool sameImageAs(const RecordState& o) const {
        // Each run makes its own buffer, so addresses can't be compared between runs; what must
        // agree is whether there is one at all. `size` and `chromaOffset` are left out of the
        // comparison, and the pixels go through closeTo.
        return (data == nullptr) == (o.data == nullptr) && width == o.width && height == o.height &&
               format == o.format && wrapped == o.wrapped && closeTo(pixels, o.pixels);
    }
};

// A null record gives the default state, so a call with no destination or no source compares two
// equal default states and passes that check. A record without a buffer keeps its fields and has
// empty pixels. The number of bytes read is what PXImage_size reports for the record.
RecordState stateOf(const PXImage* img) {
    RecordState s;
    if (!img) return s;
    s.data = img->data;
    s.width = img->width;
    s.height = img->height;
    s.format = img->format;
    s.wrapped = img->wrapped;
    s.size = img->size;
    s.chromaOffset = img->chromaOffset;
    if (img->data) s.pixels = bytesOf(img->data, PXImage_size(img));
    return s;
}

// Records made for one run as the test's own set-up; destroyed with the run.
struct Records {
    PXImage* src = nullptr;
    PXImage* dst = nullptr;
};

// The pattern depends on the index alone, so two records of one size and format start out equal,
// which comparing a refused run with the unrefused one rests on. The steps of 29 wrap at 256 and
// the slow i / 11 term shifts each period: byte 1 is 29, byte 11 is 319 + 1 = 320, stored as 64.
// The new record is used without a null check, so call this only while an Unrefused is in force.
PXImage* filled(int width, int height, unsigned format) {
    PXImage* img = PXImage_createNew(width, height, format);
    for (unsigned i = 0; i < PXImage_size(img); ++i) img->data[i] = static_cast<unsigned char>(i * 29 + i / 11);
    return img;
}

// Holds one synthetic picture in three forms and the two sweep helpers for image records. Both
// helpers work alike: one unrefused run gives the reference, then the sweep repeats the call on
// fresh records and sorts each run into succeeded, failed cleanly or broken. sweepOnRecords is for
// calls that return a code and change a record, sweepMaker for calls that return a new record.
class ExportedAllocFailure : public ::testing::Test {
protected:
    // Runs before each test. The library handle is static, so the library is opened once per
    // process, and it is not closed again: its functions have to stay in the global scope for the
    // later tests too.
    void SetUp() override {
        // The Quram functions are found in the process's global scope, as a device's codec
        // library would put them there.
        static void* quram = dlopen(KIV_QJPG_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(quram, nullptr) << dlerror();
        // Gives the sweeps a view of the holder counts of the shared libjpeg objects, beside the
        // memory they watch.
        kivtest::setSharedStateProbe(sharedHolders);
        Unrefused own;
        mFrame = kivtest::syntheticNv21(kW, kH).data;
        mRgba = kivtest::syntheticRgba(kW, kH);
        // The stream is encoded from the same picture as mRgba, and the tests decode it by many
        // routes; each route is compared with its own unrefused result, not with mRgba.
        mJpeg = kivtest::turboEncodeRgba(mRgba, kW, kH);
    }
    // The probe is taken out again, so no sweep run outside this fixture calls it.
    void TearDown() override {
        kivtest::setSharedStateProbe(nullptr);
        const kivtest::SweepFigures& totals = kivtest::sweepTotals();
        std::printf("allocation sweeps: %llu operations, %llu refusals injected, %llu mishandled\n",
                    static_cast<unsigned long long>(totals.operations),
                    static_cast<unsigned long long>(totals.injected),
                    static_cast<unsigned long long>(totals.mishandled));
    }

    // Sweeps a toolkit call on fresh records: a success must leave `dst` (or `src` when the call
    // has no destination) as the unrefused run left it, a failure must give one of `failures`
    // and leave both records exactly as they were.
    // `freshPixels`: the call leaves new, undefined pixels, which a success is not judged by.
    void sweepOnRecords(const std::string& what, const std::function<Records()>& make,
                        const std::function<int(const Records&)>& call, std::initializer_list<int> failures,
                        bool freshPixels = false) {
        // Copied before the sweep starts and captured by reference below, so that checking a code
        // allocates nothing during a run.
        const std::vector<int> allowed(failures);
        const auto isAllowed = [&allowed](int code) {
            for (int c : allowed)
                if (code == c) return true;
            return false;
        };
        int expectedCode = 0;
        RecordState expected;
        {
            // The reference run. It goes through the same `make` and `call` as the refused runs,
            // so the two differ in nothing but the refusals.
            Unrefused own;
            const Records r = make();
            expectedCode = call(r);
            expected = stateOf(r.dst ? r.dst : r.src);
            // With the pixels cleared here and again in each run, closeTo compares two empty
            // buffers and passes; the fields and the presence of a buffer still count.
            if (freshPixels) expected.pixels.clear();
            PXImage_destroy(r.src);
            PXImage_destroy(r.dst);
        }
        // A negative code would mean that the call fails even with memory to spare, and there
        // would be nothing to compare with. The assertion leaves this helper only: the calling
        // test goes on to its next sweep.
        ASSERT_GE(expectedCode, 0) << what;
        kivtest::sweepAllocations(what, [&] {
            Records r;
            RecordState srcBefore, dstBefore;
            {
                // The guard ends with this block, before `call`, so the records and snapshots are
                // made with all memory granted and the refusals are spent on the call under test.
                Unrefused own;
                r = make();
                srcBefore = stateOf(r.src);
                dstBefore = stateOf(r.dst);
            }
            const int code = call(r);
            // From here to the end of the run nothing is refused: the snapshots, the texts of the
            // failure messages and the comparison all belong to the test.
            Unrefused own;
            const RecordState srcAfter = stateOf(r.src), dstAfter = stateOf(r.dst);
            // Destroyed before the verdict, so that each return below leaves no record behind to
            // be counted as memory the call kept. The states taken above are copies and stay
            // valid.
            PXImage_destroy(r.src);
            PXImage_destroy(r.dst);
            RecordState result = r.dst ? dstAfter : srcAfter;
            if (freshPixels) result.pixels.clear();
            // Success is tried first, since a call may meet a refusal and still finish by another
            // route. A run with the expected code but a different image falls through, is not
            // among the allowed failures and ends as broken.
            if (code == expectedCode && result.sameImageAs(expected)) return Outcome::Succeeded;
            // With an empty `failures` list every run that is not a success ends here. The callers
            // pass `{}` for operations that must either need no memory or get by without what was
            // refused.
            if (!isAllowed(code)) {
                ADD_FAILURE() << what << ": result " << code << ", record " << result.describe() << ", expected "
                              << expected.describe();
                return Outcome::Broken;
            }
            // The strict comparison, buffer address included: an operation has to finish its new
            // buffer before it gives up the old one, or a late refusal would leave the record half
            // changed.
            if (!srcAfter.sameAs(srcBefore) || !dstAfter.sameAs(dstBefore)) {
                ADD_FAILURE() << what << ": failed with " << code << " and changed a record";
                return Outcome::Broken;
            }
            return Outcome::FailedCleanly;
        });
    }

    // Sweeps a call that returns a new record (or null) made from `src`, which must not change.
    void sweepMaker(const std::string& what, const std::function<PXImage*()>& makeSource,
                    const std::function<PXImage*(const PXImage*)>& call) {
        // `makeSource` may return null, for functions that build a record from nothing. Its state
        // is then the default one before and after, and the check on the source passes by itself.
        RecordState expected;
        {
            Unrefused own;
            PXImage* src = makeSource();
            PXImage* made = call(src);
            // Null is the one failure a maker can report, so without a result here each later run
            // would look like a clean failure and the sweep would prove nothing.
            ASSERT_NE(made, nullptr) << what;
            expected = stateOf(made);
            PXImage_destroy(made);
            PXImage_destroy(src);
        }
        kivtest::sweepAllocations(what, [&] {
            PXImage* src = nullptr;
            RecordState before;
            {
                // As in sweepOnRecords, the source and its snapshot are made before the refusals
                // can reach anything.
                Unrefused own;
                src = makeSource();
                before = stateOf(src);
            }
            PXImage* made = call(src);
            Unrefused own;
            // Both states are read before the two destroy calls, because stateOf follows the
            // records' buffer pointers.
            const RecordState got = stateOf(made);
            const bool untouched = stateOf(src).sameAs(before);
            PXImage_destroy(made);
            PXImage_destroy(src);
            // Judged ahead of the result, so a call that returns null must have left its source
            // alone as well.
            if (!untouched) {
                ADD_FAILURE() << what << ": the source changed";
                return Outcome::Broken;
            }
            if (!made) return Outcome::FailedCleanly;
            return got.sameImageAs(expected) ? Outcome::Succeeded : Outcome::Broken;
        });
    }

    // A record over a copy of the smooth test picture: what a fallback decoder gives for it stays
    // close to the usual decoder's.
    PXImage* smoothRgba() const {
        // The new record is written without a null check, so this too must be called under an
        // Unrefused; sweepOnRecords does so for its `make`.
        PXImage* img = PXImage_createNew(kW, kH, PX_FORMAT_RGBA);
        std::memcpy(img->data, mRgba.data(), mRgba.size());
        return img;
    }

    // Rebuilt by SetUp for each test: the NV21 frame, the RGBA picture and the JPEG stream made
    // from that picture. They stay unchanged and in place while the library reads them through raw
    // pointers.
    Bytes mFrame, mRgba, mJpeg;
    kivtest::QuietLogs quiet;
};

// --- The codec interface -------------------------------------------------------------------

struct EncodeCase {
    // The codec type and the pixel layout together choose the backend: TYPE_SW appears twice
    // below, once per layout. `what` completes the name under which the sweep reports.
    const char* what;
    KivJpegCodec::TYPE type;
    android::RAW_FORMAT format;
};

// Sweeps the whole life of an encoder, from the factory through one synchronous job to the
// release, so refusals fall on the candidate search as well as on the encoding.
TEST_F(ExportedAllocFailure, EncoderFactoryEveryTypeThenTheJob) {
    const EncodeCase cases[] = {
        {"AUTO NV21 (board)", KivJpegCodec::TYPE_AUTO, android::RAW_NV21},
        {"SW NV21 (libjpeg)", KivJpegCodec::TYPE_SW, android::RAW_NV21},
        {"SW ARGB (Skia)", KivJpegCodec::TYPE_SW, android::RAW_ARGB8888},
        {"HW NV21", KivJpegCodec::TYPE_HW, android::RAW_NV21},
        {"ARCSOFT NV21", KivJpegCodec::TYPE_ARCSOFT, android::RAW_NV21},
        {"QURAM NV21", KivJpegCodec::TYPE_QURAM, android::RAW_NV21},
    };
    // Copied once, outside the sweeps; the choice in the loop binds a reference to one of the two
    // buffers and copies nothing more.
    const Bytes argb = mRgba;
    for (const EncodeCase& c : cases) {
        const Bytes& input = c.format == android::RAW_ARGB8888 ? argb : mFrame;
        kivtest::sweepAllocations(std::string("KivJpegEncoder::create ") + c.what, [&] {
            Bytes out;
            {
                // The output buffer is the test's own. 16 KB is far above the raw input of 768 or
                // 2048 bytes, so a failure is not for lack of room.
                Unrefused own;
                out.resize(16 * 1024);
            }
            // The braces zero each field that is not set below.
            jpeg_encoder job{};
            job.inBuf = const_cast<unsigned char*>(input.data());
            job.inBufSize = static_cast<int>(input.size());
            job.width = kW;
            job.height = kH;
            job.format = c.format;
            job.outBuf = out.data();
            job.outBufSize = static_cast<int>(out.size());
            job.quality = 90;
            // A null encoder is the factory's clean failure and leaves nothing to release. `job`
            // must be filled in before this call, as the factory is given it too.
            KivJpegEncoder* encoder = KivJpegEncoder::create(&job, c.type);
            if (!encoder) return Outcome::FailedCleanly;
            const int status = encoder->startEncodeSync(job);
            // Released whatever the status, ahead of the check: an encoder left over from a failed
            // job would count as kept memory.
            KivJpegEncoder::release(encoder);
            if (status != 0) return Outcome::FailedCleanly;
            // Checks the JPEG start marker FF D8 and the last byte of the end marker FF D9. The
            // length test comes first because it keeps the index jpegSize - 1 inside the stream.
            // The bytes are not compared with a reference, since a refusal may have sent the job
            // to a different codec.
            const bool stream = job.jpegSize > 4 && out[0] == 0xFF && out[1] == 0xD8 && out[job.jpegSize - 1] == 0xD9;
            return stream ? Outcome::Succeeded : Outcome::Broken;
        });
    }
}

// One way to obtain a decoder and run it. A null `library` means the factory chooses by `type`;
// otherwise the named library is loaded and `type` has no effect.
struct DecodeCase {
    const char* what;
    KivJpegCodec::TYPE type;  // TYPE_AUTO with `library` set: loadAndCreate
    const char* library;
    bool async;
};

// The decoding counterpart of the encoder test, with two more routes: a plug-in loaded by name,
// and a job that finishes on another thread.
TEST_F(ExportedAllocFailure, DecoderFactoryEveryTypeThenTheJob) {
    const DecodeCase cases[] = {
        {"AUTO (board)", KivJpegCodec::TYPE_AUTO, nullptr, false},
        {"SW (libjpeg)", KivJpegCodec::TYPE_SW, nullptr, false},
        {"HW", KivJpegCodec::TYPE_HW, nullptr, false},
        {"ARCSOFT", KivJpegCodec::TYPE_ARCSOFT, nullptr, false},
        {"QURAM", KivJpegCodec::TYPE_QURAM, nullptr, false},
        {"SW (libjpeg), asynchronous", KivJpegCodec::TYPE_SW, nullptr, true},
        {"loadAndCreate ArcSoft", KivJpegCodec::TYPE_AUTO, "libkivjpegarcsoft.so", false},
    };
    for (const DecodeCase& c : cases) {
        Bytes expected;
        // Used for the reference as well as the swept runs. It returns 0 for a finished decode and
        // a nonzero value for each failure, whether of the factory, the start or the job itself.
        auto decode = [&](Bytes& out) {
            {
                Unrefused own;
                // An NV21 frame of 768 bytes. It is zeroed in each run, so parts a decoder leaves
                // unwritten look the same every time and differ from the picture.
                out.assign(kW * kH * 3 / 2, 0);
            }
            jpeg_decoder job{};
            job.inBuf = mJpeg.data();
            job.inBufSize = static_cast<int>(mJpeg.size());
            job.outBuf = out.data();
            job.outBufSize = static_cast<int>(out.size());
            job.format = android::RAW_NV21;
            job.width = kW;
            job.height = kH;
            KivJpegDecoder* decoder = c.library
                                          ? KivJpegDecoder::loadAndCreate(&job, c.library, "create_KivJpegDecoder")
                                          : KivJpegDecoder::create(&job, c.type);
            // Also the path for a plug-in that did not load: there is no decoder to release yet.
            if (!decoder) return -1;
            if (!c.async) {
                const int status = decoder->startDecodeSync(job);
                KivJpegDecoder::release(decoder);
                return status;
            }
            // Declared ahead of the start and destroyed when the lambda returns, which is after
            // the job has completed, so the listener pointer in `job` stays valid for the worker.
            kivtest::CompletionWaiter completion;
            job.listener = &completion;
            // Taken before the job starts, as the state that waitWithoutRefusals comes back to
            // below; read later, it could already include the worker.
            const int threads = kivtest::threadsWithoutRefusals();
            // A refused start must return here. Going on to wait() would mean waiting for the
            // completion of a job that was not begun.
            if (decoder->startDecodeAsync(job) != 0) {
                KivJpegDecoder::release(decoder);
                return -1;
            }
            // The decoder is released only once the result has come in, because the worker uses it
            // until then.
            const int status = completion.wait();
            KivJpegDecoder::release(decoder);
            // The worker frees what it held after the completion call: its blocks are not counted
            // as kept until it is gone.
            kivtest::waitWithoutRefusals(threads);
            return status;
        };
        ASSERT_EQ(decode(expected), 0) << c.what;
        kivtest::sweepAllocations(std::string("KivJpegDecoder::create ") + c.what, [&] {
            Bytes out;
            const int status = decode(out);
            if (status != 0) return Outcome::FailedCleanly;
            // A plain comparison would be too strict: after a refusal the factory may settle for
            // another decoder, whose rounding differs slightly.
            return closeTo(out, expected) ? Outcome::Succeeded : Outcome::Broken;
        });
    }
}

TEST_F(ExportedAllocFailure, EstimatesProbeAndTimer) {
    // No run may end as a clean failure here: these functions must give the right answer whatever
    // is refused.
    kivtest::sweepAllocations("estimates, header probe, measure_time", [&] {
        int w = 0, h = 0;
        const bool probed = KivJpegDecoder::get_WH(mJpeg.data(), w, h) == 1 && w == kW && h == kH;
        // The overload that takes the stream's length. `w` and `h` were already checked in the
        // line before, so its return value is enough.
        const bool sized = KivJpegDecoder::get_WH(mJpeg.data(), static_cast<int>(mJpeg.size()), w, h) == 1;
        const int decoded = KivJpegDecoder::estimateDecodeBufSize(mJpeg.data(), android::RAW_NV21, &w, &h);
        const int encoded = KivJpegEncoder::estimateEncodeBufSize(kW, kH, 90);
        // The type of the third argument picks the overload: the plain 90 above is a quality and
        // gives an estimate, while a RAW_FORMAT asks for the exact raw size, 32 * 16 * 3 / 2 =
        // 768.
        const int raw = KivJpegEncoder::estimateEncodeBufSize(kW, kH, android::RAW_NV21);
        timeval from{1, 0}, to{2, 500000};
        // From 1 s to 2 s and 500000 microseconds is 1.5 s, so the result is in milliseconds:
        // 1500.
        const bool timed = android::measure_time(&from, &to) == 1500;
        return probed && sized && decoded == kW * kH * 3 / 2 && encoded > 0 && raw == 768 && timed ? Outcome::Succeeded
                                                                                                   : Outcome::Broken;
    });
}

// --- The one-call functions, through the stand-ins ------------------------------------------

TEST_F(ExportedAllocFailure, OneCallFunctions) {
    // The one-call encoders size their output by the quality estimate, which has no room for the
    // tables of a stream as small as the other cases' frames.
    constexpr int kEW = 96, kEH = 64;
    // The buffer named `bgra` is passed as BGRA to one function and as RGBA to another. Exchanged
    // red and blue do no harm, as the checks look at the stream and not at its colours.
    Bytes nv21, bgra;
    {
        Unrefused own;
        nv21 = kivtest::syntheticNv21(kEW, kEH).data;
        bgra = kivtest::syntheticRgba(kEW, kEH);
    }
    // The callables are built here, outside the sweeps, so that what std::function may allocate
    // for its captures is not among the refused allocations.
    struct Encode {
        const char* what;
        std::function<void*(int*)> call;
    } encodes[] = {
        {"fastJpegEncodeNV21",
         [&](int* size) { return fastJpegEncodeNV21(size, nv21.data(), static_cast<int>(nv21.size()), kEW, kEH, 90); }},
        {"fastJpegEncodeBGRA",
         [&](int* size) { return fastJpegEncodeBGRA(size, bgra.data(), static_cast<int>(bgra.size()), kEW, kEH, 90); }},
        {"fastJpegEncode (Quram)",
         [&](int* size) { return fastJpegEncode(bgra.data(), kEW, kEH, PX_FORMAT_RGBA, size, 90); }},
    };
    for (const Encode& e : encodes) {
        kivtest::sweepAllocations(e.what, [&] {
            // Starts at -1, so a function that returns a buffer without setting the size fails the
            // check below.
            int size = -1;
            void* jpeg = e.call(&size);
            if (!jpeg) return Outcome::FailedCleanly;
            const bool stream = size > 4 && static_cast<unsigned char*>(jpeg)[0] == 0xFF;
            // The returned buffer belongs to the caller and is given back with free(), not with
            // delete. The first byte has to be read before this.
            std::free(jpeg);
            return stream ? Outcome::Succeeded : Outcome::Broken;
        });
    }
    struct Decode {
        const char* what;
        unsigned fourcc;  // 0: fastJpegDecodeNV21
    } decodes[] = {
        {"fastJpegDecodeNV21 (ArcSoft)", 0},
        {"fastJpegDecode NV21", PX_FORMAT_NV21},
        {"fastJpegDecode YUYV", PX_FORMAT_YUYV},
        {"fastJpegDecode BGRA (Quram)", PX_FORMAT_BGRA},
    };
    for (const Decode& d : decodes) {
        // Returns false in two cases that the sweep tells apart by `pixels`: no buffer at all
        // leaves it empty, while a picture of the wrong size has filled it.
        auto decode = [&](Bytes& pixels) {
            int w = 0, h = 0;
            void* out = d.fourcc ? fastJpegDecode(mJpeg.data(), static_cast<int>(mJpeg.size()), &w, &h, d.fourcc)
                                 : fastJpegDecodeNV21(mJpeg.data(), static_cast<int>(mJpeg.size()), &w, &h);
            if (!out) return false;
            // The functions report a width and height but no byte count, so the length is worked
            // out from the layout, with NV21 standing in for fourcc 0: 768 bytes for NV21, 1024
            // for YUYV and 2048 for BGRA.
            pixels = bytesOf(out,
                             static_cast<size_t>(PXImage_requiredSize(w, h, d.fourcc ? d.fourcc : PX_FORMAT_NV21)));
            std::free(out);
            return w == kW && h == kH;
        };
        Bytes expected;
        ASSERT_TRUE(decode(expected)) << d.what;
        kivtest::sweepAllocations(d.what, [&] {
            Bytes pixels;
            // Empty pixels mean null was returned, the documented failure. Pixels together with
            // false mean a result of the wrong size, which no refusal excuses.
            if (!decode(pixels)) return pixels.empty() ? Outcome::FailedCleanly : Outcome::Broken;
            return closeTo(pixels, expected) ? Outcome::Succeeded : Outcome::Broken;
        });
    }
}

// --- The image record ---------------------------------------------------------------------

TEST_F(ExportedAllocFailure, RecordsMadeAndCopied) {
    // 4 x 2 NV21 whose chroma lies 16 bytes from its luma.
    static unsigned char apart[24] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 11, 12};
    // Size 24 and chroma offset 16 describe the layout above. Packed tightly, 4 x 2 NV21 is 12
    // bytes with its chroma at 8, so a clone that assumed this would pick up the zeros of the gap
    // instead of 9, 10, 11, 12.
    const auto nv21WithChromaApart = [] { return PXImage_createWrap(apart, 4, 2, PX_FORMAT_NV21, 24, 16); };
    // Memory that the wrapped records point to but do not own: destroying such a record has to
    // leave this vector, and the static array above, alone.
    std::vector<unsigned char> pixels(kW * kH * 4, 7);
    // This and the next three sweeps have no source record, so they pass a maker that returns null
    // and a call that ignores its argument.
    sweepMaker(
        "PXImage_createEmpty", [] { return static_cast<PXImage*>(nullptr); },
        [](const PXImage*) { return PXImage_createEmpty(kW, kH, PX_FORMAT_NV21); });
    sweepMaker(
        "PXImage_createNew", [] { return static_cast<PXImage*>(nullptr); },
        [](const PXImage*) { return PXImage_createNew(kW, kH, PX_FORMAT_RGB8); });
    sweepMaker(
        "PXImage_createWrap", [] { return static_cast<PXImage*>(nullptr); },
        [&](const PXImage*) { return PXImage_createWrap(pixels.data(), kW, kH, PX_FORMAT_RGBA, 0, 0); });
    // Without data there are no pixels to compare. What is checked is that a record is still made,
    // with the same fields and no buffer.
    sweepMaker(
        "PXImage_createWrap without data", [] { return static_cast<PXImage*>(nullptr); },
        [](const PXImage*) { return PXImage_createWrap(nullptr, kW, kH, PX_FORMAT_RGBA, 5, 6); });
    sweepMaker(
        "PXImage_clone", [] { return filled(kW, kH, PX_FORMAT_YUYV); }, PXImage_clone);
    // The clone is compared with an unrefused clone and the source with its own earlier state, so
    // neither layout is spelled out here.
    sweepMaker("PXImage_clone of separate chroma", nv21WithChromaApart, PXImage_clone);
    sweepMaker(
        "PXImage_cloneHeader", [] { return filled(kW, kH, PX_FORMAT_BGRA); }, PXImage_cloneHeader);
    sweepMaker(
        "PXImage_copyAndConvert NV21 to RGBA", [] { return filled(kW, kH, PX_FORMAT_NV21); },
        [](const PXImage* src) { return PXImage_copyAndConvert(src, PX_FORMAT_RGBA); });
    sweepMaker(
        "PXImage_copyAndConvert BGRA to NV12 (libcsc)", [] { return filled(kW, kH, PX_FORMAT_BGRA); },
        [](const PXImage* src) { return PXImage_copyAndConvert(src, PX_FORMAT_NV12); });
}

TEST_F(ExportedAllocFailure, RecordBuffers) {
    std::vector<unsigned char> other(64, 1);
    // Two starting states. The header-only record gives PXImage_allocate something to do; the
    // owning one has a buffer that wrap, deallocate and reset must let go of, or the sweep finds
    // it still held.
    const auto headerOnly = [] { return Records{PXImage_createEmpty(kW, kH, PX_FORMAT_NV12), nullptr}; };
    const auto owning = [] { return Records{filled(kW, kH, PX_FORMAT_NV12), nullptr}; };
    // The last argument sets freshPixels: a newly allocated buffer has no defined contents, so two
    // successful runs may differ in them.
    sweepOnRecords(
        "PXImage_allocate", headerOnly, [](const Records& r) { return PXImage_allocate(r.src); },
        {PX_ERROR_ALLOC_FAILED}, true);
    // `other` belongs to the test and outlives the sweep, so when the wrapped record is destroyed
    // the vector's memory must not be freed with it.
    sweepOnRecords("PXImage_wrap", owning, [&](const Records& r) { return PXImage_wrap(r.src, other.data(), 64, 0); },
                   {});
    // The returned difference serves as the code: 0 when PXImage_size still reports the 768 bytes
    // of the layout after the buffer is gone. A smaller size would be negative and stop the sweep
    // at its reference run.
    sweepOnRecords("PXImage_deallocate, size, requiredSize", owning,
                   [](const Records& r) {
                       PXImage_deallocate(r.src);
                       return static_cast<int>(PXImage_size(r.src)) - PXImage_requiredSize(kW, kH, PX_FORMAT_NV12);
                   },
                   {});
    // PXImage_reset gives no result of its own, so the constant 0 leaves the verdict to the state
    // of the record.
    sweepOnRecords("PXImage_reset", owning,
                   [](const Records& r) {
                       PXImage_reset(r.src);
                       return 0;
                   },
                   {});
    // The record is made unrefused and given up inside the run. There is no result to judge; the
    // sweep itself looks at whether anything is still held afterwards.
    kivtest::sweepAllocations("PXImage_destroy", [] {
        PXImage* img = nullptr;
        {
            Unrefused own;
            img = filled(kW, kH, PX_FORMAT_RGBA);
        }
        PXImage_destroy(img);
        return Outcome::Succeeded;
    });
}

// --- Conversion, outside converters, image operations -------------------------------------

TEST_F(ExportedAllocFailure, ConversionsAndOutsideConverters) {
    // Returns a maker rather than records, because the sweep needs a new pair for each run. The
    // formats are captured by value, as the maker is used after this lambda has returned. The
    // destination is filled too, so a failed call that wrote to it is noticed.
    const auto pair = [](unsigned from, unsigned to) {
        return [from, to] { return Records{filled(kW, kH, from), filled(kW, kH, to)}; };
    };
    const auto convert = [](const Records& r) { return PXImage_convert(r.src, r.dst); };
    // No failure is allowed for PXImage_convert, neither here nor for the pair that goes through
    // libcsc.
    sweepOnRecords("PXImage_convert NV21 to BGR8", pair(PX_FORMAT_NV21, PX_FORMAT_BGR8), convert, {});
    sweepOnRecords("PXImage_convert BGRA to NV12 (libcsc)", pair(PX_FORMAT_BGRA, PX_FORMAT_NV12), convert, {});
    // The same pair of formats as in the sweep before, but calling the outside converter directly.
    // Here it may decline with PX_ERROR_UNSUPPORTED, a result that PXImage_convert must not pass
    // on.
    sweepOnRecords("csc_run", pair(PX_FORMAT_BGRA, PX_FORMAT_NV12),
                   [](const Records& r) { return csc_run(r.src, r.dst); }, {PX_ERROR_UNSUPPORTED});
    // One converter serves all runs of the sweep below, so only the conversion is exposed to
    // refusals. It is created unrefused because a refused opening of the module would last for the
    // rest of the process. For that reason this test also has to stay ahead of the next one: gtest
    // runs the tests of a suite in the order of their definition unless told to shuffle.
    PXConverter* converter = nullptr;
    {
        Unrefused own;
        converter = PXConverter_create(kW, kH, PX_FORMAT_NV21, PX_FORMAT_RGBA);
    }
    ASSERT_NE(converter, nullptr) << "the stand-in libpxcore_csc.so did not load";
    sweepOnRecords("PXConverter_convert", pair(PX_FORMAT_NV21, PX_FORMAT_RGBA),
                   [converter](const Records& r) { return PXConverter_convert(converter, r.src, r.dst); }, {});
    PXConverter_release(converter);
    kivtest::sweepAllocations("PXConverter_release", [] {
        PXConverter* made = nullptr;
        {
            Unrefused own;
            made = PXConverter_create(kW, kH, PX_FORMAT_NV21, PX_FORMAT_RGBA);
        }
        PXConverter_release(made);
        // `made` is compared with null only and not followed, since the converter is already gone.
        return made ? Outcome::Succeeded : Outcome::Broken;
    });
}

// The library remembers for the rest of the process that the converter module could not be
// opened, and an opening that ran out of memory counts: after such a refusal every create gives
// null without trying, so a sweep may end there rather than with a converter. Up to that point
// each refusal must give null or a working converter, and hold nothing.
TEST_F(ExportedAllocFailure, ConverterCreateUntilTheModuleIsGivenUp) {
    // The loop is written out instead of using sweepAllocations, because a run here can change the
    // outcome of all later ones. `n` is the allocation to refuse, counted from 1; if a creation
    // took five, the round with n = 6 would meet no refusal and end the loop. The limit of 10000
    // keeps it finite.
    std::uint64_t n = 1;
    for (; n < 10000; ++n) {
        // Taken anew in each round, so that whatever an earlier round left in place is not counted
        // against this one.
        const std::int64_t held = kivtest::FailingAlloc::outstanding();
        PXConverter* made = nullptr;
        bool fired = false;
        {
            // The refusal covers the creation alone. The scope ends before the assertions, whose
            // messages allocate, and `fired` is read while it is still in force.
            kivtest::ScopedFailNth refusal(n);
            made = PXConverter_create(kW, kH, PX_FORMAT_NV21, PX_FORMAT_RGBA);
            fired = kivtest::FailingAlloc::fired();
        }
        // A null without a refusal in that round is a real failure: the loop has already ended if
        // the module was given up in an earlier round.
        ASSERT_TRUE(fired || made) << "allocation " << n << ": no refusal met, yet no converter";
        PXConverter_release(made);
        EXPECT_EQ(kivtest::FailingAlloc::outstanding(), held) << "allocation " << n << " refused";
        if (!fired) break;
        // The refusal was met and got round, so the next allocation is tried.
        if (made) continue;
        // Tells a passing failure from a lasting one. With all memory granted, a second null means
        // the module was given up and more rounds would test nothing; a converter means just that
        // one attempt failed.
        PXConverter* again = PXConverter_create(kW, kH, PX_FORMAT_NV21, PX_FORMAT_RGBA);
        if (!again) break;  // given up for good
        PXConverter_release(again);
    }
    // Shows in the printed line which of the two ends was reached. Both are accepted, so there is
    // no assertion on it.
    PXConverter* last = PXConverter_create(kW, kH, PX_FORMAT_NV21, PX_FORMAT_RGBA);
    std::printf("PXConverter_create: %llu refusals until %s\n", static_cast<unsigned long long>(n),
                last ? "a converter" : "the module was given up");
    PXConverter_release(last);
}

TEST_F(ExportedAllocFailure, CropDrawRotateScale) {
    // Makes a source of the usual size and a destination of the given one. Without a buffer the
    // destination has its dimensions but no memory, so the operation has to allocate it and, when
    // refused, leave the record without one.
    const auto into = [](unsigned format, int w, int h, bool withBuffer) {
        return [=] {
            return Records{filled(kW, kH, format),
                           withBuffer ? filled(w, h, format) : PXImage_createEmpty(w, h, format)};
        };
    };
    sweepOnRecords("PXImage_crop into a header-only record", into(PX_FORMAT_NV21, 8, 6, false),
                   [](const Records& r) { return PXImage_crop(r.src, r.dst, 4, 2); }, {PX_ERROR_ALLOC_FAILED});
    sweepOnRecords("PXImage_drawImage", into(PX_FORMAT_RGBA, 40, 20, true),
                   [](const Records& r) { return PXImage_drawImage(r.src, r.dst, -3, 5); }, {PX_ERROR_ALLOC_FAILED});
    for (unsigned format : {PX_FORMAT_RGBA, PX_FORMAT_NV21, PX_FORMAT_BGR8}) {
        // The rotation is in place, so there is no second record and the source itself is judged.
        // After 90 and 270 it is 16 x 32, after 180 still 32 x 16. A refused turn must leave the
        // old size, pixels and buffer address.
        for (int angle : {90, 180, 270}) {
            sweepOnRecords(
                "PXImage_rotate " + kivtest::fourccName(format) + " " + std::to_string(angle),
                [format] {
                    return Records{filled(kW, kH, format), nullptr};
                },
                [angle](const Records& r) { return PXImage_rotate(r.src, angle); }, {PX_ERROR_ALLOC_FAILED});
        }
    }
    // The destination is given with its sides exchanged, 16 x 32, as a turn by 270 needs.
    for (unsigned format : {PX_FORMAT_RGBA, PX_FORMAT_NV21, PX_FORMAT_GREY}) {
        sweepOnRecords(
            "PXImage_rotateInto " + kivtest::fourccName(format),
            [format] {
                return Records{filled(kW, kH, format), filled(kH, kW, format)};
            },
            [](const Records& r) { return PXImage_rotateInto(r.src, r.dst, 270); }, {PX_ERROR_ALLOC_FAILED});
    }
    // It takes no memory of its own: no refusal may reach it.
    for (unsigned format : {PX_FORMAT_RGBA, PX_FORMAT_RGB8, PX_FORMAT_GREY}) {
        sweepOnRecords(
            "PXImage_orientInto " + kivtest::fourccName(format),
            [format] {
                return Records{filled(kW, kH, format), filled(kH, kW, format)};
            },
            [](const Records& r) { return PXImage_orientInto(r.src, r.dst, 7); }, {});
    }
    // Neither ratio is whole, and they go opposite ways: the width shrinks from 32 to 13 while the
    // height grows from 16 to 29. The buffer for the result is the library's to allocate.
    sweepOnRecords(
        "PXImage_scale into a header-only record",
        [] {
            return Records{filled(kW, kH, PX_FORMAT_RGBA), PXImage_createEmpty(13, 29, PX_FORMAT_RGBA)};
        },
        [](const Records& r) { return PXImage_scale(r.src, r.dst); }, {PX_ERROR_ALLOC_FAILED});
}

// --- JPEG and file I/O -------------------------------------------------------------------

TEST_F(ExportedAllocFailure, JpegAndFiles) {
    sweepMaker(
        "PXImage_encodeToJpeg (Quram)", [] { return filled(kW, kH, PX_FORMAT_RGBA); },
        [](const PXImage* src) { return PXImage_encodeToJpeg(src, 90); });
    // Made in a lambda called at once, so that the guard ends with it and the result can still be
    // const.
    const Bytes png = [&] {
        Unrefused own;
        return kivtest::pngEncodeRgba(mRgba, kW, kH);
    }();
    // The cast gives both pointers one type, which the braced list needs. PNG data goes to the
    // same function, although its name speaks of JPEG.
    for (const Bytes* stream : {static_cast<const Bytes*>(&mJpeg), &png}) {
        for (unsigned format : {PX_FORMAT_NV21, PX_FORMAT_RGBA, PX_FORMAT_YVYU}) {
            // A 0 x 0 record without memory has to take its size from the stream; a filled 32 x 16
            // one already has a buffer, which a failed decode must leave in place with its old
            // pixels.
            for (bool withBuffer : {false, true}) {
                sweepOnRecords(
                    std::string("PXImage_decodeFromJpeg ") + (stream == &png ? "PNG" : "JPEG") + " into " +
                        kivtest::fourccName(format) + (withBuffer ? " with a buffer" : ""),
                    [=] {
                        return Records{withBuffer ? filled(kW, kH, format) : PXImage_createEmpty(0, 0, format),
                                       nullptr};
                    },
                    [stream](const Records& r) {
                        return PXImage_decodeFromJpeg(r.src, stream->data(), static_cast<unsigned>(stream->size()));
                    },
                    {PX_ERROR_ALLOC_FAILED, PX_ERROR_CODEC_FAILED});
            }
        }
    }
    const std::string dir = kivtest::makeTempDir();
    // For each name the save sweep has to come first: the load and fsize sweeps read the file that
    // it leaves.
    for (const char* name : {"/out.jpg", "/out.png"}) {
        const std::string path = dir + name;
        sweepOnRecords(
            std::string("PXImage_saveToFile ") + name,
            [this] {
                return Records{smoothRgba(), nullptr};
            },
            [path](const Records& r) {
                // Clears away the file of the previous run. Otherwise the check below would find
                // that one and blame a save that had left nothing.
                std::remove(path.c_str());
                const int code = PXImage_saveToFile(r.src, path.c_str(), 90);
                // A failed save must not leave a partial file behind. This is checked here because
                // sweepOnRecords sees nothing but the record and the code.
                struct stat written;
                if (code < 0 && stat(path.c_str(), &written) == 0) {
                    ADD_FAILURE() << path << ": a failed save left a file of " << written.st_size << " bytes";
                }
                return code;
            },
            {PX_ERROR_ALLOC_FAILED, PX_ERROR_NOT_IMPLEMENTED});
        // Starts from an empty 0 x 0 record, which a failed load must leave exactly so.
        sweepOnRecords(
            std::string("PXImage_loadFromFile ") + name,
            [] {
                return Records{PXImage_createEmpty(0, 0, PX_FORMAT_NV12), nullptr};
            },
            [path](const Records& r) { return PXImage_loadFromFile(r.src, path.c_str()); },
            {PX_ERROR_ALLOC_FAILED, PX_ERROR_IO_FAILED, PX_ERROR_CODEC_FAILED});
        kivtest::sweepAllocations(std::string("fsize ") + name, [path] {
            FILE* file = nullptr;
            {
                // Opening the file allocates inside the C library and is not what is tested, so it
                // stays out of the sweep.
                Unrefused own;
                file = std::fopen(path.c_str(), "rb");
            }
            const int length = fsize(file);
            std::fclose(file);
            return length > 0 ? Outcome::Succeeded : Outcome::Broken;
        });
        // The file goes before the directory, as rmdir removes empty directories only.
        std::remove(path.c_str());
    }
    rmdir(dir.c_str());
}

// --- The library's own codec interface ----------------------------------------------------

// A call on a fresh handle (made as the test's own set-up): KIVCODEC_ERROR_OUT_OF_MEMORY with a
// reason is the failure a refusal may give; a success must give the bytes the unrefused call gave.
void sweepCodecCall(const std::string& what, const std::function<int(kivcodec_context*, Bytes&)>& call) {
    // Filled by the unrefused run and compared byte for byte in the sweep. There is no tolerance
    // as in closeTo: a call on this interface that reports success must give exactly the same
    // output.
    Bytes expected;
    {
        Unrefused own;
        kivcodec_context* ctx = kivcodec_create();
        const int status = call(ctx, expected);
        // Copied into a string before the context is destroyed, because the message is the
        // context's own.
        const std::string reason = kivcodec_last_error(ctx);
        kivcodec_destroy(ctx);
        // A call the interface declares but this build does not offer yet has nothing to sweep;
        // its sweep starts once it does.
        if (status == KIVCODEC_ERROR_UNSUPPORTED) {
            std::printf("%s: %s, not swept\n", what.c_str(), reason.c_str());
            return;
        }
        // Leaves this function only; the calling test goes on with its other calls.
        ASSERT_EQ(status, KIVCODEC_OK) << what << ": " << reason;
    }
    kivtest::sweepAllocations(what, [&] {
        kivcodec_context* ctx = nullptr;
        {
            Unrefused own;
            ctx = kivcodec_create();
        }
        Bytes got;
        // The refusals reach all of `call`, so each callback has to guard the buffers it makes for
        // the test, by bytesOf or an Unrefused of its own.
        const int status = call(ctx, got);
        Unrefused own;
        const std::string reason = kivcodec_last_error(ctx);
        kivcodec_destroy(ctx);
        if (status == KIVCODEC_OK) return got == expected ? Outcome::Succeeded : Outcome::Broken;
        // The status alone is not enough: a failure without a message for the caller goes on to be
        // reported as broken.
        if (status == KIVCODEC_ERROR_OUT_OF_MEMORY && !reason.empty()) return Outcome::FailedCleanly;
        ADD_FAILURE() << what << ": status " << status << " (" << kivcodec_status_text(status) << "): " << reason;
        return Outcome::Broken;
    });
}

TEST_F(ExportedAllocFailure, CodecInterfaceOfTheLibrary) {
    // The one sweep in which creating a context is itself refused; null is its clean failure,
    // there being no context to ask for a reason.
    kivtest::sweepAllocations("kivcodec_create, kivcodec_destroy", [] {
        kivcodec_context* ctx = kivcodec_create();
        if (!ctx) return Outcome::FailedCleanly;
        kivcodec_destroy(ctx);
        return Outcome::Succeeded;
    });
    // Nothing here may fail. The init functions must enter the size of their structure, freeing
    // null must be harmless, an unknown status such as 12345 must still have a text, and asking
    // for the last error without a context must give a string.
    kivtest::sweepAllocations("options, status texts, kivcodec_free", [] {
        kivcodec_decode_options decode;
        kivcodec_encode_options encode;
        kivcodec_transform_options transform;
        kivcodec_png_options png;
        kivcodec_resample_options resample;
        kivcodec_resample_options_init(&resample);
        kivcodec_decode_options_init(&decode);
        kivcodec_encode_options_init(&encode);
        kivcodec_transform_options_init(&transform);
        kivcodec_png_options_init(&png);
        kivcodec_free(nullptr);
        const bool texts = *kivcodec_status_text(KIVCODEC_ERROR_OUT_OF_MEMORY) && *kivcodec_status_text(12345) &&
                           kivcodec_last_error(nullptr) != nullptr;
        return texts && decode.size == sizeof decode && png.size == sizeof png && resample.size == sizeof resample
                   ? Outcome::Succeeded
                   : Outcome::Broken;
    });
    const Bytes& jpeg = mJpeg;
    sweepCodecCall("kivcodec_read_header with metadata", [&](kivcodec_context* ctx, Bytes& out) {
        kivcodec_decode_options options;
        kivcodec_decode_options_init(&options);
        // Asks for the metadata segments as well, so that the copies made of them are among the
        // allocations refused.
        options.flags = KIVCODEC_DECODE_METADATA;
        kivcodec_header header{};
        header.size = sizeof header;
        const int status = kivcodec_read_header(ctx, jpeg.data(), jpeg.size(), &options, &header);
        const kivcodec_segment* segments = nullptr;
        // Stays 0 unless the call below sets it, so the loop over the segments is skipped when
        // there are none.
        size_t count = 0;
        kivcodec_get_segments(ctx, &segments, &count);
        // `sizeof` applies to header.width alone and the result is doubled, so the copy takes the
        // width and as many bytes again after it.
        out = bytesOf(&header.width, sizeof header.width * 2);
        // What the handle keeps, also after a failed read, is its own copy: a record left
        // pointing into the caller's stream would dangle once the caller frees it.
        for (size_t i = 0; i < count; ++i)
            if (segments[i].data >= jpeg.data() && segments[i].data < jpeg.data() + jpeg.size())
                return static_cast<int>(KIVCODEC_ERROR_INTERNAL);
        // The internal error returned from the loop is neither success nor lack of memory, so
        // sweepCodecCall reports it in the reference run and in the refused ones alike.
        return status;
    });
    sweepCodecCall("kivcodec_read_quant_tables", [&](kivcodec_context* ctx, Bytes& out) {
        kivcodec_quant_tables tables{};
        tables.size = sizeof tables;
        const int status = kivcodec_read_quant_tables(ctx, jpeg.data(), jpeg.size(), &tables);
        // Copied even after a failure, which does no harm: the tables start zeroed, and the bytes
        // are compared only when the status is KIVCODEC_OK.
        out = bytesOf(&tables.values[0][0], sizeof tables.values);
        return status;
    });
    for (unsigned format : {PX_FORMAT_RGBA, PX_FORMAT_NV21}) {
        sweepCodecCall("kivcodec_decode into " + kivtest::fourccName(format), [&](kivcodec_context* ctx, Bytes& out) {
            kivcodec_decode_options options;
            kivcodec_decode_options_init(&options);
            options.format = format;
            options.flags = KIVCODEC_DECODE_METADATA;
            // Zeroed, so that data[0] is null until the decoder sets it and can be passed to
            // kivcodec_free below after a failure.
            kivcodec_planes image{};
            const int status = kivcodec_decode(ctx, jpeg.data(), jpeg.size(), &options, &image);
            kivcodec_warnings warnings{};
            warnings.size = sizeof warnings;
            // Called after failed decodes too, to run the query on a context in that state. Its
            // figures are not compared.
            kivcodec_get_warnings(ctx, &warnings);
            if (status == KIVCODEC_OK) {
                // Reads the whole picture from the first plane's pointer: for NV21 that is 768
                // bytes, so the chroma is expected right behind the luma in one block.
                out = bytesOf(image.data[0],
                              static_cast<size_t>(PXImage_requiredSize(image.width, image.height, format)));
            }
            kivcodec_free(image.data[0]);
            return status;
        });
    }
    sweepCodecCall("kivcodec_decode_into YUVP planes", [&](kivcodec_context* ctx, Bytes& out) {
        {
            Unrefused own;
            out.assign(kW * kH * 3 / 2, 0);
        }
        // Three planes in one buffer of the test's: luma at 0 with rows of 32, then two chroma
        // planes with rows of 16 at 512 and at 32 * 16 * 5 / 4 = 640, each 128 bytes long. They
        // end at 768, the size assigned above.
        kivcodec_planes image{PX_FORMAT_YUVP, kW, kH, {kW, kW / 2, kW / 2}, {}};
        image.data[0] = out.data();
        image.data[1] = out.data() + kW * kH;
        image.data[2] = out.data() + kW * kH * 5 / 4;
        return kivcodec_decode_into(ctx, jpeg.data(), jpeg.size(), nullptr, &image);
    });
    sweepCodecCall("kivcodec_encode NV21", [&](kivcodec_context* ctx, Bytes& out) {
        // Luma and interleaved chroma both have rows of 32 bytes; the chroma begins after the 512
        // bytes of luma.
        kivcodec_planes image{PX_FORMAT_NV21, kW, kH, {kW, kW, 0}, {}};
        image.data[0] = mFrame.data();
        image.data[1] = mFrame.data() + kW * kH;
        void* stream = nullptr;
        size_t size = 0;
        const int status = kivcodec_encode(ctx, &image, nullptr, &stream, &size);
        if (status == KIVCODEC_OK) out = bytesOf(stream, size);
        // Freed on both outcomes; `stream` starts as null for a call that fails before making
        // anything.
        kivcodec_free(stream);
        return status;
    });
    sweepCodecCall("kivcodec_transform rotate 90", [&](kivcodec_context* ctx, Bytes& out) {
        kivcodec_transform_options options;
        kivcodec_transform_options_init(&options);
        options.turn = KIVCODEC_TURN_ROTATE_90;
        void* stream = nullptr;
        size_t size = 0;
        const int status = kivcodec_transform(ctx, jpeg.data(), jpeg.size(), &options, &stream, &size);
        if (status == KIVCODEC_OK) out = bytesOf(stream, size);
        kivcodec_free(stream);
        return status;
    });
    // The small frame is one band; the larger one three bands on the pool, each primed from the
    // rows before it: a refusal in any one of them fails the call, and every band's buffers go back.
    const Bytes bandedRgba = kivtest::syntheticRgba(320, 240);
    // Holds a reference to the pixels, so the buffers named in the list below must outlive the
    // loop, as mRgba and bandedRgba do.
    struct PngFrame {
        const char* name;
        const Bytes& rgba;
        int width, height;
    };
    for (const PngFrame& frame : {PngFrame{"kivcodec_encode_png RGBA", mRgba, kW, kH},
                                  PngFrame{"kivcodec_encode_png RGBA, three bands", bandedRgba, 320, 240}}) {
        sweepCodecCall(frame.name, [&](kivcodec_context* ctx, Bytes& out) {
            kivcodec_planes image{PX_FORMAT_RGBA, frame.width, frame.height, {frame.width * 4, 0, 0}, {}};
            // The plane pointers are not const because the structure serves for output as well;
            // the encoder is given this picture as input.
            image.data[0] = const_cast<unsigned char*>(frame.rgba.data());
            void* png = nullptr;
            size_t size = 0;
            const int status = kivcodec_encode_png(ctx, &image, nullptr, &png, &size);
            if (status == KIVCODEC_OK) out = bytesOf(png, size);
            kivcodec_free(png);
            return status;
        });
    }
    for (uint32_t filter : {KIVCODEC_FILTER_LANCZOS3, KIVCODEC_FILTER_LINEAR}) {
        sweepCodecCall("kivcodec_resample RGBA, filter " + std::to_string(filter), [&](kivcodec_context* ctx,
                                                                                       Bytes& out) {
            {
                Unrefused own;
                // 13 * 7 * 4 = 364 bytes, owned by the test. The resampler writes into them
                // directly, so there is nothing to free afterwards.
                out.assign(13 * 7 * 4, 0);
            }
            kivcodec_resample_options options;
            kivcodec_resample_options_init(&options);
            options.filter = filter;
            const kivcodec_planes src{PX_FORMAT_RGBA, kW, kH, {kW * 4, 0, 0}, {mRgba.data(), nullptr, nullptr}};
            const kivcodec_planes dst{PX_FORMAT_RGBA, 13, 7, {13 * 4, 0, 0}, {out.data(), nullptr, nullptr}};
            return kivcodec_resample(ctx, &src, &options, &dst);
        });
    }
}

// PNM and BMP through the same interface: 16-bit samples (scaled through a table), a BMP into a
// YUV layout (through the chroma assembler), the 8-bit view, and both writers.
TEST_F(ExportedAllocFailure, PnmAndBmpOfTheCodecInterface) {
    // Both PPM files share this beginning and differ in the maximum value: 255 means one byte per
    // sample, 65535 means two, the high byte first.
    const std::string head = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n";
    Bytes ppm8(head.begin(), head.end()), ppm16(head.begin(), head.end());
    for (const char c : std::string("255\n")) ppm8.push_back(static_cast<unsigned char>(c));
    for (const char c : std::string("65535\n")) ppm16.push_back(static_cast<unsigned char>(c));
    Bytes bmp = {'B', 'M'};
    // BMP fields are little-endian: 54 is written as 36 00 00 00 in hexadecimal.
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // In order: file size 54 + 2048 = 2102, reserved, offset of the pixels, length of the info
    // header, width, height, and two 16-bit fields in one write, 1 plane in the low half and 32
    // bits per pixel in the high half.
    put32(54 + kW * kH * 4), put32(0), put32(54), put32(40), put32(kW), put32(kH), put32(1 | 32 << 16);
    // Six zero fields complete the header: 2 + 7 * 4 + 6 * 4 = 54 bytes, as the pixel offset says.
    // The height is positive, so BMP readers take the rows from the bottom up and the picture is
    // upside down; that doesn't matter, as each call is compared with itself.
    for (int i = 0; i < 6; ++i) put32(0);
    for (int i = 0; i < kW * kH; ++i) {
        const unsigned char* p = &mRgba[static_cast<size_t>(i) * 4];
        ppm8.insert(ppm8.end(), p, p + 3);
        // Pairs different bytes in each 16-bit sample, so the low byte carries something too: a
        // pixel 10, 20, 30 gives a first sample of 10 * 256 + 20 = 2580.
        ppm16.insert(ppm16.end(), {p[0], p[1], p[1], p[2], p[2], p[0]});
        // BMP stores blue first, so red and blue change places.
        bmp.insert(bmp.end(), {p[2], p[1], p[0], p[3]});
    }
    struct Decode {
        const char* what;
        const Bytes& file;
        uint32_t format;
    };
    // The entries refer to the file buffers without copying them; both were completed above and
    // are not changed again.
    for (const Decode& d : {Decode{"kivcodec_decode of a 16-bit PPM", ppm16, PX_FORMAT_RGB8},
                            Decode{"kivcodec_decode of a BMP into NV21", bmp, PX_FORMAT_NV21}}) {
        sweepCodecCall(d.what, [&](kivcodec_context* ctx, Bytes& out) {
            kivcodec_decode_options options;
            kivcodec_decode_options_init(&options);
            options.format = d.format;
            kivcodec_planes image{};
            const int status = kivcodec_decode(ctx, d.file.data(), d.file.size(), &options, &image);
            if (status == KIVCODEC_OK)
                out = bytesOf(image.data[0],
                              static_cast<size_t>(PXImage_requiredSize(image.width, image.height, d.format)));
            kivcodec_free(image.data[0]);
            return status;
        });
    }
    sweepCodecCall("kivcodec_decode_into BGRA of a BMP", [&](kivcodec_context* ctx, Bytes& out) {
        {
            Unrefused own;
            out.assign(kW * kH * 4, 0);
        }
        // One plane with rows of 128 bytes, in the caller's buffer, which the sweep then compares
        // as it stands.
        kivcodec_planes image{PX_FORMAT_BGRA, kW, kH, {kW * 4, 0, 0}, {out.data()}};
        return kivcodec_decode_into(ctx, bmp.data(), bmp.size(), nullptr, &image);
    });
    sweepCodecCall("kivcodec_view_pixels and kivcodec_read_header of a PPM", [&](kivcodec_context* ctx, Bytes& out) {
        kivcodec_planes view{};
        kivcodec_header header{};
        header.size = sizeof header;
        int status = kivcodec_read_header(ctx, ppm8.data(), ppm8.size(), nullptr, &header);
        // The second call runs only if the first one succeeded, so `status` names the first
        // failure.
        if (status == KIVCODEC_OK) status = kivcodec_view_pixels(ctx, ppm8.data(), ppm8.size(), nullptr, &view);
        // 32 * 16 * 3 = 1536 bytes of RGB. The view is copied while the context and the file still
        // exist, and it is not freed here.
        if (status == KIVCODEC_OK) out = bytesOf(view.data[0], kW * kH * 3);
        return status;
    });
    // Each file kind is written twice on one context, first in colour and then in grey.
    for (const uint32_t kind : {KIVCODEC_KIND_PNM, KIVCODEC_KIND_BMP}) {
        sweepCodecCall("kivcodec_encode_raster kind " + std::to_string(kind), [&](kivcodec_context* ctx, Bytes& out) {
            kivcodec_planes image{PX_FORMAT_RGBA, kW, kH, {kW * 4, 0, 0}, {}};
            image.data[0] = mRgba.data();
            kivcodec_raster_options options;
            kivcodec_raster_options_init(&options);
            options.kind = kind;
            void* file = nullptr;
            size_t size = 0;
            int status = kivcodec_encode_raster(ctx, &image, &options, &file, &size);
            if (status == KIVCODEC_OK) out = bytesOf(file, size);
            kivcodec_free(file);
            options.flags = KIVCODEC_RASTER_GREY;
            if (status == KIVCODEC_OK) status = kivcodec_encode_raster(ctx, &image, &options, &file, &size);
            if (status == KIVCODEC_OK) {
                const Bytes grey = bytesOf(file, size);
                Unrefused own;
                // The grey file is appended to the colour one, so a single comparison in
                // sweepCodecCall covers both.
                out.insert(out.end(), grey.begin(), grey.end());
            }
            kivcodec_free(file);
            return status;
        });
    }
}

// --- Diagnostics, timing probe, sort --------------------------------------------------------

TEST_F(ExportedAllocFailure, LogSinksTimerAndSort) {
    // Every level through, so that the sinks and the Android log stand-in do all their work.
    const int quietest = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    // The log functions give no result to judge. The runs check that a refusal in the middle of a
    // message is survived and that nothing stays allocated.
    kivtest::sweepAllocations("AndroidLogMsg, DefaultLogMsg through RW_LogMsg", [] {
        AndroidLogMsg(RW_LOG_ERROR, "%s %d", "sweep line", 1);
        DefaultLogMsg(RW_LOG_DEBUG, "%s %d", "sweep line", 2);
        RW_LogMsg(RW_LOG_WARN, "%s %d", "sweep line", 3);
        return Outcome::Succeeded;
    });
    // The level is set for the whole process, so the earlier one is put back for the tests that
    // follow.
    __android_log_set_minimum_priority(quietest);
    // Covers both constructors, an intermediate stamp and the call operator. Elapsed times vary
    // from run to run, so the check is only that they are not negative.
    kivtest::sweepAllocations("TimeStat", [] {
        TimeStat probe("sweep", true);
        TimeStat tagged("tag", "sweep", 7, true);
        probe.TimeStamp("half");
        return probe() >= 0 && tagged() >= 0 ? Outcome::Succeeded : Outcome::Broken;
    });
    kivtest::sweepAllocations("sort, swap", [] {
        int values[] = {3, 1, 2};
        char buffers[3][256] = {"a", "b", "c"};
        // `names` points into writable buffers, since both functions are handed the names together
        // with the values.
        char* names[] = {buffers[0], buffers[1], buffers[2]};
        sort(values, names, 0, 2);  // largest first: 3 2 1
        // Exchanging the two ends turns 3 2 1 into 1 2 3, so the one check below covers the sort
        // and the swap.
        swap(&values[0], &values[2], names[0], names[2]);
        return values[0] == 1 && values[1] == 2 && values[2] == 3 ? Outcome::Succeeded : Outcome::Broken;
    });
}

}  // namespace
