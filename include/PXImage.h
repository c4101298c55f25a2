#ifndef KIV_PXIMAGE_H
#define KIV_PXIMAGE_H

#include "kiv_export.h"

#endif
