#ifndef KIV_TIMESTAT_H
#define KIV_TIMESTAT_H

#include "kiv_export.h"

#endif
