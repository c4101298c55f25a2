#include "codec/kivcodec/restart_pieces.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/backends/kept_areas.h"
#include "codec/backends/libjpeg_arena.h"
#include "codec/backends/libjpeg_kept_tables.h"
#include "codec/backends/libjpeg_parallel.h"
#include "kernels/worker_pool.h"

// The marker reader's count of bytes that belong to no MCU, for the check at a piece's end.
#include <jpegint.h>

namespace kiv {
namespace codec {
namespace {

constexpr unsigned char kRestart0 = 0xD0;
constexpr unsigned char kEoi = 0xD9;
// Intervals each piece decodes for its own rows, beside its context.
constexpr int kPieceRows = 8;
constexpr int kMostThreads = 64;

// Where each interval's bytes start and end (its restart marker or EOI excluded), kept between
// calls.
struct Layout {
    std::size_t heightAt = 0;   // the frame header's height field
    std::size_t dataStart = 0;  // the first entropy-coded byte
    std::size_t* begin = nullptr;
    std::size_t* end = nullptr;
    int capacity = 0;
    Layout* next = nullptr;  // in the kept list
};

void destroyLayout(Layout* l) {
    std::free(l->begin);
    std::free(l->end);
    delete l;
}

KIV_KEPT_AREAS(keptLayouts, Layout, destroyLayout, 2);

bool fitLayout(Layout& l, int intervals) {
    if (l.capacity >= intervals) return true;
    std::free(l.begin);
    std::free(l.end);
    l.capacity = 0;
    l.begin = static_cast<std::size_t*>(std::malloc(static_cast<std::size_t>(intervals) * sizeof(std::size_t)));
    l.end = static_cast<std::size_t*>(std::malloc(static_cast<std::size_t>(intervals) * sizeof(std::size_t)));
    if (!l.begin || !l.end) return false;
    l.capacity = intervals;
    return true;
}

// The restart markers after the header, each with the number the stream gives it, and the
// end-of-image marker after the last interval; false for anything else (another marker, a
// missing or repeated number, data cut short).
bool locateIntervals(const uint8_t* data, std::size_t size, int intervals, Layout& layout) {
    std::size_t at = layout.dataStart;
    int begun = 1, ended = 0;
    layout.begin[0] = at;
    while (at + 1 < size) {
        const void* hit = std::memchr(data + at, 0xFF, size - at - 1);
        if (!hit) return false;
        at = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - data);
        const uint8_t code = data[at + 1];
        if (code == 0x00 || code == 0xFF) {
            at += code == 0x00 ? 2 : 1;
            continue;
        }
        const int index = ended;
        layout.end[ended++] = at;
        if (code == kEoi) return index + 1 == intervals;
        if (code < kRestart0 || code > kRestart0 + 7 || code != kRestart0 + (index & 7) || index + 1 >= intervals)
            return false;
        at += 2;
        layout.begin[begun++] = at;
    }
    return false;
}

struct PieceError {
    jpeg_error_mgr pub;
    std::jmp_buf recovery;
};

void pieceErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<PieceError*>(cinfo->err)->recovery, 1); }

// Any warning sends the stream back to the single-thread decode, which reports it itself.
void pieceMessage(j_common_ptr cinfo, int level) {
    if (level < 0) pieceErrorExit(cinfo);
}

// A worker's decompress object (on an arena that outlives each image), the stream of its piece
// and its reader's scratch, kept between calls.
struct PieceDecoder {
    jpeg_decompress_struct cinfo{};
    PieceError err{};
    bool created = false;
    bool spent = false;   // stopped inside libjpeg, or holding an earlier stream's tables
    bool worked = false;  // decoded a piece in this call
    uint8_t* stream = nullptr;
    std::size_t streamCapacity = 0;
    uint8_t* scratch = nullptr;
    std::size_t scratchCapacity = 0;
    PieceDecoder* next = nullptr;  // in the kept list
};

void destroyDecoder(PieceDecoder* d) {
    jpeg_destroy_decompress(&d->cinfo);
    std::free(d->stream);
    std::free(d->scratch);
    delete d;
}

KIV_KEPT_AREAS(keptDecoders, PieceDecoder, destroyDecoder, 32);

struct Frame {
    j_decompress_ptr whole;
    const uint8_t* data;
    const libjpeg::BandReader& reader;
    const Layout& layout;
    int intervals;
    int linesPerInterval;
    int height;
    int pieceCount;
    std::size_t largestPiece;  // bytes of the longest piece's stream
    PieceDecoder** decoders;   // one a worker, given back once every worker is done
    std::atomic<int> nextPiece{0};
    std::atomic<bool> failed{false};
};

// The intervals of a piece, its own and one of context either side.
void pieceIntervals(int piece, int intervals, int& from, int& to) {
    const int first = piece * kPieceRows, last = std::min(intervals, first + kPieceRows);
    from = std::max(0, first - 1);
    to = std::min(intervals, last + 1);
}

std::size_t pieceBytes(const Layout& layout, int from, int to) {
    std::size_t bytes = layout.dataStart + 2;
    for (int i = from; i < to; ++i) bytes += layout.end[i] - layout.begin[i] + 2;
    return bytes;
}

// The stream of intervals [first, last) in the decoder's stream buffer (room for the longest
// piece made beforehand): the header with the run's height, the intervals with their markers
// numbered from 0, the end-of-image marker.
void buildPiece(const Frame& f, int first, int last, PieceDecoder& d, std::size_t& size) {
    const int lines = std::min(f.height, last * f.linesPerInterval) - first * f.linesPerInterval;
    const std::size_t bytes = pieceBytes(f.layout, first, last);
    uint8_t* out = d.stream;
    std::memcpy(out, f.data, f.layout.dataStart);
    out[f.layout.heightAt] = static_cast<uint8_t>(lines >> 8);
    out[f.layout.heightAt + 1] = static_cast<uint8_t>(lines & 0xFF);
    std::size_t at = f.layout.dataStart;
    for (int i = first; i < last; ++i) {
        const std::size_t n = f.layout.end[i] - f.layout.begin[i];
        std::memcpy(out + at, f.data + f.layout.begin[i], n);
        at += n;
        out[at++] = 0xFF;
        out[at++] = i + 1 < last ? static_cast<uint8_t>(kRestart0 + ((i - first) & 7)) : kEoi;
    }
    size = bytes;
}

struct PieceRun {
    const Frame* frame;
    std::size_t streamSize;
    int streamTop, top, lines;
    bool endsTheImage;  // its stream ends with the image's own end
};

// The worker's decompress object, made when the worker takes it (whether or not a piece is left
// for it), so that the next call finds every kept decoder made.
__attribute__((noinline)) bool prepareDecoder(PieceDecoder& d) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    cinfo.err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = pieceErrorExit;
    d.err.pub.emit_message = pieceMessage;
    if (d.created) return true;
    if (setjmp(d.err.recovery)) {
        d.spent = true;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    d.created = true;
    libjpeg::useArenaMemory(reinterpret_cast<j_common_ptr>(&cinfo));
    return true;
}

// One piece on the worker's decompress object, in a frame of its own under its recovery point.
__attribute__((noinline)) bool runPiece(PieceDecoder& d, const PieceRun& run) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.err.recovery)) {
        d.spent = true;
        return false;
    }
    jpeg_mem_src(&cinfo, d.stream, static_cast<unsigned long>(run.streamSize));
    jpeg_read_header(&cinfo, TRUE);
    if (libjpeg::forgetTablesOfEarlierImages(&cinfo, d.stream, run.streamSize)) d.spent = true;
    const j_decompress_ptr whole = run.frame->whole;
    cinfo.out_color_space = whole->out_color_space;
    cinfo.dct_method = whole->dct_method;
    cinfo.do_fancy_upsampling = whole->do_fancy_upsampling;
    jpeg_start_decompress(&cinfo);
    const libjpeg::BandReader& reader = run.frame->reader;
    // Bytes between an interval's last MCU and its restart marker that the bit reader had already
    // taken in are counted at the restart but warned about only at a later marker, which may lie
    // beyond the piece: counted, they hand the stream back as a warning would.
    const bool read = reader.read(reader.context, &cinfo, run.streamTop, run.top, run.lines, d.scratch) &&
                      cinfo.marker->discarded_bytes == 0;
    // The piece that ends the image finishes as the whole stream does, so that bytes left before
    // the end-of-image marker are warned about (and the stream handed back) here too.
    if (read && run.endsTheImage && cinfo.output_scanline == cinfo.output_height)
        jpeg_finish_decompress(&cinfo);
    else
        jpeg_abort_decompress(&cinfo);
    return read;
}

bool decodePiece(Frame& f, PieceDecoder& d, int piece) {
    const int first = piece * kPieceRows, last = std::min(f.intervals, first + kPieceRows);
    int from = 0, to = 0;
    pieceIntervals(piece, f.intervals, from, to);
    std::size_t size = 0;
    buildPiece(f, from, to, d, size);
    const int top = first * f.linesPerInterval;
    const PieceRun run{&f,
                       size,
                       from * f.linesPerInterval,
                       top,
                       std::min(f.height, last * f.linesPerInterval) - top,
                       to == f.intervals};
    return runPiece(d, run);
}

// One worker: its decoder, then pieces from the queue until none is left.
void decodePieces(Frame& f, int worker) {
    PieceDecoder* d = keptDecoders().take();
    f.decoders[worker] = d;
    if (d) d->worked = false;
    bool ok = d && prepareDecoder(*d) && libjpeg::fitKeptBuffer(d->scratch, d->scratchCapacity, f.reader.scratchBytes) &&
              libjpeg::fitKeptBuffer(d->stream, d->streamCapacity, f.largestPiece);
    while (ok && !f.failed.load(std::memory_order_relaxed)) {
        const int piece = f.nextPiece.fetch_add(1, std::memory_order_relaxed);
        if (piece >= f.pieceCount) break;
        d->worked = true;
        ok = decodePiece(f, *d, piece);
    }
    if (!ok) f.failed.store(true, std::memory_order_relaxed);
}

}  // namespace

bool decodeRestartPieces(j_decompress_ptr whole, const uint8_t* data, std::size_t size,
                         const libjpeg::BandReader& reader, int threads) {
    const j_decompress_ptr c = whole;
    if (c->restart_interval == 0 || c->progressive_mode || c->arith_code || c->comps_in_scan != c->num_components ||
        c->data_precision != 8 || c->output_width != c->image_width || c->output_height != c->image_height)
        return false;
    const unsigned mcusPerRow = c->MCUs_per_row;
    if (mcusPerRow == 0 || c->restart_interval % mcusPerRow != 0) return false;
    const int rowsPerInterval = static_cast<int>(c->restart_interval / mcusPerRow);
    const int mcuLines = (c->comps_in_scan == 1 ? 1 : c->max_v_samp_factor) * DCTSIZE;
    const int height = static_cast<int>(c->output_height);
    const int mcuRows = (height + mcuLines - 1) / mcuLines;
    const int intervals = (mcuRows + rowsPerInterval - 1) / rowsPerInterval;
    const int pieceCount = (intervals + kPieceRows - 1) / kPieceRows;
    int spread = libjpeg::parallelThreadsFor(static_cast<long>(c->output_width) * height, intervals, kPieceRows);
    if (threads > 0 && threads < spread) spread = threads;
    if (spread <= 1 || pieceCount < 2) return false;
    if (spread > kMostThreads) spread = kMostThreads;
    Layout* layout = keptLayouts().take();
    if (!layout || !fitLayout(*layout, intervals)) {
        if (layout) destroyLayout(layout);
        return false;
    }
    bool decoded = false;
    if (libjpeg::locateFrameHeight(data, size, layout->heightAt, layout->dataStart) &&
        locateIntervals(data, size, intervals, *layout)) {
        std::size_t largest = 0;
        for (int piece = 0; piece < pieceCount; ++piece) {
            int from = 0, to = 0;
            pieceIntervals(piece, intervals, from, to);
            largest = std::max(largest, pieceBytes(*layout, from, to));
        }
        PieceDecoder* decoders[kMostThreads] = {};
        Frame frame{whole,  data,       reader,  *layout,  intervals, rowsPerInterval * mcuLines,
                    height, pieceCount, largest, decoders, {},        {}};
        auto body = [&frame](int worker) { decodePieces(frame, worker); };
        parallelFor(spread, body, spread);
        decoded = !frame.failed.load(std::memory_order_relaxed);
        // A worker that got no piece gets room for one, so that it allocates nothing next time.
        libjpeg::reserveIdleArenas(decoders, spread);
        for (PieceDecoder* d : decoders) {
            if (d && d->spent)
                destroyDecoder(d);
            else
                keptDecoders().give(d);
        }
    }
    keptLayouts().give(layout);
    if (!decoded) return false;
    for (int piece = 0; piece < pieceCount; ++piece) {
        const int top = piece * kPieceRows * rowsPerInterval * mcuLines;
        const int end = std::min(height, (piece + 1) * kPieceRows * rowsPerInterval * mcuLines);
        reader.finished(reader.context, top, end - top);
    }
    return true;
}

}  // namespace codec
}  // namespace kiv
