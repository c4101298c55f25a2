/*
 * Directs the toolkit's log hook to standard error or to nothing, raises the Android log threshold
 * when quiet, and loads the Quram library on request.
 */
#include "library_log.h"

#include <android/log.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

#include "RWLog.h"

namespace kivjpeg {
namespace {

void quietSink(int, ...) {}

void stderrSink(int level, ...) {
    static const char* const kPrefix[] = {"V", "D", "I", "W", "E"};
    va_list ap;
    va_start(ap, level);
    // The format string is itself the first variable argument; the rest are its values.
    const char* format = va_arg(ap, const char*);
    if (format) {
        char line[1024];
        vsnprintf(line, sizeof line, format, ap);
        // Levels outside 0 to 4 are shown as "V".
        fprintf(stderr, "%s/kivcamera: %s\n", kPrefix[level >= 0 && level <= 4 ? level : 0], line);
    }
    va_end(ap);
}

}  // namespace

void setUpLibraryLog(bool verbose) {
    if (verbose) {
        RW_LogMsg = stderrSink;
        return;
    }
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    RW_LogMsg = quietSink;
}

bool loadQuramFunctions() {
    // Global binding: the library looks the Quram functions up in the whole process.
    return dlopen("libkivqjpg.so", RTLD_NOW | RTLD_GLOBAL) != nullptr;
}

}  // namespace kivjpeg
