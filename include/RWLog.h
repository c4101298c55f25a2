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

/* Sends the message to the Android log under the tag "kivcamera" and prints "[L] message" to
 * standard output. */
KIV_EXPORT void AndroidLogMsg(int level, ...);

/* Prints "[L] message" to standard output only. */
KIV_EXPORT void DefaultLogMsg(int level, ...);

/* Standard output may carry the host program's own data, so both sinks print there only the
 * messages whose Android log priority (levels 0 and 1: debug 3, 2: info 4, 3: warning 5,
 * 4: error 6) is at or above the log's minimum priority; the Android log stand-in writes its
 * standard-error lines under the same rule. The minimum is warnings (5) unless the environment
 * variable KIV_LOG, read once on the first message, names another: verbose, debug, info, warn,
 * error or silent. A program changes it with the Android log's own call, declared here so that
 * no platform header is needed; it returns the previous minimum (8 silences everything). */
int __android_log_set_minimum_priority(int priority);

KIV_EXTERN_C_END

#endif
