// One libjpeg decompression run for the codec interface: its error manager (a libjpeg error jumps
// back to the run's recovery point with a status and a reason), the warnings it counts and
// names on the handle, strict mode, and the decode limits.
#ifndef KIV_CODEC_KIVCODEC_JPEG_SESSION_H
#define KIV_CODEC_KIVCODEC_JPEG_SESSION_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include <jpeglib.h>

#include "kivcodec.h"

namespace kiv {
namespace codec {

struct KeptSession;

// The decompress object comes from a list kept between runs (on an arena, so that the next
// image of a size allocates nothing); one that libjpeg stopped at the recovery point is freed
// rather than kept. With memory too short for the list, an object of the session's own.
struct JpegSession {
    struct ErrorManager {
        jpeg_error_mgr pub;  // first, so that cinfo->err converts back
        std::jmp_buf recovery;
        kivcodec_context* ctx;
        bool strict;
        bool endedEarly;  // libjpeg warned that the data ran out
        int status;       // of the error being raised
        char reason[JMSG_LENGTH_MAX + 32];
    };

    KeptSession* kept;
    jpeg_decompress_struct own;  // when nothing could be kept
    jpeg_decompress_struct& cinfo;
    ErrorManager err;
    bool created = false;
    bool stopped = false;  // libjpeg jumped back to the recovery point
    bool spent = false;    // holds memory of an earlier image's tables

    JpegSession(kivcodec_context& ctx, bool strict);
    ~JpegSession();
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
};

// Creates the object over `data` and reads its header, under the session's recovery point.
// Returns KIVCODEC_OK, or the status of the failure with its reason recorded on the handle.
int openJpeg(JpegSession& session, const uint8_t* data, std::size_t size);

// The status and reason of a libjpeg error caught at a recovery point of `session`, recorded on
// the handle.
int failFromLibjpeg(JpegSession& session);

// Runs body(arg) under the session's recovery point, in a frame of its own so that the caller's
// variables are never left to registers that a jump back would clobber: KIVCODEC_OK, or the
// status of the libjpeg error that stopped it. The body must not own memory that needs a
// destructor, nor throw.
int runUnderLibjpeg(JpegSession& session, void (*body)(void*), void* arg);

template <class Body>
int underLibjpeg(JpegSession& session, Body&& body) {
    using Plain = typename std::remove_reference<Body>::type;
    return runUnderLibjpeg(
        session, [](void* arg) { (*static_cast<Plain*>(arg))(); }, &body);
}

}  // namespace codec
}  // namespace kiv


#endif
