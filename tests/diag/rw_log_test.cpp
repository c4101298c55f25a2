// The logging hook and its two sinks.
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>

#include "PXImage.h"
#include "RWLog.h"
#include "android_log_capture.h"
#include "rw_log_capture.h"

namespace {

// A toolkit level with the prefix expected on standard output and the priority expected in the
// Android log.
struct LevelCase {
    int level;
    const char* prefix;
    int priority;
};

// Levels 0 and 1 differ in prefix but share priority 3. The levels outside 0 to 4 (5, 7 and -1)
// are expected to behave like level 0.
const LevelCase kLevels[] = {
    {0, "[V]", 3}, {1, "[D]", 3}, {2, "[I]", 4}, {3, "[W]", 5},
    {4, "[E]", 6}, {5, "[V]", 3}, {7, "[V]", 3}, {-1, "[V]", 3},
};

TEST(RwLogTest, InitialHookIsTheAndroidSink) { EXPECT_EQ(RW_LogMsg, &AndroidLogMsg); }

// Without KIV_LOG (the suite runs with it empty) the initial sink writes nothing to standard
// output: every message goes to the Android log alone, formatted from the one argument list.
// What KIV_LOG turns on is checked from fresh processes (log_defaults_test).
TEST(RwLogTest, AndroidSinkSendsEveryLevelToTheAndroidLogAndNothingToStandardOutput) {
    for (const LevelCase& c : kLevels) {
        SCOPED_TRACE(c.level);
        kivtest::AndroidLogCapture android;
        testing::internal::CaptureStdout();
        AndroidLogMsg(c.level, "x=%d s=%s", 5, "ab");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(android.entries().size(), 1u) << android.dump();
        EXPECT_EQ(android.entries()[0].tag, "kivcamera");
        EXPECT_EQ(android.entries()[0].priority, c.priority);
        EXPECT_EQ(android.entries()[0].text, "x=5 s=ab");
    }
}

// A caller who chooses DefaultLogMsg gets every level on standard output, debug and verbose too,
// whatever the Android log's minimum.
TEST(RwLogTest, DefaultSinkWritesEveryLevelToStandardOutputOnly) {
    const int kMinimums[] = {ANDROID_LOG_VERBOSE, ANDROID_LOG_WARN, ANDROID_LOG_SILENT};
    for (const int minimum : kMinimums) {
        for (const LevelCase& c : kLevels) {
            SCOPED_TRACE(testing::Message() << "minimum " << minimum << " level " << c.level);
            kivtest::AndroidLogCapture android;
            const int previous = __android_log_set_minimum_priority(minimum);
            testing::internal::CaptureStdout();
            DefaultLogMsg(c.level, "%s:%u", "v", 9u);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.prefix) + " v:9\n");
            EXPECT_TRUE(android.entries().empty()) << android.dump();
            __android_log_set_minimum_priority(previous);
        }
    }
}

TEST(RwLogTest, ToolkitErrorsFollowTheHook) {
    RWLogFunction previous = RW_LogMsg;
    RW_LogMsg = DefaultLogMsg;
    {
        kivtest::AndroidLogCapture android;
        testing::internal::CaptureStdout();
        EXPECT_EQ(PXImage_allocate(nullptr), PX_ERROR_NULL_PARAM);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("[E] PX_ERROR_NULL_PARAM (-2): pxcore/src/px_image:", 0), 0u) << out;
        EXPECT_TRUE(android.entries().empty());
    }
    RW_LogMsg = previous;
}

TEST(RwLogTest, ClientHookReceivesReportFormatAndValues) {
    kivtest::RwLogCapture log;
    EXPECT_EQ(PXImage_wrap(nullptr, nullptr, 0, 0), PX_ERROR_NULL_PARAM);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, 4);
    // The hook gets the format unexpanded, so the capture can be checked for the format and for
    // the finished text.
    EXPECT_EQ(entries[0].format, "%s (%d): %s:%d");
    EXPECT_TRUE(kivtest::RwLogCapture::isReportLine(entries[0].text, "PX_ERROR_NULL_PARAM", -2, "pxcore/src/px_image"))
        << entries[0].text;
}

TEST(RwLogTest, CaptureRestoresThePreviousHook) {
    RWLogFunction before = RW_LogMsg;
    {
        kivtest::RwLogCapture log;
        EXPECT_NE(RW_LogMsg, before);
    }
    EXPECT_EQ(RW_LogMsg, before);
}

}  // namespace
