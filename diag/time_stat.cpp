// Scoped timing probe over the platform's monotonic clock, logging through RW_LogMsg.
#include "TimeStat.h"

#include <utils/SystemClock.h>

#include "RWLog.h"

namespace {

const char kDefaultTag[] = "kivcamera";
// Below this many microseconds the exit line shows three decimals of milliseconds.
constexpr int32_t kWholeMillisecondsFrom = 5000;

int64_t nowMicros() { return android::elapsedRealtimeNano() / 1000; }

// Elapsed microseconds on the low 32 bits of both readings.
int32_t elapsedMicros(int64_t from, int64_t to) {
    // The subtraction is unsigned, so it survives a wrap of the low 32 bits: from 0xFFFFFFFF to
    // 0x100000004 gives 5. The result holds for spans below 2^31 microseconds, about 35 minutes.
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

}  // namespace

// The clock is read before the entry line is logged, so the cost of that line counts in the
// measured time. The strings are kept as pointers and must outlive the probe; line -1 is what the
// exit line prints for a probe made without one.
TimeStat::TimeStat(const char* name, bool log) : start(nowMicros()), last(0), name(name), tag(kDefaultTag), line(-1) {
    if (log) RW_LogMsg(RW_LOG_DEBUG, "[%s] %s: Entry", kDefaultTag, name);
}

TimeStat::TimeStat(const char* tag, const char* name, int line, bool log)
    : start(nowMicros()), last(0), name(name), tag(tag), line(line) {
    if (log) RW_LogMsg(RW_LOG_DEBUG, "[%s] %s:%d: Entry", tag, name, line);
}

TimeStat::~TimeStat() {
    last = nowMicros();
    if (name == nullptr) return;
    last = nowMicros();
    const int32_t elapsed = elapsedMicros(start, last);
    // Exactly 5000 still prints as 5.000ms; from 5001 on the division truncates, so 5999 prints as
    // 5ms.
    if (elapsed > kWholeMillisecondsFrom) {
        RW_LogMsg(RW_LOG_DEBUG, "[%s] %s(%d): Exit (%ldms)", tag, name, line, static_cast<long>(elapsed / 1000));
    } else {
        const float milliseconds = static_cast<float>(elapsed) / 1000.0f;
        RW_LogMsg(RW_LOG_DEBUG, "[%s] %s(%d): Exit (%0.3fms)", tag, name, line, static_cast<double>(milliseconds));
    }
}

void TimeStat::TimeStamp(const char* label) {
    last = nowMicros();
    last = nowMicros();
    RW_LogMsg(RW_LOG_DEBUG, "[%s] %s: %ldms", name, label, static_cast<long>(elapsedMicros(start, last) / 1000));
}

// Leaves the start untouched, so repeated calls return running totals since construction, not
// laps.
int TimeStat::operator()() {
    last = nowMicros();
    return elapsedMicros(start, last);
}
