// Keeps the library's log lines out of the output of suites that provoke thousands of failures.
#ifndef KIV_TESTS_RELIABILITY_QUIET_LOGS_H
#define KIV_TESTS_RELIABILITY_QUIET_LOGS_H

#include <android/log.h>

#include "RWLog.h"

namespace kivtest {

class QuietLogs {
public:
    QuietLogs() : mPriority(__android_log_set_minimum_priority(ANDROID_LOG_SILENT)), mHook(RW_LogMsg) {
        RW_LogMsg = &discard;
    }
    ~QuietLogs() {
        __android_log_set_minimum_priority(mPriority);
        RW_LogMsg = mHook;
    }
    QuietLogs(const QuietLogs&) = delete;
    QuietLogs& operator=(const QuietLogs&) = delete;

private:
    static void discard(int, ...) {}
    int mPriority;
    RWLogFunction mHook;
};

}  // namespace kivtest

#endif
