// Report lines of the outside converters.
#pragma once

#define PX_REPORT_PATH "pxcore/src/px_csc"
#include "diag/px_report.h"
