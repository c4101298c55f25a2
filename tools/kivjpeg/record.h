// Image records owned by a scope: destroyed with PXImage_destroy however the scope is left.
#ifndef KIVJPEG_RECORD_H
#define KIVJPEG_RECORD_H

#include <memory>

#include "PXImage.h"

namespace kivjpeg {

struct RecordDeleter {
    void operator()(PXImage* img) const { PXImage_destroy(img); }
};
using Record = std::unique_ptr<PXImage, RecordDeleter>;

}  // namespace kivjpeg

#endif
