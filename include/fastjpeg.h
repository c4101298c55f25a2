#ifndef KIV_FASTJPEG_H
#define KIV_FASTJPEG_H

#include "kiv_export.h"

#endif
