/* Android log stand-in: the subset of <android/log.h> the library uses, writing
 * "P/TAG: TEXT" lines to standard error for messages at or above a minimum priority.
 *
 * The minimum is warnings unless the environment variable KIV_LOG, read once on the first
 * message, names another: verbose, debug, info, warn, error or silent.
 * __android_log_set_minimum_priority() overrides both. At the verbose minimum every message is
 * written as it comes; at any other, as the platform's log daemon does, each distinct
 * (priority, tag, text) line is written the first time and its repeats are counted, the count
 * written as "P/TAG: TEXT ... repeated N times" at most every few seconds and once at exit. */
#ifndef KIV_PLATFORM_ANDROID_LOG_H
#define KIV_PLATFORM_ANDROID_LOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIV_ANDROID_API __attribute__((visibility("default")))

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT = 1,
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
    ANDROID_LOG_SILENT = 8
} android_LogPriority;

KIV_ANDROID_API int __android_log_write(int prio, const char* tag, const char* text);
KIV_ANDROID_API int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
KIV_ANDROID_API int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

/* Lowest priority written to standard error (see above). Returns the previous one. It governs
 * the log's own lines only: the toolkit's sinks (RWLog.h) choose their standard-output copy from
 * KIV_LOG alone. */
KIV_ANDROID_API int __android_log_set_minimum_priority(int priority);

/* Test hook: every message, whatever the minimum priority, is also handed to `hook` as one
 * formatted text. Pass null to remove it. The hook may be called from any thread. */
typedef void (*kiv_android_log_hook)(int prio, const char* tag, const char* text, void* context);
KIV_ANDROID_API void kiv_android_log_set_hook(kiv_android_log_hook hook, void* context);

#ifdef __cplusplus
}
#endif

#endif
