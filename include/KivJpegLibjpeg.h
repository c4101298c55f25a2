#ifndef KIV_KIVJPEGLIBJPEG_H
#define KIV_KIVJPEGLIBJPEG_H

#include "kiv_export.h"

#endif
