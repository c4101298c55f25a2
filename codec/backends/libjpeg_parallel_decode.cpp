// One stream decoded on several threads. A restart marker resets the decoder's DC predictors and
// bit reader, so when every restart interval is a whole number of MCU rows the intervals can be
// decoded by decompress objects of their own and give the rows one object decoding the whole
// stream gives. Each piece, a run of intervals, is fed to its own object with no copy: the
// stream's header with the frame height set to the piece's, then the piece's bytes of the stream
// with its restart markers numbered from 0, then an end-of-image marker. A piece of one interval,
// the default, has no marker to number, and its header's restart interval is set to none: with any
// restart interval libjpeg-turbo's Huffman decoder leaves its fast path for every MCU. Pieces write
// straight into their rows of the output.
//
// Only streams whose restart markers are all there and in order, followed by the end-of-image
// marker, are cut into pieces, and the whole marker sequence is checked before any row is
// written. A piece that libjpeg warns about or fails, or whose memory cannot be had, hands the
// stream back to the single-thread band loop, which decodes it from its first row and reports
// what it meets in its own words.
#include <android/log.h>
#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/backends/jpeg_band_stream.h"
#include "codec/backends/kept_areas.h"
#include "codec/backends/libjpeg_arena.h"
#include "codec/backends/libjpeg_band_collector.h"
#include "codec/backends/libjpeg_band_decode.h"
#include "codec/backends/libjpeg_glue.h"
#include "codec/backends/libjpeg_kept_tables.h"
#include "codec/backends/libjpeg_parallel.h"
#include "kernels/worker_pool.h"

// The entropy decoder's and the marker reader's methods and counts, and libjpeg's message codes,
// for the check at a piece's end.
#include <jerror.h>
#include <jpegint.h>

namespace kiv {
namespace libjpeg {

namespace {

// One interval per piece: its set-up (header, tables, decompressor start) is a few microseconds
// against a row's hundred or so at 1920 wide, and pieces that small share a frame out evenly
// (1920x1080 in pieces of four rows gave 17 pieces: three rounds on six threads, the seventh idle).
constexpr int kDefaultPieceRows = 1;
constexpr int kMostThreadsPerJob = 64;
constexpr int kMostIntervalsPerPiece = 32;
constexpr int kMostSegments = 5 + 2 * kMostIntervalsPerPiece + 1;
constexpr unsigned char kRestart0 = 0xD0;
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
std::atomic<unsigned long> sPieceDecodes{0};

struct Segment {
    const JOCTET* data;
    std::size_t size;
};

// The source of one piece: the segments it is made of, served one after the other, then end-of-
// image markers for as long as libjpeg asks.
struct PieceSource {
    jpeg_source_mgr pub;
    Segment segments[kMostSegments];
    int count;
    int next;
    JOCTET height[2];
    JOCTET noRestarts[2];
    JOCTET restarts[kMostIntervalsPerPiece][2];
    bool resynced;    // libjpeg met a restart marker it did not expect
    bool probing;     // after the piece's last MCU, where the marker that follows is no restart
    bool extraneous;  // libjpeg warned of bytes that belong to no MCU before a marker
};

void pieceInit(j_decompress_ptr) {}

boolean pieceFill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<PieceSource*>(cinfo->src);
    while (src->next < src->count && src->segments[src->next].size == 0) ++src->next;
    if (src->next < src->count) {
        src->pub.next_input_byte = src->segments[src->next].data;
        src->pub.bytes_in_buffer = src->segments[src->next].size;
        ++src->next;
    } else {
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = sizeof kEndOfImage;
    }
    return TRUE;
}

void pieceSkip(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<PieceSource*>(cinfo->src);
    std::size_t left = count > 0 ? static_cast<std::size_t>(count) : 0;
    while (left > 0) {
        if (src->pub.bytes_in_buffer == 0) {
            if (src->next >= src->count) return;  // past the end: the filler stands there
            pieceFill(cinfo);
        }
        const std::size_t step = left < src->pub.bytes_in_buffer ? left : src->pub.bytes_in_buffer;
        src->pub.next_input_byte += step;
        src->pub.bytes_in_buffer -= step;
        left -= step;
    }
}

boolean pieceResync(j_decompress_ptr cinfo, int desired) {
    auto* src = reinterpret_cast<PieceSource*>(cinfo->src);
    if (!src->probing) src->resynced = true;
    return jpeg_resync_to_restart(cinfo, desired);
}

void pieceTerm(j_decompress_ptr) {}

// Where the stream's parts lie, found once before any piece starts.
struct StreamLayout {
    const JOCTET* data;
    std::size_t heightAt;   // the frame header's height field
    std::size_t restartAt;  // the field of the restart interval libjpeg takes
    std::size_t dataStart;  // first byte after the scan header
    std::size_t* markerAt;  // per interval, the code byte of the marker that ends it
    int intervals;
};

struct PieceDecoder;

struct DecodeContext {
    android::jpeg_decoder& job;
    j_decompress_ptr whole;  // the caller's object, header read: the reference for every piece
    bool chroma422;
    StreamLayout layout;
    int bandLines;  // lines per band (per MCU row)
    int linesPerInterval;
    int intervalsPerPiece;
    // A piece of one interval has no marker inside: its header says it has none, which lets
    // libjpeg-turbo's Huffman decoder take its fast path (it never does in a stream with markers).
    bool restartsDropped;
    int pieceCount;
    std::atomic<bool>* done;
    // One a worker, given back when every worker is done: the next call of the size finds as
    // many as it runs at once, however the threads met this one.
    PieceDecoder** decoders;
    pthread_t caller;
    std::atomic<int> nextPiece{0};
    std::atomic<bool> failed{false};
    // Read and written by the caller's thread only.
    int frontier = 0;
    int& lastReported;
};

// A worker's decompress object (with an arena that outlives each image) and its collector's
// scratch, kept between calls.
struct PieceDecoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    std::jmp_buf recovery;
    PieceSource* src = nullptr;
    bool created = false;
    bool spent = false;   // holds memory of an earlier stream's tables: not kept again
    bool worked = false;  // decoded a piece in this call
    std::uint8_t* scratch = nullptr;
    std::size_t scratchBytes = 0;
    PieceDecoder* next = nullptr;  // in the kept list
};

// Errors and warnings of a piece are not reported here: the band loop that takes the stream over
// meets them again and reports them.
void pieceErrorExit(j_common_ptr cinfo) { std::longjmp(static_cast<PieceDecoder*>(cinfo->client_data)->recovery, 1); }

void pieceEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    ++cinfo->err->num_warnings;
    if (cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA)
        static_cast<PieceDecoder*>(cinfo->client_data)->src->extraneous = true;
}

bool createDecoder(PieceDecoder& d) {
    std::memset(&d.cinfo, 0, sizeof d.cinfo);
    if (setjmp(d.recovery)) return false;
    d.cinfo.err = jpeg_std_error(&d.jerr);
    d.jerr.error_exit = pieceErrorExit;
    d.jerr.emit_message = pieceEmitMessage;
    d.cinfo.client_data = &d;
    jpeg_CreateDecompress(&d.cinfo, JPEG_LIB_VERSION, sizeof d.cinfo);
    d.created = true;
    d.cinfo.client_data = &d;
    useArenaMemory(reinterpret_cast<j_common_ptr>(&d.cinfo));
    d.src = static_cast<PieceSource*>(
        (*d.cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&d.cinfo), JPOOL_PERMANENT, sizeof(PieceSource)));
    d.src->pub.init_source = pieceInit;
    d.src->pub.fill_input_buffer = pieceFill;
    d.src->pub.skip_input_data = pieceSkip;
    d.src->pub.resync_to_restart = pieceResync;
    d.src->pub.term_source = pieceTerm;
    d.cinfo.src = &d.src->pub;
    return true;
}

// A decoder made for an earlier stream, or a new one, with scratch for this job's rows.
bool prepareDecoder(PieceDecoder& d, const DecodeContext& ctx) {
    const std::size_t scratch = BandCollector::scratchBytes(ctx.job.format, ctx.job.width);
    if (!fitKeptBuffer(d.scratch, d.scratchBytes, scratch)) return false;
    if (!d.created && !createDecoder(d)) return false;
    d.cinfo.mem->max_memory_to_use = ctx.whole->mem->max_memory_to_use;
    return true;
}

void destroyDecoder(PieceDecoder* d) {
    // Also after a creation that failed half-way: the memory manager may already be there.
    jpeg_destroy_decompress(&d->cinfo);
    std::free(d->scratch);
    delete d;
}

KIV_KEPT_AREAS(keptDecoders, PieceDecoder, destroyDecoder, 32);

// What a call needs beyond its workers' decoders: where each interval ends, and which pieces
// are done.
struct PieceRecords {
    std::size_t* markerAt = nullptr;
    int markerCapacity = 0;
    std::atomic<bool>* done = nullptr;
    int doneCapacity = 0;
    PieceRecords* next = nullptr;  // in the kept list
};

void destroyPieceRecords(PieceRecords* r) {
    std::free(r->markerAt);
    std::free(r->done);
    delete r;
}

KIV_KEPT_AREAS(keptRecords, PieceRecords, destroyPieceRecords, 2);

// Records for `intervals` intervals in `pieces` pieces, every piece not done yet.
bool fitRecords(PieceRecords& r, int intervals, int pieces) {
    if (r.markerCapacity < intervals) {
        std::free(r.markerAt);
        r.markerCapacity = 0;
        r.markerAt = static_cast<std::size_t*>(std::malloc(static_cast<std::size_t>(intervals) * sizeof(std::size_t)));
        if (!r.markerAt) return false;
        r.markerCapacity = intervals;
    }
    if (r.doneCapacity < pieces) {
        std::free(r.done);
        r.doneCapacity = 0;
        r.done = static_cast<std::atomic<bool>*>(
            std::malloc(static_cast<std::size_t>(pieces) * sizeof(std::atomic<bool>)));
        if (!r.done) return false;
        r.doneCapacity = pieces;
    }
    for (int i = 0; i < pieces; ++i) new (&r.done[i]) std::atomic<bool>(false);
    return true;
}

int pieceTop(const DecodeContext& ctx, int piece) { return piece * ctx.intervalsPerPiece * ctx.linesPerInterval; }

int pieceLines(const DecodeContext& ctx, int piece) {
    const int top = pieceTop(ctx, piece);
    const int most = ctx.intervalsPerPiece * ctx.linesPerInterval;
    return ctx.job.height - top < most ? ctx.job.height - top : most;
}

// The header with the piece's height, then the piece's intervals with restart markers numbered
// from 0, then the end of the image.
void describePiece(const DecodeContext& ctx, int piece, PieceSource& src) {
    const StreamLayout& l = ctx.layout;
    const int lines = pieceLines(ctx, piece);
    src.height[0] = static_cast<JOCTET>(lines >> 8);
    src.height[1] = static_cast<JOCTET>(lines & 0xFF);
    int n = 0;
    std::size_t from = 0;
    // The header as it stands but for the two-byte fields the piece needs its own.
    const auto replace = [&](std::size_t at, const JOCTET* bytes) {
        src.segments[n++] = {l.data + from, at - from};
        src.segments[n++] = {bytes, 2};
        from = at + 2;
    };
    src.noRestarts[0] = 0;
    src.noRestarts[1] = 0;
    if (ctx.restartsDropped && l.restartAt < l.heightAt) replace(l.restartAt, src.noRestarts);
    replace(l.heightAt, src.height);
    if (ctx.restartsDropped && l.restartAt > l.heightAt) replace(l.restartAt, src.noRestarts);
    src.segments[n++] = {l.data + from, l.dataStart - from};
    const int first = piece * ctx.intervalsPerPiece;
    const int end = first + ctx.intervalsPerPiece < l.intervals ? first + ctx.intervalsPerPiece : l.intervals;
    for (int i = first; i < end; ++i) {
        const std::size_t begin = i == 0 ? l.dataStart : l.markerAt[i - 1] + 1;
        // The bytes before the marker's last 0xFF, fill bytes included.
        src.segments[n++] = {l.data + begin, l.markerAt[i] - 1 - begin};
        if (i + 1 < end) {
            JOCTET* marker = src.restarts[i - first];
            marker[0] = 0xFF;
            marker[1] = static_cast<JOCTET>(kRestart0 + ((i - first) & 7));
            src.segments[n++] = {marker, 2};
        }
    }
    src.segments[n++] = {kEndOfImage, sizeof kEndOfImage};
    src.count = n;
    src.next = 0;
    src.resynced = false;
    src.probing = false;
    src.extraneous = false;
    src.pub.next_input_byte = nullptr;
    src.pub.bytes_in_buffer = 0;
}

// The piece must read as the same image as the whole stream, but for its height.
bool matchesWhole(const jpeg_decompress_struct& piece, const jpeg_decompress_struct& whole, int lines,
                  bool restartsDropped) {
    const unsigned restartInterval = restartsDropped ? 0 : whole.restart_interval;
    if (piece.image_width != whole.image_width || static_cast<int>(piece.image_height) != lines ||
        piece.num_components != whole.num_components || piece.progressive_mode || piece.arith_code ||
        piece.restart_interval != restartInterval || piece.comps_in_scan != whole.comps_in_scan)
        return false;
    for (int c = 0; c < piece.num_components; ++c) {
        if (piece.comp_info[c].h_samp_factor != whole.comp_info[c].h_samp_factor ||
            piece.comp_info[c].v_samp_factor != whole.comp_info[c].v_samp_factor)
            return false;
    }
    return true;
}

// Whether the piece's data ends with its last MCU, as the restart after it finds when the whole
// stream is decoded: bytes between the last MCU and the marker are extraneous, and libjpeg warns
// about them at the restart, even those its bit reader had already taken in. A piece ends with
// the end of the image, where libjpeg looks for no such bytes, so the restart is made here: one
// MCU more is asked for with a restart due before it, which counts the bytes left over. A count
// left from an earlier restart of the piece, of bytes its bit reader held, counts too: libjpeg
// warns of it only at a later marker, which may lie in another piece.
bool endsAtItsLastMcu(jpeg_decompress_struct& cinfo, PieceSource& src) {
    JBLOCK blocks[D_MAX_BLOCKS_IN_MCU];
    JBLOCKROW mcu[D_MAX_BLOCKS_IN_MCU];
    std::memset(blocks, 0, sizeof blocks);
    for (int b = 0; b < D_MAX_BLOCKS_IN_MCU; ++b) mcu[b] = &blocks[b];
    // With no restart interval the decoder's count of MCUs to the next restart stays at 0, and
    // with one it has come down to 0 after a whole interval: either way the restart is due.
    if (cinfo.restart_interval == 0) cinfo.restart_interval = 1;
    src.probing = true;
    (*cinfo.entropy->decode_mcu)(&cinfo, mcu);
    src.probing = false;
    return cinfo.marker->discarded_bytes == 0 && !src.extraneous;
}

bool decodePiece(DecodeContext& ctx, PieceDecoder& d, std::uint8_t* scratch, int piece) {
    if (setjmp(d.recovery)) return false;
    jpeg_decompress_struct& cinfo = d.cinfo;
    const int top = pieceTop(ctx, piece);
    const int lines = pieceLines(ctx, piece);
    describePiece(ctx, piece, *d.src);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        !matchesWhole(cinfo, *ctx.whole, lines, ctx.restartsDropped)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    // Every piece carries the stream's own header, which ends where its entropy-coded data starts.
    if (forgetTablesOfEarlierImages(&cinfo, ctx.layout.data, ctx.layout.dataStart)) d.spent = true;
    const long headerWarnings = d.jerr.num_warnings;
    cinfo.out_color_space = JCS_YCbCr;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.raw_data_out = TRUE;
    jpeg_start_decompress(&cinfo);
    BandCollector collector(ctx.job, ctx.chroma422, scratch);
    collector.startAt(top);
    int linesDone = top;
    while (cinfo.output_scanline < cinfo.output_height) {
        int read = static_cast<int>(jpeg_read_raw_data(&cinfo, collector.planesFor(linesDone), kDecodeBandLines));
        if (read == 0) {
            jpeg_abort_decompress(&cinfo);
            return false;
        }
        if (ctx.job.height - linesDone < read) read = ctx.job.height - linesDone;
        collector.emit(linesDone, read);
        linesDone += read;
    }
    // The last piece ends where the stream does: its finish meets the bytes before the end of the
    // image as the whole stream's finish does, whether or not its last interval is whole. Asking
    // it for one MCU more would read them as data instead.
    const bool endsTheImage = piece == ctx.pieceCount - 1;
    if (d.jerr.num_warnings != headerWarnings || d.src->resynced ||
        (!endsTheImage && !endsAtItsLastMcu(cinfo, *d.src))) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    const long warningsBeforeFinish = d.jerr.num_warnings;
    jpeg_finish_decompress(&cinfo);
    return !endsTheImage || d.jerr.num_warnings == warningsBeforeFinish;
}

// The progress and debug lines the single-thread band loop gives for `band` of `bands`.
void reportBand(android::jpeg_decoder& job, int bandLines, int band, int bands, int& lastReported) {
    const int top = band * bandLines;
    if (band == bands - 1 && job.height - top < bandLines)
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "Max line reached, read %d lines instead of %d", job.height - top,
                            kDecodeBandLines);
    if (!job.listener) return;
    const unsigned scanned = static_cast<unsigned>(band + 1) * static_cast<unsigned>(bandLines);
    const unsigned progress = scanned * 10u / static_cast<unsigned>(job.height);
    if (static_cast<int>(progress) > lastReported) {
        lastReported = static_cast<int>(progress);
        job.listener->onDecoderEvent(0, lastReported);
    }
}

void reportBands(android::jpeg_decoder& job, int bandLines, int top, int lines, int& lastReported) {
    const int bands = (job.height + bandLines - 1) / bandLines;
    for (int band = top / bandLines; band < (top + lines + bandLines - 1) / bandLines; ++band)
        reportBand(job, bandLines, band, bands, lastReported);
}

// Reports the bands of the decoded pieces in order, on the caller's thread.
void advanceFrontier(DecodeContext& ctx) {
    while (ctx.frontier < ctx.pieceCount && ctx.done[ctx.frontier].load(std::memory_order_acquire)) {
        reportBands(ctx.job, ctx.bandLines, pieceTop(ctx, ctx.frontier), pieceLines(ctx, ctx.frontier),
                    ctx.lastReported);
        ++ctx.frontier;
    }
}

void decodePieces(void* context, int worker) {
    DecodeContext& ctx = *static_cast<DecodeContext*>(context);
    const bool onCaller = pthread_equal(pthread_self(), ctx.caller) != 0;
    PieceDecoder* d = keptDecoders().take();
    ctx.decoders[worker] = d;
    if (d) d->worked = false;
    bool ok = d && prepareDecoder(*d, ctx);
    while (ok && !ctx.failed.load(std::memory_order_relaxed)) {
        const int piece = ctx.nextPiece.fetch_add(1, std::memory_order_relaxed);
        if (piece >= ctx.pieceCount) break;
        d->worked = true;
        ok = decodePiece(ctx, *d, d->scratch, piece);
        if (!ok) break;
        ctx.done[piece].store(true, std::memory_order_release);
        if (onCaller) advanceFrontier(ctx);
    }
    if (ok) return;
    ctx.failed.store(true, std::memory_order_relaxed);
    // Stopped anywhere in libjpeg: not kept.
    if (d) destroyDecoder(d);
    ctx.decoders[worker] = nullptr;
}

// Finds the marker after every interval: restart markers 0 to 7 over and over, then the end of
// the image. False for any other marker, a marker out of turn or a stream that ends first.
bool findMarkers(const JOCTET* data, std::size_t size, std::size_t from, int intervals, std::size_t* markerAt) {
    int found = 0;
    std::size_t pos = from;
    while (pos < size) {
        const void* hit = std::memchr(data + pos, 0xFF, size - pos);
        if (!hit) return false;
        std::size_t code = static_cast<std::size_t>(static_cast<const JOCTET*>(hit) - data) + 1;
        while (code < size && data[code] == 0xFF) ++code;
        if (code >= size) return false;
        const unsigned value = data[code];
        pos = code + 1;
        if (value == 0) continue;  // a stuffed 0xFF data byte
        const bool last = found == intervals - 1;
        const unsigned expected = last ? JPEG_EOI : kRestart0 + (static_cast<unsigned>(found) & 7);
        if (value != expected) return false;
        markerAt[found++] = code;
        if (last) return true;
    }
    return false;
}

// The stream's shape that pieces need: one interleaved baseline scan of three components, every
// interval whole MCU rows.
int linesPerIntervalOf(const jpeg_decompress_struct& cinfo) {
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.restart_interval == 0 || cinfo.num_components != 3 ||
        cinfo.comps_in_scan != 3 || cinfo.MCUs_per_row == 0 || cinfo.restart_interval % cinfo.MCUs_per_row != 0)
        return 0;
    const long rows = static_cast<long>(cinfo.restart_interval / cinfo.MCUs_per_row);
    return static_cast<int>(rows * cinfo.max_v_samp_factor * DCTSIZE);
}

bool locateStream(j_decompress_ptr cinfo, const android::jpeg_decoder& job, StreamLayout& layout) {
    const JOCTET* data = job.inBuf;
    const std::size_t size = job.inBufSize > 0 ? static_cast<std::size_t>(job.inBufSize) : 0;
    const JOCTET* at = cinfo->src->next_input_byte;
    // The header must have come from the job's buffer, without the filler of a cut stream.
    if (!data || at < data || at > data + size) return false;
    jpegscan::StreamParts parts;
    if (!jpegscan::locateStreamParts(data, size, parts) || parts.restartAt == 0) return false;
    if (parts.dataStart != static_cast<std::size_t>(at - data)) return false;
    layout.data = data;
    layout.heightAt = parts.heightAt;
    layout.restartAt = parts.restartAt;
    layout.dataStart = parts.dataStart;
    return findMarkers(data, size, parts.dataStart, layout.intervals, layout.markerAt);
}

// Bands of a stream without restart markers, read through the band collector.
struct RawBands {
    android::jpeg_decoder& job;
    bool chroma422;
    int bandLines;
    int& lastReported;
};

bool readRawBand(void* context, j_decompress_ptr band, int, int top, int lines, void* scratch) {
    RawBands& raw = *static_cast<RawBands*>(context);
    BandCollector collector(raw.job, raw.chroma422, static_cast<std::uint8_t*>(scratch));
    collector.startAt(top);
    int linesDone = top;
    while (linesDone < top + lines) {
        int read = static_cast<int>(jpeg_read_raw_data(band, collector.planesFor(linesDone), kDecodeBandLines));
        if (read == 0) return false;
        if (raw.job.height - linesDone < read) read = raw.job.height - linesDone;
        collector.emit(linesDone, read);
        linesDone += read;
    }
    return true;
}

void finishRawBand(void* context, int top, int lines) {
    RawBands& raw = *static_cast<RawBands*>(context);
    reportBands(raw.job, raw.bandLines, top, lines, raw.lastReported);
}

}  // namespace

bool decodeInPieces(j_decompress_ptr cinfo, android::jpeg_decoder& job, bool chroma422, int& lastReported,
                    int maxThreads) {
    const int linesPerInterval = linesPerIntervalOf(*cinfo);
    const int bandLines = cinfo->max_v_samp_factor * DCTSIZE;
    if (linesPerInterval <= 0 || bandLines != (chroma422 ? 8 : 16) || job.height <= 0 ||
        static_cast<int>(cinfo->output_height) != job.height)
        return false;
    const int intervals = (job.height + linesPerInterval - 1) / linesPerInterval;
    int perPiece = chunkRows(kDefaultPieceRows) * bandLines / linesPerInterval;
    if (perPiece < 1) perPiece = 1;
    if (perPiece > kMostIntervalsPerPiece) perPiece = kMostIntervalsPerPiece;
    int threads = parallelThreadsFor(static_cast<long>(job.width) * job.height, intervals, perPiece);
    if (threads > kMostThreadsPerJob) threads = kMostThreadsPerJob;
    if (maxThreads > 0 && threads > maxThreads) threads = maxThreads;
    if (threads <= 1) return false;

    const int pieceCount = (intervals + perPiece - 1) / perPiece;
    PieceRecords* records = keptRecords().take();
    if (!records || !fitRecords(*records, intervals, pieceCount)) {
        if (records) destroyPieceRecords(records);
        return false;
    }
    std::atomic<bool>* done = records->done;
    StreamLayout layout{nullptr, 0, 0, 0, records->markerAt, intervals};
    bool decoded = false;
    if (locateStream(cinfo, job, layout)) {
        PieceDecoder* decoders[kMostThreadsPerJob] = {};
        DecodeContext ctx{job,        cinfo,
                          chroma422,  layout,
                          bandLines,  linesPerInterval,
                          perPiece,   perPiece == 1,
                          pieceCount, done,
                          decoders,   pthread_self(),
                          {},         {},
                          0,          lastReported};
        parallelFor(threads, decodePieces, &ctx, threads);
        // A worker that got no piece gets room for one, so that it allocates nothing next time.
        reserveIdleArenas(decoders, threads);
        for (PieceDecoder* d : decoders) {
            if (d && d->spent)
                destroyDecoder(d);
            else
                keptDecoders().give(d);
        }
        if (!ctx.failed.load(std::memory_order_relaxed)) {
            advanceFrontier(ctx);
            decoded = ctx.frontier == pieceCount;
        }
    }
    keptRecords().give(records);
    // The end of the stream as the band loop's last step would have met it.
    if (decoded) {
        (*cinfo->src->term_source)(cinfo);
        sPieceDecodes.fetch_add(1, std::memory_order_relaxed);
    }
    return decoded;
}

unsigned long pieceDecodesForTesting() { return sPieceDecodes.load(std::memory_order_relaxed); }

bool decodeInBands(j_decompress_ptr cinfo, android::jpeg_decoder& job, bool chroma422, int& lastReported,
                   int maxThreads) {
    const int bandLines = cinfo->max_v_samp_factor * DCTSIZE;
    if (bandLines != (chroma422 ? 8 : 16) || job.height <= 0 || static_cast<int>(cinfo->output_height) != job.height ||
        job.inBufSize <= 0)
        return false;
    RawBands raw{job, chroma422, bandLines, lastReported};
    const BandReader reader{&raw, readRawBand, finishRawBand, BandCollector::scratchBytes(job.format, job.width), 0};
    if (!decodeInResyncedBands(cinfo, job.inBuf, static_cast<std::size_t>(job.inBufSize), reader, maxThreads))
        return false;
    // The end of the stream as the band loop's last step would have met it.
    (*cinfo->src->term_source)(cinfo);
    return true;
}

}  // namespace libjpeg
}  // namespace kiv
