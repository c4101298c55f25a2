#include "codec/kivcodec/restart_pieces.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "codec/backends/libjpeg_parallel.h"
#include "kernels/worker_pool.h"

namespace kiv {
namespace codec {
namespace {

constexpr unsigned char kRestart0 = 0xD0;
constexpr unsigned char kEoi = 0xD9;
// Intervals each piece decodes for its own rows, beside its context.
constexpr int kPieceRows = 8;

struct Layout {
    std::size_t heightAt = 0;   // the frame header's height field
    std::size_t dataStart = 0;  // the first entropy-coded byte
    // Where each interval's bytes start and end (its restart marker or EOI excluded).
    std::vector<std::size_t> begin, end;
};

// The restart markers after the header, each with the number the stream gives it, and the
// end-of-image marker after the last interval; false for anything else (another marker, a
// missing or repeated number, data cut short).
bool locateIntervals(const uint8_t* data, std::size_t size, int intervals, Layout& layout) {
    std::size_t at = layout.dataStart;
    layout.begin.assign(1, at);
    layout.end.clear();
    while (at + 1 < size) {
        const void* hit = std::memchr(data + at, 0xFF, size - at - 1);
        if (!hit) return false;
        at = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - data);
        const uint8_t code = data[at + 1];
        if (code == 0x00 || code == 0xFF) {
            at += code == 0x00 ? 2 : 1;
            continue;
        }
        const int index = static_cast<int>(layout.end.size());
        layout.end.push_back(at);
        if (code == kEoi) return index + 1 == intervals;
        if (code < kRestart0 || code > kRestart0 + 7 || code != kRestart0 + (index & 7) || index + 1 >= intervals)
            return false;
        at += 2;
        layout.begin.push_back(at);
    }
    return false;
}

struct PieceError {
    jpeg_error_mgr pub;
    std::jmp_buf recovery;
    bool warned;
};

void pieceErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<PieceError*>(cinfo->err)->recovery, 1); }

// Any warning sends the stream back to the single-thread decode, which reports it itself.
void pieceMessage(j_common_ptr cinfo, int level) {
    if (level < 0) pieceErrorExit(cinfo);
}

struct Frame {
    j_decompress_ptr whole;
    const uint8_t* data;
    const libjpeg::BandReader& reader;
    const Layout& layout;
    int intervals;
    int linesPerInterval;
    int height;
    int pieceCount;
    std::atomic<bool> failed{false};
    std::vector<std::vector<uint8_t>> scratch;  // one per task index
};

// The stream of intervals [first, last): the header with the run's height, the intervals with
// their markers numbered from 0, the end-of-image marker.
bool buildPiece(const Frame& f, int first, int last, std::vector<uint8_t>& stream) {
    const int lines = std::min(f.height, last * f.linesPerInterval) - first * f.linesPerInterval;
    std::size_t bytes = f.layout.dataStart + 2;
    for (int i = first; i < last; ++i) bytes += f.layout.end[i] - f.layout.begin[i] + 2;
    try {
        stream.resize(bytes);
    } catch (...) {
        return false;
    }
    uint8_t* out = stream.data();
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
    return true;
}

struct PieceRun {
    const Frame* frame;
    const std::vector<uint8_t>* stream;
    int streamTop, top, lines;
    void* scratch;
};

// One piece's decompress object, in a frame of its own under its recovery point.
__attribute__((noinline)) bool runPiece(const PieceRun& run) {
    jpeg_decompress_struct cinfo;
    PieceError err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = pieceErrorExit;
    err.pub.emit_message = pieceMessage;
    if (setjmp(err.recovery)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, run.stream->data(), static_cast<unsigned long>(run.stream->size()));
    jpeg_read_header(&cinfo, TRUE);
    const j_decompress_ptr whole = run.frame->whole;
    cinfo.out_color_space = whole->out_color_space;
    cinfo.dct_method = whole->dct_method;
    cinfo.do_fancy_upsampling = whole->do_fancy_upsampling;
    jpeg_start_decompress(&cinfo);
    const libjpeg::BandReader& reader = run.frame->reader;
    const bool read = reader.read(reader.context, &cinfo, run.streamTop, run.top, run.lines, run.scratch);
    jpeg_destroy_decompress(&cinfo);
    return read;
}

bool decodePiece(Frame& f, int piece, std::vector<uint8_t>& stream, void* scratch) {
    const int first = piece * kPieceRows, last = std::min(f.intervals, first + kPieceRows);
    const int from = std::max(0, first - 1), to = std::min(f.intervals, last + 1);
    if (!buildPiece(f, from, to, stream)) return false;
    const int top = first * f.linesPerInterval;
    const PieceRun run{
        &f, &stream, from * f.linesPerInterval, top, std::min(f.height, last * f.linesPerInterval) - top, scratch};
    return runPiece(run);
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
    Layout layout;
    try {
        if (!libjpeg::locateFrameHeight(data, size, layout.heightAt, layout.dataStart)) return false;
        if (!locateIntervals(data, size, intervals, layout)) return false;
        Frame frame{whole, data, reader, layout, intervals, rowsPerInterval * mcuLines, height, pieceCount, {}, {}};
        frame.scratch.resize(static_cast<std::size_t>(pieceCount));
        std::vector<std::vector<uint8_t>> streams(static_cast<std::size_t>(pieceCount));
        auto body = [&](int piece) {
            if (frame.failed.load(std::memory_order_relaxed)) return;
            std::vector<uint8_t>& scratch = frame.scratch[static_cast<std::size_t>(piece)];
            bool ok = true;
            try {
                scratch.resize(reader.scratchBytes);
            } catch (...) {
                ok = false;
            }
            ok = ok && decodePiece(frame, piece, streams[static_cast<std::size_t>(piece)], scratch.data());
            std::vector<uint8_t>().swap(streams[static_cast<std::size_t>(piece)]);
            std::vector<uint8_t>().swap(scratch);
            if (!ok) frame.failed.store(true, std::memory_order_relaxed);
        };
        parallelFor(pieceCount, body, spread);
        if (frame.failed.load(std::memory_order_relaxed)) return false;
    } catch (...) {
        return false;
    }
    for (int piece = 0; piece < pieceCount; ++piece) {
        const int top = piece * kPieceRows * rowsPerInterval * mcuLines;
        const int end = std::min(height, (piece + 1) * kPieceRows * rowsPerInterval * mcuLines);
        reader.finished(reader.context, top, end - top);
    }
    return true;
}

}  // namespace codec
}  // namespace kiv
