// libjpeg error manager shared by the 2D layer's JPEG encoder and decoder: errors jump back to
// the recovery point of the call, messages are dropped (the 2D layer reports only its result).
#ifndef KIV_PLATFORM_SKIA_JPEG_ERROR_H
#define KIV_PLATFORM_SKIA_JPEG_ERROR_H

#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>

#include <jpeglib.h>
#include <jerror.h>

namespace kiv {
namespace skia {
namespace codec {

struct JpegErrorManager {
    jpeg_error_mgr pub;  // first, so that a j_common_ptr's err converts back
    jmp_buf recovery;
};

// Installs the manager into `info` (call before jpeg_create_*).
jpeg_error_mgr* installJpegErrorManager(JpegErrorManager* manager);

}  // namespace codec
}  // namespace skia
}  // namespace kiv

#endif
