// The Android log stand-in below the verbose minimum writes each distinct (priority, tag, text)
// line once and counts its repeats, writing a count at most every five seconds per line and when
// the line leaves its bounded table; at the verbose minimum it writes every message. The clock
// is the stand-in's own test source, so no test waits. Each test logs texts of its own, since the
// table lives as long as the process.
#include <android/log.h>
#include <gtest/gtest.h>
#include <utils/SystemClock.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

std::int64_t gNow = 0;
std::int64_t testClock() { return gNow; }
constexpr std::int64_t kSecond = 1000LL * 1000 * 1000;

// Sets the minimum and the clock for one test and captures standard error.
class LogLines : public ::testing::Test {
protected:
    void SetUp() override {
        mPrevious = __android_log_set_minimum_priority(ANDROID_LOG_WARN);
        gNow = 1000 * kSecond;
        android::setElapsedRealtimeNanoSource(testClock);
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        android::setElapsedRealtimeNanoSource(nullptr);
        __android_log_set_minimum_priority(mPrevious);
    }
    static std::string written() { return testing::internal::GetCapturedStderr(); }

private:
    int mPrevious = ANDROID_LOG_WARN;
};

TEST_F(LogLines, InterleavedRepeatsAreCountedAndPriorityTagAndTextTellLinesApart) {
    for (int round = 0; round < 100; ++round) {
        __android_log_print(ANDROID_LOG_WARN, "T1", "same text %d", 1);
        __android_log_print(ANDROID_LOG_ERROR, "T1", "same text %d", 1);
        __android_log_print(ANDROID_LOG_WARN, "T2", "same text %d", 1);
        __android_log_print(ANDROID_LOG_WARN, "T1", "other text");
        __android_log_print(ANDROID_LOG_INFO, "T1", "below the minimum");
    }
    EXPECT_EQ(written(),
              "W/T1: same text 1\n"
              "E/T1: same text 1\n"
              "W/T2: same text 1\n"
              "W/T1: other text\n");
}

TEST_F(LogLines, ACountIsWrittenAtMostEveryFiveSecondsPerLine) {
    const char* kText = "interval line";
    const std::int64_t kTimes[] = {0, 1, 4, 5, 6, 9, 11};  // seconds after the first message
    const std::int64_t start = gNow;
    for (const std::int64_t t : kTimes) {
        gNow = start + t * kSecond;
        __android_log_write(ANDROID_LOG_ERROR, "T", kText);
    }
    // At 5 s: the repeats at 1, 4 and 5; at 11 s (six seconds after that count): 6, 9 and 11.
    EXPECT_EQ(written(),
              "E/T: interval line\n"
              "E/T: interval line ... repeated 3 times\n"
              "E/T: interval line ... repeated 3 times\n");
}

// Lines of the tag "B" only: lines other tests left in the table write their counts when they
// leave it, should the tests share a process.
std::string linesOfTagB(const std::string& text) {
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at + 1);
        if (line.rfind("W/B: ", 0) == 0) kept += line;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return kept;
}

TEST_F(LogLines, TheTableIsBoundedAndALineLeavingItFirstWritesItsCount) {
    __android_log_write(ANDROID_LOG_WARN, "B", "kept first");
    __android_log_write(ANDROID_LOG_WARN, "B", "kept first");
    std::string expected = "W/B: kept first\n";
    // More distinct lines than the table holds: each is still written, and the line seen
    // longest ago gives up its place, writing its count as it goes.
    for (int i = 0; i < 200; ++i) {
        const std::string text = "distinct " + std::to_string(i);
        __android_log_write(ANDROID_LOG_WARN, "B", text.c_str());
        expected += "W/B: " + text + "\n";
    }
    const std::string out = linesOfTagB(written());
    const std::string count = "W/B: kept first ... repeated 1 time\n";
    ASSERT_NE(out.find(count), std::string::npos) << out;
    std::string withoutCount = out;
    withoutCount.erase(withoutCount.find(count), count.size());
    EXPECT_EQ(withoutCount, expected);
    // Gone from the table, the first line is new again.
    testing::internal::CaptureStderr();
    __android_log_write(ANDROID_LOG_WARN, "B", "kept first");
    EXPECT_EQ(linesOfTagB(written()), "W/B: kept first\n");
}

// Threads logging the same lines at once: each line is written once, whole.
TEST_F(LogLines, ConcurrentRepeatsAreWrittenOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 300; ++i)
                for (const char* text : {"shared a", "shared b", "shared c"})
                    __android_log_write(ANDROID_LOG_ERROR, "C", text);
        });
    for (std::thread& thread : threads) thread.join();
    std::string out = written();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"E/C: shared a", "E/C: shared b", "E/C: shared c"})) << out;
}

TEST_F(LogLines, TheVerboseMinimumWritesEveryMessage) {
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    for (int i = 0; i < 3; ++i) __android_log_write(ANDROID_LOG_VERBOSE, "T", "every one");
    EXPECT_EQ(written(), "V/T: every one\nV/T: every one\nV/T: every one\n");
}

}  // namespace
