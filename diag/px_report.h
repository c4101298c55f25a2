// The toolkit's report line: every coded failure announces itself through RW_LogMsg with the
// code's name and value and the place in the source that raised it, then returns the code.
//
// A module defines PX_REPORT_PATH (the path printed for it) before using PX_REPORT.
#ifndef KIV_DIAG_PX_REPORT_H
#define KIV_DIAG_PX_REPORT_H

#include "RWLog.h"

inline int px_report_error(int code, const char* name, const char* path, int line) {
    RW_LogMsg(RW_LOG_ERROR, "%s (%d): %s:%d", name, code, path, line);
    return code;
}

// Emits the report line for `code` and yields `code`: `return PX_REPORT(PX_ERROR_NULL_PARAM);`
#define PX_REPORT(code) px_report_error((code), #code, PX_REPORT_PATH, __LINE__)

#endif
