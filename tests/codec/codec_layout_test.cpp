// The binary layout that plug-ins and callers are built against: job records, codec members and
// the slots of the virtual tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"

using namespace android;

namespace {

// Pins byte offsets and virtual-table positions to literal numbers, so that a reordered field or
// method fails here. The record tests compare offsetof results with the 32-bit or 64-bit numbers
// that fit the pointer size. The object test takes live codecs from getInstance, measures how far
// members lie from the start of the object, then releases them. The slot tests read the table
// pointer from the start of an object and call entries by index through casts, passing the object
// itself as the first argument.
template <typename Object, typename Member>
std::ptrdiff_t offsetIn(const Object& object, const Member& member) {
    return reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&object);
}

// Offsets counted in pointers let one expectation serve both ABIs: 3 * kWord is 12 on a 32-bit
// build and 24 on a 64-bit one.
constexpr std::ptrdiff_t kWord = sizeof(void*);

}  // namespace

TEST(CodecLayout, EncoderRecordFieldsFollowEachOtherInOrder) {
    // On the 32-bit ABI every field is one 4-byte word: 48 bytes.
    const std::size_t offsets[] = {offsetof(jpeg_encoder, inBuf),      offsetof(jpeg_encoder, inBufSize),
                                   offsetof(jpeg_encoder, reserved0),  offsetof(jpeg_encoder, reserved1),
                                   offsetof(jpeg_encoder, width),      offsetof(jpeg_encoder, height),
                                   offsetof(jpeg_encoder, format),     offsetof(jpeg_encoder, outBuf),
                                   offsetof(jpeg_encoder, outBufSize), offsetof(jpeg_encoder, quality),
                                   offsetof(jpeg_encoder, listener),   offsetof(jpeg_encoder, jpegSize)};
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(jpeg_encoder), 48u);
        for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(offsets[i], 4 * i) << "field " << i;
    } else {
        // Pointers are 8 bytes here and aligned to 8. outBuf falls on 32 without a gap, while
        // jpegSize ends at byte 60 and the record is padded to 64.
        const std::size_t natural[] = {0, 8, 12, 16, 20, 24, 28, 32, 40, 44, 48, 56};
        EXPECT_EQ(sizeof(jpeg_encoder), 64u);
        for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(offsets[i], natural[i]) << "field " << i;
    }
}

TEST(CodecLayout, DecoderRecordFieldsFollowEachOtherInOrder) {
    const std::size_t offsets[] = {offsetof(jpeg_decoder, inBuf),    offsetof(jpeg_decoder, inBufSize),
                                   offsetof(jpeg_decoder, outBuf),   offsetof(jpeg_decoder, outBufSize),
                                   offsetof(jpeg_decoder, format),   offsetof(jpeg_decoder, listener),
                                   offsetof(jpeg_decoder, reserved), offsetof(jpeg_decoder, width),
                                   offsetof(jpeg_decoder, height)};
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(jpeg_decoder), 36u);
        for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(offsets[i], 4 * i) << "field " << i;
    } else {
        // inBufSize ends at 12, so four bytes of padding put the pointer outBuf at 16. height ends
        // at 52, and the tail is padded to 56.
        const std::size_t natural[] = {0, 8, 16, 24, 28, 32, 40, 44, 48};
        EXPECT_EQ(sizeof(jpeg_decoder), 56u);
        for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(offsets[i], natural[i]) << "field " << i;
    }
}

TEST(CodecLayout, CodecObjectsAreTablePointerThenLibraryHandleThenJob) {
    KivJpegLibjpegEnc* encoder = KivJpegLibjpegEnc::getInstance();
    KivJpegLibjpegDec* decoder = KivJpegLibjpegDec::getInstance();
    // The table pointer fills the first word, so the first data member starts one word in.
    EXPECT_EQ(offsetIn(*encoder, encoder->mLibHandle), kWord);
    EXPECT_EQ(offsetIn(*encoder, encoder->mJob), 2 * kWord);
    EXPECT_EQ(offsetIn(*decoder, decoder->mLibHandle), kWord);
    EXPECT_EQ(offsetIn(*decoder, decoder->mJob), 2 * kWord);
    // The backends append their own members after the base, in declaration order.
    EXPECT_EQ(offsetIn(*encoder, encoder->mRefCount), 3 * kWord);
    // From here on only the order is checked, because the sizes of the libjpeg structure and the
    // jump buffer depend on the library and the platform.
    EXPECT_LT(offsetIn(*encoder, encoder->mRefCount), offsetIn(*encoder, encoder->mCinfo));
    EXPECT_LT(offsetIn(*encoder, encoder->mCinfo), offsetIn(*encoder, encoder->mJerr));
    EXPECT_LT(offsetIn(*encoder, encoder->mJerr), offsetIn(*encoder, encoder->mJmpBuf));
    EXPECT_LT(offsetIn(*encoder, encoder->mJmpBuf), offsetIn(*encoder, encoder->mLock));
    EXPECT_EQ(offsetIn(*decoder, decoder->mRefCount), 3 * kWord);
    EXPECT_LT(offsetIn(*decoder, decoder->mRefCount), offsetIn(*decoder, decoder->mCinfo));
    EXPECT_LT(offsetIn(*decoder, decoder->mCinfo), offsetIn(*decoder, decoder->mJerr));
    EXPECT_LT(offsetIn(*decoder, decoder->mJerr), offsetIn(*decoder, decoder->mJmpBuf));
    EXPECT_LT(offsetIn(*decoder, decoder->mJmpBuf), offsetIn(*decoder, decoder->mLock));
    KivJpegEncoder::release(encoder);
    KivJpegDecoder::release(decoder);
}

namespace {

using Slot = void*;
Slot* tableOf(const void* object) { return *static_cast<Slot* const*>(object); }

// Packs both arguments into one number, so swapped or wrong ones show: (1, 3) adds 13, where (3,
// 1) would add 31.
struct SlotListener : KivJpegListener {
    int encoderCalls = 0;
    int decoderCalls = 0;
    void onEncoderEvent(int kind, int value) override { encoderCalls += 10 * kind + value; }
    void onDecoderEvent(int kind, int value) override { decoderCalls += 10 * kind + value; }
};

}  // namespace

// Plug-ins and callers built elsewhere reach these operations by slot number.
TEST(CodecLayout, ListenerEventsAreTheThirdAndFourthSlots) {
    SlotListener listener;
    using Event = void (*)(KivJpegListener*, int, int);
    // Indexes count from zero, so the third slot is [2]. The listener is passed by hand because a
    // raw slot call has no implicit object.
    reinterpret_cast<Event>(tableOf(&listener)[2])(&listener, 1, 3);
    reinterpret_cast<Event>(tableOf(&listener)[3])(&listener, 0, 4);
    EXPECT_EQ(listener.encoderCalls, 13);
    EXPECT_EQ(listener.decoderCalls, 4);
}

TEST(CodecLayout, CodecOperationsSitInTheirSlots) {
    KivJpegLibjpegEnc* encoder = KivJpegLibjpegEnc::getInstance();
    Slot* table = tableOf(encoder);
    EXPECT_EQ(reinterpret_cast<int (*)(const void*)>(table[0])(encoder), 2);  // codecType: TYPE_SW
    EXPECT_STREQ(reinterpret_cast<const char* (*)(const void*)>(table[1])(encoder), "LibJpeg");
    // A count set by hand makes the result predictable: decref through its slot must give 1, which
    // also leaves one count for the release at the end.
    encoder->mRefCount = 2;
    EXPECT_EQ(reinterpret_cast<int (*)(void*)>(table[4])(encoder), 1);  // decref
    // Slot 6, encode, rejects a job with a quality above 100 before touching anything else.
    jpeg_encoder job{};
    job.quality = 101;
    encoder->mJob = &job;
    // The sixth slot is index 5. The expected 1 is the status for a rejected job; the record is
    // otherwise all zero, so there are no buffers to work with.
    EXPECT_EQ(reinterpret_cast<int (*)(void*)>(table[5])(encoder), 1);
    KivJpegEncoder::release(encoder);
}
