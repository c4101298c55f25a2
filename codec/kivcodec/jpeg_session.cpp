/*
 * Runs libjpeg decompression so that its errors come back as status codes and its warnings land on
 * the handle. A JpegSession takes a decompress object from the kept list or falls back on its own,
 * and openJpeg creates it if needed, applies the limits and reads the header. Calls into libjpeg
 * go through runUnderLibjpeg, whose recovery point onError and strict warnings jump to. The flags
 * set on the way (created, stopped, spent) decide in the destructor whether the object is kept or
 * freed.
 */
#include "codec/kivcodec/jpeg_session.h"

#include <jerror.h>

#include <new>
#include <string>

#include "codec/backends/kept_areas.h"
#include "codec/backends/libjpeg_arena.h"
#include "codec/backends/libjpeg_kept_tables.h"
#include "codec/kivcodec/context.h"
#include "codec/kivcodec/segment_skip.h"
#include "diag/decode_limits.h"
#include "diag/jpeg_limits.h"

namespace kiv {
namespace codec {
namespace {

JpegSession::ErrorManager& managerOf(j_common_ptr cinfo) {
    return *reinterpret_cast<JpegSession::ErrorManager*>(cinfo->err);
}

// A limit is looked for first, so a refusal by the decode limits is reported as such whatever
// libjpeg code carried it. Codes not listed count as truncated if the end-of-data warning came
// earlier, otherwise as corrupt.
int statusOfError(j_common_ptr cinfo, const JpegSession::ErrorManager& err) {
    switch (limitBehindJpegError(cinfo)) {
        case DecodeLimit::Memory:
        case DecodeLimit::Scans:
        case DecodeLimit::Pixels: return KIVCODEC_ERROR_LIMIT;
        case DecodeLimit::None: break;
    }
    switch (cinfo->err->msg_code) {
        case JERR_OUT_OF_MEMORY: return KIVCODEC_ERROR_OUT_OF_MEMORY;
        case JERR_NO_SOI: return KIVCODEC_ERROR_NOT_AN_IMAGE;
        case JERR_NOT_COMPILED:
        case JERR_NOTIMPL:
        case JERR_CONVERSION_NOTIMPL:
        case JERR_CCIR601_NOTIMPL:
        case JERR_BAD_PRECISION: return KIVCODEC_ERROR_UNSUPPORTED;
        default: return err.endedEarly ? KIVCODEC_ERROR_TRUNCATED : KIVCODEC_ERROR_CORRUPT_DATA;
    }
}

void onError(j_common_ptr cinfo) {
    JpegSession::ErrorManager& err = managerOf(cinfo);
    cinfo->err->format_message(cinfo, err.reason);
    const DecodeLimit limit = limitBehindJpegError(cinfo);
    // Replaces libjpeg's wording with the limit's own description; status and reason must both be
    // in place before the jump, as failFromLibjpeg reads them.
    if (limit != DecodeLimit::None) describeRefusal(DecodeRefusal{limit, 0, 0}, err.reason, sizeof err.reason);
    err.status = statusOfError(cinfo, err);
    std::longjmp(err.recovery, 1);
}

kivcodec_warning_kind kindOfWarning(int code) {
    switch (code) {
        case JWRN_JPEG_EOF: return KIVCODEC_WARNING_TRUNCATED;
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_BOGUS_ICC:
        case JWRN_TOO_MUCH_DATA: return KIVCODEC_WARNING_CORRUPT;
        default: return KIVCODEC_WARNING_OTHER;
    }
}

// Level -1 is a warning; levels 0 and up are trace lines, which the interface does not keep.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    JpegSession::ErrorManager& err = managerOf(cinfo);
    // Replacing emit_message also replaces libjpeg's own counting, so the count is kept here.
    ++cinfo->err->num_warnings;
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    const kivcodec_warning_kind kind = kindOfWarning(cinfo->err->msg_code);
    if (kind == KIVCODEC_WARNING_TRUNCATED) err.endedEarly = true;
    addWarning(*err.ctx, kind, text);
    // The warning is already recorded on the handle, so strict mode reports it both there and as
    // the failure.
    if (err.strict) {
        snprintf(err.reason, sizeof err.reason, "%.*s (strict mode)", JMSG_LENGTH_MAX - 1, text);
        err.status = KIVCODEC_ERROR_STRICT;
        std::longjmp(err.recovery, 1);
    }
}

}  // namespace

// A decompress object between runs. Its error manager stands in for the session's while it is
// kept, so that it never points into a session that is gone.
struct KeptSession {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr idleErr{};
    bool created = false;
    KeptSession* next = nullptr;  // in the kept list
};

namespace {

void destroyKeptSession(KeptSession* s) {
    jpeg_destroy_decompress(&s->cinfo);
    delete s;
}

KIV_KEPT_AREAS(keptSessions, KeptSession, destroyKeptSession, 4);

}  // namespace

JpegSession::JpegSession(kivcodec_context& ctx, bool strict)
    : kept(keptSessions().take()), own{}, cinfo(kept ? kept->cinfo : own) {
    // Carried over from the kept object, so that openJpeg does not create it a second time.
    created = kept && kept->created;
    // Resets the whole manager, so the two handlers have to be installed after it. It also moves a
    // kept object off its idle manager.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.ctx = &ctx;
    err.strict = strict;
    err.endedEarly = false;
    err.status = KIVCODEC_OK;
    err.reason[0] = '\0';
}

JpegSession::~JpegSession() {
    if (!kept) {
        if (created) jpeg_destroy_decompress(&cinfo);
        return;
    }
    // After an error jump the object's state is unknown, and a spent one holds old tables' memory,
    // so neither goes back to the list.
    if (stopped || !created || spent) {
        destroyKeptSession(kept);
        return;
    }
    // Frees the image's memory but leaves the object created for the next run. The error manager
    // is swapped next, because this session's own one ends with it.
    jpeg_abort_decompress(&cinfo);
    cinfo.err = jpeg_std_error(&kept->idleErr);
    kept->created = true;
    keptSessions().give(kept);
}

int failFromLibjpeg(JpegSession& session) {
    // Makes the destructor free a kept object instead of returning it.
    session.stopped = true;
    return fail(*session.err.ctx, session.err.status, session.err.reason);
}

__attribute__((noinline)) int runUnderLibjpeg(JpegSession& session, void (*body)(void*), void* arg) {
    // The jump lands here only while this frame is live; a libjpeg error raised outside `body`
    // would have no valid recovery point.
    if (setjmp(session.err.recovery)) return failFromLibjpeg(session);
    body(arg);
    return KIVCODEC_OK;
}

int openJpeg(JpegSession& session, const uint8_t* data, std::size_t size) {
    jpeg_decompress_struct& cinfo = session.cinfo;
    const int status = underLibjpeg(session, [&] {
        if (!session.created) {
            jpeg_create_decompress(&cinfo);
            session.created = true;
            if (session.kept) libjpeg::useArenaMemory(reinterpret_cast<j_common_ptr>(&cinfo));
        }
        // The limits and the segment skipping are in place before the header is read, so they
        // already apply to it.
        limitJpegDecode(&cinfo);
        skipUnusedSegments(&cinfo);
        // libjpeg reads straight from `data` without copying it, so the bytes must stay valid
        // until decoding ends.
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
        // TRUE makes a stream that holds only tables and no image an error.
        jpeg_read_header(&cinfo, TRUE);
        // Quantization and Huffman tables survive jpeg_abort_decompress, so a reused object can
        // still carry those of a previous image.
        if (libjpeg::forgetTablesOfEarlierImages(&cinfo, data, size)) session.spent = true;
    });
    return status;
}

}  // namespace codec
}  // namespace kiv
