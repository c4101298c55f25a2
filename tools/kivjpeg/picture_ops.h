// What rotate, scale and crop do to a decoded picture, and --auto-orient before them.
#ifndef KIVJPEG_PICTURE_OPS_H
#define KIVJPEG_PICTURE_OPS_H

#include <string>

#include "image_io.h"
#include "options.h"

namespace kivjpeg {

// The picture turned upright when asked, then changed as the command asks; false with a reason.
bool transform(const Options& opts, Picture& picture, std::string& error);

}  // namespace kivjpeg

#endif
