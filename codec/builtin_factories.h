// The built-in backends' factories, as the selection walk calls them.
#ifndef KIV_CODEC_BUILTIN_FACTORIES_H
#define KIV_CODEC_BUILTIN_FACTORIES_H

#include "KivJpegLibjpeg.h"
#include "KivJpegSkia.h"

#endif
