// Memory and scan limits for a libjpeg decompression.
#include "diag/jpeg_limits.h"

#include <climits>

#include <jerror.h>

namespace kiv {

namespace {

struct ScanGuard {
    jpeg_progress_mgr pub;  // first, so that cinfo->progress converts back
    int maxScans;
    bool tripped;
};

// libjpeg calls this at least once per row of blocks while it reads a scan, so a stream of
// thousands of empty scans is stopped at the first one past the limit.
void stopPastScanLimit(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    ScanGuard* guard = reinterpret_cast<ScanGuard*>(cinfo->progress);
    if (decompress->input_scan_number <= guard->maxScans) return;
    guard->tripped = true;
    ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

const ScanGuard* scanGuardOf(j_common_ptr cinfo) {
    if (!cinfo->progress || cinfo->progress->progress_monitor != stopPastScanLimit) return nullptr;
    return reinterpret_cast<const ScanGuard*>(cinfo->progress);
}

}  // namespace

void limitJpegDecode(j_decompress_ptr cinfo) {
    const DecodeLimits limits = decodeLimits();
    cinfo->mem->max_memory_to_use = limits.maxMemory < LONG_MAX ? static_cast<long>(limits.maxMemory) : LONG_MAX;
    // An object kept from an earlier decode has its guard already: set again, not made again.
    ScanGuard* guard = const_cast<ScanGuard*>(scanGuardOf(reinterpret_cast<j_common_ptr>(cinfo)));
    if (!guard)
        guard = static_cast<ScanGuard*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(ScanGuard)));
    guard->pub = jpeg_progress_mgr{};
    guard->pub.progress_monitor = stopPastScanLimit;
    guard->maxScans = limits.maxScans;
    guard->tripped = false;
    cinfo->progress = &guard->pub;
}

DecodeLimit limitBehindJpegError(j_common_ptr cinfo) {
    const ScanGuard* guard = scanGuardOf(cinfo);
    if (!guard) return DecodeLimit::None;
    if (guard->tripped) return DecodeLimit::Scans;
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) return DecodeLimit::Memory;
    return DecodeLimit::None;
}

}  // namespace kiv
