/* Scoped timing probe: logs an entry line, optional time stamps and the elapsed time at the
 * end of its scope, through RW_LogMsg at debug level. */
#ifndef KIV_TIMESTAT_H
#define KIV_TIMESTAT_H

#include "kiv_export.h"

#ifdef __cplusplus

#include <stdint.h>

class KIV_EXPORT TimeStat {
public:
    TimeStat(const char* name, bool log);
    TimeStat(const char* tag, const char* name, int line, bool log);
    ~TimeStat();
    TimeStat(const TimeStat&) = delete;
    TimeStat& operator=(const TimeStat&) = delete;

    /* Logs the milliseconds since construction under `label`. */
    void TimeStamp(const char* label);
    /* Microseconds since construction. */
    int operator()();

    int64_t start;    /* microseconds */
    int64_t last;     /* microseconds of the latest reading; 0 before the first */
    const char* name; /* not owned */
    const char* tag;  /* not owned */
    int line;         /* -1 when not given */
};

#endif

#endif
