// The logging hook and its two sinks.
#include <gtest/gtest.h>

#include <string>

#include "PXImage.h"
#include "RWLog.h"
#include "android_log_capture.h"
#include "rw_log_capture.h"

namespace {

struct LevelCase {
    int level;
    const char* prefix;
    int priority;
};

const LevelCase kLevels[] = {
    {0, "[V]", 3}, {1, "[D]", 3}, {2, "[I]", 4}, {3, "[W]", 5}, {4, "[E]", 6},
    {5, "[V]", 3}, {7, "[V]", 3}, {-1, "[V]", 3},
};

TEST(RwLogTest, InitialHookIsTheAndroidSink) { EXPECT_EQ(RW_LogMsg, &AndroidLogMsg); }

TEST(RwLogTest, AndroidSinkWritesPrefixedLineAndLogEntryFromOneArgumentList) {
    for (const LevelCase& c : kLevels) {
        SCOPED_TRACE(c.level);
        kivtest::AndroidLogCapture android;
        testing::internal::CaptureStdout();
        AndroidLogMsg(c.level, "x=%d s=%s", 5, "ab");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string(c.prefix) + " x=5 s=ab\n");
        ASSERT_EQ(android.entries().size(), 1u) << android.dump();
        EXPECT_EQ(android.entries()[0].tag, "kivcamera");
        EXPECT_EQ(android.entries()[0].priority, c.priority);
        EXPECT_EQ(android.entries()[0].text, "x=5 s=ab");
    }
}

TEST(RwLogTest, DefaultSinkWritesStandardOutputOnly) {
    for (const LevelCase& c : kLevels) {
        SCOPED_TRACE(c.level);
        kivtest::AndroidLogCapture android;
        testing::internal::CaptureStdout();
        DefaultLogMsg(c.level, "%s:%u", "v", 9u);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.prefix) + " v:9\n");
        EXPECT_TRUE(android.entries().empty()) << android.dump();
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
    EXPECT_EQ(entries[0].format, "%s (%d): %s:%d");
    EXPECT_TRUE(kivtest::RwLogCapture::isReportLine(entries[0].text, "PX_ERROR_NULL_PARAM", -2,
                                                    "pxcore/src/px_image"))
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
