#ifndef KIV_PXIMAGEOPS_H
#define KIV_PXIMAGEOPS_H

#include "kiv_export.h"

#endif
