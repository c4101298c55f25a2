// TimeStat lines over a controlled clock.
#include <gtest/gtest.h>

#include <utils/SystemClock.h>

#include "TimeStat.h"
#include "rw_log_capture.h"

namespace {

// Time in nanoseconds, moved only by the tests, while TimeStat keeps microseconds.
int64_t gNowNanos = 0;
int64_t fakeClock() { return gNowNanos; }

class TimeStatTest : public ::testing::Test {
protected:
    void SetUp() override {
        gNowNanos = 1000000000LL;  // one second after boot
        android::setElapsedRealtimeNanoSource(fakeClock);
    }
    // Without this, later tests would go on reading the frozen clock.
    void TearDown() override { android::setElapsedRealtimeNanoSource(nullptr); }
    void advanceMicros(int64_t us) { gNowNanos += us * 1000; }
    kivtest::RwLogCapture log;
};

TEST_F(TimeStatTest, NamedProbeLogsEntryAndWholeMilliseconds) {
    {
        TimeStat probe("decode", true);
        EXPECT_EQ(probe.start, 1000000);
        EXPECT_EQ(probe.last, 0);
        // A probe built without a line number holds -1, which shows up in the exit line below.
        EXPECT_EQ(probe.line, -1);
        ASSERT_EQ(log.count(), 1u);
        EXPECT_TRUE(log.contains(1, "[kivcamera] decode: Entry"));
        advanceMicros(12000);
    }
    EXPECT_TRUE(log.contains(1, "[kivcamera] decode(-1): Exit (12ms)")) << log.dump();
}

TEST_F(TimeStatTest, TaggedProbeWithoutEntryShowsDecimalsUpTo5ms) {
    // Up to and including 5000 us the exit line has three decimals. Above that it shows whole
    // milliseconds, cut off rather than rounded: 7999 us gives 7ms.
    const struct {
        int64_t us;
        const char* line;
    } cases[] = {
        {2500, "[cam] run(42): Exit (2.500ms)"}, {4999, "[cam] run(42): Exit (4.999ms)"},
        {5000, "[cam] run(42): Exit (5.000ms)"}, {5001, "[cam] run(42): Exit (5ms)"},
        {7999, "[cam] run(42): Exit (7ms)"},
    };
    for (const auto& c : cases) {
        // The count of one below covers a single probe, whose exit line is written when the inner
        // scope ends.
        log.clear();
        {
            TimeStat probe("cam", "run", 42, false);
            EXPECT_EQ(log.count(), 0u);
            advanceMicros(c.us);
        }
        EXPECT_TRUE(log.contains(1, c.line)) << log.dump();
        EXPECT_EQ(log.count(), 1u);
    }
    TimeStat logged("cam", "run", 42, true);
    EXPECT_TRUE(log.contains(1, "[cam] run:42: Entry")) << log.dump();
}

TEST_F(TimeStatTest, TimeStampCountsFromConstructionAndTruncates) {
    TimeStat probe("decode", false);
    advanceMicros(3000);
    probe.TimeStamp("first");
    // The second stamp is 3000 + 4900 = 7900 us after construction and prints 7ms, not the 4ms
    // since the first stamp.
    advanceMicros(4900);
    probe.TimeStamp("header");
    EXPECT_TRUE(log.contains(1, "[decode] first: 3ms")) << log.dump();
    EXPECT_TRUE(log.contains(1, "[decode] header: 7ms")) << log.dump();
    EXPECT_EQ(probe.last, 1000000 + 7900);
}

TEST_F(TimeStatTest, CallOperatorReturnsMicrosecondsSilently) {
    TimeStat probe("x", false);
    advanceMicros(1234);
    EXPECT_EQ(probe(), 1234);
    EXPECT_EQ(probe.last, 1000000 + 1234);
    EXPECT_EQ(log.count(), 0u);
}

TEST_F(TimeStatTest, ElapsedTimeUsesLow32BitsAcrossWrap) {
    gNowNanos = (0xFFFFFFFFLL - 499) * 1000;  // 500 us before the low word wraps
    TimeStat probe("wrap", false);
    advanceMicros(1500);
    // The low word now reads 1000, less than at the start, yet the difference modulo 2^32 is still
    // 1500.
    EXPECT_EQ(probe(), 1500);
}

TEST_F(TimeStatTest, NullNameDestroysSilently) {
    {
        TimeStat probe("tag", nullptr, 1, false);
        advanceMicros(9000);
    }
    EXPECT_EQ(log.count(), 0u);
}

TEST(TimeStatRealClockTest, MeasuresForward) {
    kivtest::RwLogCapture log;
    TimeStat probe("real", false);
    // Two readings may fall in the same microsecond, so zero is accepted.
    EXPECT_GE(probe(), 0);
    EXPECT_GT(probe.start, 0);
}

}  // namespace
