#ifndef KIV_RWLOG_H
#define KIV_RWLOG_H

#include "kiv_export.h"

#endif
