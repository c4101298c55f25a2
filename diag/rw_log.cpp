// The logging hook of the toolkit and its two ready sinks.
#include <android/log.h>

#include <cstdarg>
#include <cstdio>

#include "RWLog.h"
#include "diag/settings.h"

namespace {

// Shared by both sinks, indexed by level.
const char* const kLevelPrefixes[5] = {"[V]", "[D]", "[I]", "[W]", "[E]"};
const int kLevelPriorities[5] = {ANDROID_LOG_DEBUG, ANDROID_LOG_DEBUG, ANDROID_LOG_INFO, ANDROID_LOG_WARN,
                                 ANDROID_LOG_ERROR};
const char kLogTag[] = "kivcamera";

bool isKnownLevel(int level) { return level >= 0 && level <= 4; }

const char* prefixOf(int level) { return kLevelPrefixes[isKnownLevel(level) ? level : 0]; }

int priorityOf(int level) { return isKnownLevel(level) ? kLevelPriorities[level] : ANDROID_LOG_DEBUG; }

// Prefix, message and newline go out as three writes; only the Android log keeps each message
// whole.
void printLine(int level, const char* format, va_list args) {
    printf("%s ", prefixOf(level));
    vprintf(format, args);
    printf("\n");
}

// Standard output is the host program's own on a Linux host (on the device it goes nowhere), so
// the initial sink copies a message there only when KIV_LOG asked for its level.
bool copiedToStandardOutput(int level) { return priorityOf(level) >= kiv::logCopyMinimum(); }

}  // namespace

extern "C" {

RWLogFunction RW_LogMsg = AndroidLogMsg;

void AndroidLogMsg(int level, ...) {
    va_list args;
    va_start(args, level);
    const char* format = va_arg(args, const char*);
    // The second output needs the arguments again.
    va_list again;
    va_copy(again, args);
    if (copiedToStandardOutput(level)) printLine(level, format, args);
    __android_log_vprint(priorityOf(level), kLogTag, format, again);
    va_end(again);
    va_end(args);
}

void DefaultLogMsg(int level, ...) {
    va_list args;
    va_start(args, level);
    const char* format = va_arg(args, const char*);
    printLine(level, format, args);
    va_end(args);
}

}  // extern "C"
