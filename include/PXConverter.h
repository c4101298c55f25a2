#ifndef KIV_PXCONVERTER_H
#define KIV_PXCONVERTER_H

#include "kiv_export.h"

#endif
