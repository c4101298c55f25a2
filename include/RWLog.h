/* Logging hook and error codes of the image toolkit.
 *
 * Every diagnostic of the PXImage and PXConverter functions and of TimeStat goes through the
 * replaceable hook RW_LogMsg. Its first argument is a level (RW_LOG_*), the second a printf-style
 * format, the rest its values. A client may point the hook at a sink of its own at any time; the
 * next message reads the new value. */
#ifndef KIV_RWLOG_H
#define KIV_RWLOG_H

#include "kiv_export.h"

KIV_EXTERN_C_BEGIN

/* Levels of the hook. Any other value is printed and logged as verbose. */
enum rw_log_level { RW_LOG_VERBOSE = 0, RW_LOG_DEBUG = 1, RW_LOG_INFO = 2, RW_LOG_WARN = 3, RW_LOG_ERROR = 4 };

/* Error codes of the image toolkit. Callers compare against the numbers; -7 is unused. */
enum px_error_code {
    PX_ERROR_UNKNOWN = -1,
    PX_ERROR_NULL_PARAM = -2,
    PX_ERROR_INVALID_PARAM = -3,
    PX_ERROR_INVALID_SIZE = -4,
    PX_ERROR_ALLOC_FAILED = -5,
    PX_ERROR_UNSUPPORTED = -6,
    PX_ERROR_IO_FAILED = -8,
    PX_ERROR_CODEC_FAILED = -9,
    PX_ERROR_NOT_IMPLEMENTED = -42
};

typedef void (*RWLogFunction)(int level, ...);

/* The hook; initially AndroidLogMsg. */
KIV_EXPORT extern RWLogFunction RW_LogMsg;

/* Sends the message to the Android log under the tag "kivcamera" at the priority of its level
 * (levels 0 and 1: debug 3, 2: info 4, 3: warning 5, 4: error 6, any other: debug) and prints
 * "[L] message" to standard output when the environment variable KIV_LOG, read once with the
 * library's other settings, names a level at or below that priority: verbose, debug, info, warn
 * or error. Without KIV_LOG (or with "silent") nothing goes to standard output, which on a Linux
 * host is the host program's own. */
KIV_EXPORT void AndroidLogMsg(int level, ...);

/* Prints "[L] message" to standard output only, every level, whatever KIV_LOG says. */
KIV_EXPORT void DefaultLogMsg(int level, ...);

/* The Android log's own call (on a Linux host, its stand-in's), declared here so that no platform
 * header is needed: the lowest priority the log writes (2 verbose ... 6 error, 8 silences it);
 * returns the previous one. It governs the log's lines only, not the sinks above. */
int __android_log_set_minimum_priority(int priority);

KIV_EXTERN_C_END

#endif
