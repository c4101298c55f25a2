/*
 * Runs the real factory once and compares what happened with the prediction of expectedWalk.
 * checkFactoryWalk builds the expectation, sets the plug-in doubles, fills an encoder or decoder
 * job and hands it to runFactory, which creates the codec, records what it shows while alive and
 * releases it. The doubles' control records are shared by the whole process, so they are set
 * before the factory runs and their counters are read after the release.
 */
#include "selection_walk.h"

#include <gtest/gtest.h>

#include <cstring>

#include "KivJpegCodec.h"
#include "plugin_control.h"

using namespace android;

namespace kivtest {

namespace {

const Candidate kPlugins[] = {Candidate::kBoard, Candidate::kQuram, Candidate::kArcsoft};

// Each plug-in has one control record per side, so encoder settings and counts stay apart from the
// decoder's.
kivdouble_control* controlOf(Side side, Candidate plugin) {
    return kivdouble_control_of(controlIndexOf(plugin), side == Side::kEncoder ? KIVDOUBLE_ENCODER : KIVDOUBLE_DECODER);
}

struct Outcome {
    std::vector<LogEntry> lines;
    std::string codecName;
    bool hasLibHandle = false;
    bool chosenLoadedWhileAlive = false;
    bool jobUnchanged = false;
    bool codecReturned = false;
    // Starts at a value other than the expected 0, so a release that never ran cannot pass for a
    // successful one.
    int releaseResult = -2;
};

// `job` is a copy private to this run, and the snapshot of it is taken before the factory sees it.
// `chosenFile` may be null, which leaves chosenLoadedWhileAlive false.
template <typename Codec, typename Job>
Outcome runFactory(Job job, int type, const char* chosenFile) {
    Outcome outcome;
    const Job before = job;
    AndroidLogCapture capture;
    Codec* codec = Codec::create(&job, static_cast<KivJpegCodec::TYPE>(type));
    // The entries are copied before the release below, so anything logged while releasing is not
    // compared with the expected walk.
    outcome.lines = capture.entries();
    outcome.jobUnchanged = std::memcmp(&before, &job, sizeof job) == 0;
    if (codec) {
        outcome.codecReturned = true;
        // Everything asked of the codec must be read before Codec::release, including whether its
        // library is still loaded.
        outcome.codecName = codec->codecName();
        outcome.hasLibHandle = codec->mLibHandle != nullptr;
        outcome.chosenLoadedWhileAlive = chosenFile && isLoaded(chosenFile);
        outcome.releaseResult = Codec::release(codec);
    }
    return outcome;
}

}  // namespace

// Only the refuse switch is set, so every state other than kRefusing leaves a double accepting. A
// plug-in reported as controlled should therefore be in the refusing or accepting state.
void applyPluginStates(Side side, const std::function<State(Candidate)>& pluginState,
                       const std::function<bool(Candidate)>& controlled) {
    kivdouble_reset();
    for (Candidate plugin : kPlugins)
        if (controlled(plugin)) controlOf(side, plugin)->refuse = pluginState(plugin) == State::kRefusing;
}

void checkFactoryWalk(Side side, int type, int format, const std::function<State(Candidate)>& pluginState,
                      const std::function<bool(Candidate)>& controlled) {
    // The built-in backends are decided by the format alone, so pluginState is never asked about
    // them.
    auto stateOf = [&](Candidate candidate) {
        if (candidate == Candidate::kLibjpeg) return libjpegState(side, format);
        if (candidate == Candidate::kSkia) return skiaState(format);
        return pluginState(candidate);
    };
    const ExpectedWalk expected = expectedWalk(side, type, format, stateOf);
    applyPluginStates(side, pluginState, controlled);

    // Only create and release are called, no encoding or decoding is started, so small fixed
    // buffers are enough.
    static unsigned char in[64], out[64];
    // Null when no codec or a built-in one is expected, which skips the check of a loaded library.
    const char* chosenFile = expected.found && isPlugin(expected.chosen) ? pluginFile(expected.chosen) : nullptr;
    Outcome outcome;
    if (side == Side::kEncoder) {
        jpeg_encoder job{};
        job.inBuf = in;
        job.inBufSize = sizeof in;
        job.width = 16;
        job.height = 8;
        job.format = static_cast<RAW_FORMAT>(format);
        job.outBuf = out;
        job.outBufSize = sizeof out;
        job.quality = 90;
        outcome = runFactory<KivJpegEncoder>(job, type, chosenFile);
    } else {
        jpeg_decoder job{};
        job.inBuf = in;
        job.inBufSize = sizeof in;
        job.outBuf = out;
        job.outBufSize = sizeof out;
        job.format = static_cast<RAW_FORMAT>(format);
        job.width = 16;
        job.height = 8;
        outcome = runFactory<KivJpegDecoder>(job, type, chosenFile);
    }

    EXPECT_EQ(formatLogLines(expected.lines), formatLogLines(outcome.lines));
    EXPECT_TRUE(outcome.jobUnchanged) << "the factory changed the job record";
    // Fatal, because the checks below assume that the factory and the prediction agree on whether
    // there is a codec.
    ASSERT_EQ(expected.found, outcome.codecReturned);
    if (expected.found) {
        EXPECT_EQ(codecNameOf(expected.chosen), outcome.codecName);
        EXPECT_EQ(isPlugin(expected.chosen), outcome.hasLibHandle);
        if (chosenFile) {
            EXPECT_TRUE(outcome.chosenLoadedWhileAlive) << chosenFile << " closed while its codec lives";
        }
        EXPECT_EQ(0, outcome.releaseResult);
    }
    for (Candidate plugin : kPlugins) {
        // This runs after the release, so even the chosen plug-in must be unloaded by now. It
        // covers uncontrolled plug-ins too.
        EXPECT_FALSE(isLoaded(pluginFile(plugin))) << pluginFile(plugin) << " left open";
        if (!controlled(plugin)) continue;
        const kivdouble_control* control = controlOf(side, plugin);
        // Counts how often the plug-in occurs in the predicted walk. For encoder type 1 only the
        // board is tried, so the board must show one entry call and ArcSoft none.
        int asked = 0;
        for (Candidate tried : expected.tried) asked += tried == plugin;
        EXPECT_EQ(asked, control->entryCalls) << describe(plugin) << " asked";
        // A plug-in that was asked but refused must have made no object; only the chosen one makes
        // exactly one.
        const int made = expected.found && expected.chosen == plugin ? 1 : 0;
        EXPECT_EQ(made, control->created) << describe(plugin) << " objects made";
        EXPECT_EQ(control->created, control->deleted) << describe(plugin) << " objects left behind";
    }
}

}  // namespace kivtest
