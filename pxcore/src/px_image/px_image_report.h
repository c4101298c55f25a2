// Report lines of the image record, conversion and image operations.
#pragma once

#define PX_REPORT_PATH "pxcore/src/px_image"
#include "diag/px_report.h"
