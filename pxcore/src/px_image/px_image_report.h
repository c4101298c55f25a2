// Report lines of the image record, conversion and image operations.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_IMAGE_REPORT_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_IMAGE_REPORT_H

#define PX_REPORT_PATH "pxcore/src/px_image"
#include "diag/px_report.h"

#endif
