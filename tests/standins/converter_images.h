// A real picture in every toolkit format, made by the library's own conversions, for comparing
// the stand-in converters with the built-in routines.
#ifndef KIV_TESTS_STANDINS_CONVERTER_IMAGES_H
#define KIV_TESTS_STANDINS_CONVERTER_IMAGES_H

#include <memory>
#include <string>
#include <vector>

#include "PXImage.h"
#include "pixels.h"

namespace kivtest {

struct RecordFree {
    void operator()(PXImage* img) const { PXImage_destroy(img); }
};
using Record = std::unique_ptr<PXImage, RecordFree>;

// The central w x h part of a real photograph as a BGRA record (w, h even).
Record photoBgra(int w, int h);

}  // namespace kivtest

#endif
