// Report lines of the outside converters.
#ifndef KIV_PXCORE_SRC_PX_CSC_PX_CSC_REPORT_H
#define KIV_PXCORE_SRC_PX_CSC_PX_CSC_REPORT_H

#define PX_REPORT_PATH "pxcore/src/px_csc"
#include "diag/px_report.h"

#endif
