#ifndef KIV_KIVSORT_H
#define KIV_KIVSORT_H

#include "kiv_export.h"

#endif
