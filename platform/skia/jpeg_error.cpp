/*
 * Turns libjpeg's fatal errors into a longjmp to the caller's setjmp point, which must be set
 * before any libjpeg call that can fail; messages are swallowed.
 */
#include "platform/skia/jpeg_error.h"

namespace kiv {
namespace skia {
namespace codec {

namespace {

[[noreturn]] void jumpToRecovery(j_common_ptr info) {
    JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    longjmp(manager->recovery, 1);
}

void dropMessage(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* installJpegErrorManager(JpegErrorManager* manager) {
    jpeg_error_mgr* err = jpeg_std_error(&manager->pub);
    err->error_exit = jumpToRecovery;
    err->output_message = dropMessage;
    return err;
}

}  // namespace codec
}  // namespace skia
}  // namespace kiv
