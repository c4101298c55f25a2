#ifndef KIV_KIVJPEGSKIA_H
#define KIV_KIVJPEGSKIA_H

#include "kiv_export.h"

#endif
