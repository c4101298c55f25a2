// Backend selection with all three plug-ins on the loader's path, each refusing or accepting the
// job: the walk stops at the first candidate that accepts.
#include <gtest/gtest.h>

#include "KivJpegCodec.h"
#include "plugin_control.h"
#include "selection_cases.h"
#include "selection_walk.h"

using namespace android;
using namespace kivtest;

namespace {

// Checks which backend the factories choose when the plug-ins can be told to accept or refuse, and
// how long a plug-in's library stays open. The first two tests go through runAllTypes, which hands
// each combination of setting, type and format to checkFactoryWalk, with this predicate answering
// true for any candidate. The remaining tests work on the doubles directly: they reset the
// controls, adjust them, create a codec, and release it before they end. The reset has to come
// first because the controls are shared by the whole process.
bool allControlled(Candidate) { return true; }

// Five settings, seven types and the side's formats make 5 * 7 * 3 = 105 walks for the encoder and
// 5 * 7 * 2 = 70 for the decoder.
void runAllTypes(Side side) {
    // The settings with a single accepting plug-in show that the walk gets past the refusing ones,
    // and the one where all accept shows which candidate comes first.
    const std::vector<std::pair<const char*, std::function<State(Candidate)>>> settings{
        {"all refusing", [](Candidate) { return State::kRefusing; }},
        {"board accepting", [](Candidate c) { return c == Candidate::kBoard ? State::kAccepting : State::kRefusing; }},
        {"quram accepting", [](Candidate c) { return c == Candidate::kQuram ? State::kAccepting : State::kRefusing; }},
        {"arcsoft accepting",
         [](Candidate c) { return c == Candidate::kArcsoft ? State::kAccepting : State::kRefusing; }},
        {"all accepting", [](Candidate) { return State::kAccepting; }},
    };
    for (const auto& setting : settings)
        for (int type : allTypes())
            for (int format : formatsFor(side)) {
                SCOPED_TRACE(std::string(sideName(side)) + ", " + setting.first + ", type " + std::to_string(type) +
                             ", format " + std::to_string(format));
                checkFactoryWalk(side, type, format, setting.second, allControlled);
            }
}

TEST(SelectionWithPlugins, EncoderWalksTheOrderOfEveryType) { runAllTypes(Side::kEncoder); }

TEST(SelectionWithPlugins, DecoderWalksTheOrderOfEveryType) { runAllTypes(Side::kDecoder); }

TEST(SelectionWithPlugins, PluginReadsTheJobItIsOffered) {
    kivdouble_reset();
    unsigned char in[8], out[8];
    jpeg_encoder job{};
    job.inBuf = in;
    // The claimed sizes are far larger than the 8 byte arrays, which works because this job is
    // offered but never run. Each number is different, so two swapped fields would show.
    job.inBufSize = 1234;
    job.width = 320;
    job.height = 240;
    job.format = RAW_NV21;
    job.outBuf = out;
    job.outBufSize = 4321;
    job.quality = 77;
    KivJpegEncoder* codec = KivJpegEncoder::create(&job, KivJpegCodec::TYPE_HW);
    ASSERT_NE(nullptr, codec);
    const kivdouble_control* board = kivdouble_control_of(KIVDOUBLE_BOARD, KIVDOUBLE_ENCODER);
    EXPECT_EQ(1, board->seenJob);
    EXPECT_EQ(RAW_NV21, board->seenFormat);
    EXPECT_EQ(320, board->seenWidth);
    EXPECT_EQ(240, board->seenHeight);
    EXPECT_EQ(1234, board->seenInBufSize);
    EXPECT_EQ(4321, board->seenOutBufSize);
    EXPECT_EQ(77, board->seenQuality);
    EXPECT_EQ(nullptr, codec->mJob) << "the factory binds no job";
    EXPECT_EQ(0, KivJpegEncoder::release(codec));
}

// The plug-in's codec runs the job and reports its status through the start operation.
TEST(SelectionWithPlugins, PluginCodecRunsTheBoundJobAndReportsItsStatus) {
    kivdouble_reset();
    kivdouble_control* board = kivdouble_control_of(KIVDOUBLE_BOARD, KIVDOUBLE_DECODER);
    unsigned char in[8], out[64];
    jpeg_decoder job{};
    job.inBuf = in;
    job.inBufSize = sizeof in;
    job.outBuf = out;
    job.outBufSize = sizeof out;
    job.format = RAW_YUYV;
    job.width = 4;
    job.height = 2;
    KivJpegDecoder* codec = KivJpegDecoder::create(&job, KivJpegCodec::TYPE_AUTO);
    ASSERT_NE(nullptr, codec);
    EXPECT_EQ(0, codec->startDecodeSync(job));
    // A 4x2 YUYV image takes two bytes a pixel, 16 in all, so index 15 is its last byte.
    EXPECT_EQ(KIVDOUBLE_PATTERN(KIVDOUBLE_BOARD, 15), out[15]);
    // Changed after the codec was created, so the 9 below shows that the status is read anew on
    // each run.
    board->status = 9;
    EXPECT_EQ(9, codec->startDecodeSync(job));
    EXPECT_EQ(2, board->runs);
    EXPECT_EQ(0, KivJpegDecoder::release(codec));
    EXPECT_EQ(1, board->deleted);
}

// A plug-in that hands one shared object to several creators: the library stays open while any
// holder has it, and closes when the object goes.
TEST(SelectionWithPlugins, SharedPluginObjectKeepsItsLibraryOpenUntilTheLastRelease) {
    kivdouble_reset();
    kivdouble_control* board = kivdouble_control_of(KIVDOUBLE_BOARD, KIVDOUBLE_ENCODER);
    // Makes the plug-in answer both creations with the same object, so created stays at 1 while
    // the codec has two holders.
    board->shared = 1;
    jpeg_encoder job{};
    job.format = RAW_NV21;
    KivJpegEncoder* first = KivJpegEncoder::create(&job, KivJpegCodec::TYPE_HW);
    KivJpegEncoder* second = KivJpegEncoder::create(&job, KivJpegCodec::TYPE_HW);
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(first, second);
    EXPECT_EQ(1, board->created);

    // The return value is the number of holders left: 1 after the first release, 0 after the
    // second, which deletes the object.
    EXPECT_EQ(1, KivJpegEncoder::release(first));
    EXPECT_TRUE(isLoaded("libkivjpegboard.so")) << "closed while a holder still uses the codec";
    EXPECT_EQ(0, board->deleted);

    EXPECT_EQ(0, KivJpegEncoder::release(second));
    EXPECT_EQ(1, board->deleted);
    EXPECT_FALSE(isLoaded("libkivjpegboard.so")) << "left open after its codec was deleted";
}

// Two separate codecs from one plug-in each keep an opening of the library. The loader counts
// openings, so releasing the first codec gives back only its own and the second can still run the
// library's code; the library goes with the second release.
TEST(SelectionWithPlugins, EachCodecHoldsItsOwnOpeningOfTheLibrary) {
    kivdouble_reset();
    jpeg_decoder job{};
    job.format = RAW_NV21;
    KivJpegDecoder* first = KivJpegDecoder::create(&job, KivJpegCodec::TYPE_ARCSOFT);
    KivJpegDecoder* second = KivJpegDecoder::create(&job, KivJpegCodec::TYPE_ARCSOFT);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(0, KivJpegDecoder::release(first));
    EXPECT_TRUE(isLoaded("libkivjpegarcsoft.so"));
    EXPECT_EQ(0, KivJpegDecoder::release(second));
    EXPECT_FALSE(isLoaded("libkivjpegarcsoft.so"));
}

}  // namespace
