// One frame encoded on several threads. With a restart marker every N rows of MCUs and the fixed
// standard Huffman tables, a run of whole restart intervals compressed by a compress object of
// its own gives the very bytes one object writes for those rows: the marker resets the DC
// predictors and flushes the bit buffer as the end of a stream does. Chunks of intervals are
// compressed on the pool, each into its own growing output, and spliced behind the first chunk's
// header (its frame height set to the whole frame's) with the restart markers numbered on. How
// the frame is cut depends on its size and the options only, never on the thread count.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codec/backends/libjpeg_parallel.h"
#include "codec/kivcodec/jpeg_encode.h"
#include "codec/kivcodec/layout.h"
#include "kernels/worker_pool.h"

namespace kiv {
namespace codec {
namespace {

// MCU rows per chunk when a restart interval is shorter: enough work per compress object.
constexpr int kChunkMcuRows = 4;
constexpr unsigned char kRestart0 = 0xD0;

struct Chunk {
    uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t dataStart = 0;  // first entropy-coded byte
    bool ok = false;
};

struct Frame {
    const kivcodec_planes& image;
    const kivcodec_encode_options& options;
    bool grey;
    int chunkLines;  // image lines per chunk
    int intervalsPerChunk;
    int chunkCount;
    std::vector<Chunk> chunks;
    std::atomic<bool> failed{false};
};


void encodeChunk(Frame& frame, int index) {
    Chunk& chunk = frame.chunks[static_cast<std::size_t>(index)];
    const int top = index * frame.chunkLines;
    const int lines = std::min(frame.chunkLines, frame.image.height - top);
    kivcodec_planes part = frame.image;
    // The chunk's rows as an image of their own: pointers moved to its first line.
    const Family family = familyOf(part.format);
    const LayoutPlanes planes = layoutPlanes(part.format, part.width, part.height);
    for (int p = 0; p < planes.count; ++p) {
        const int rowsDown = p == 0 || family != Family::Yuv420 ? top : top / 2;
        part.data[p] += static_cast<std::ptrdiff_t>(rowsDown) * part.stride[p];
    }
    part.height = lines;
    kivcodec_encode_options options = frame.options;
    if (index > 0) options.segment_count = 0, options.icc_length = 0;
    CompressSession session(expectedJpegBytes(part, options));
    RowFeeder feeder(part, frame.grey);
    if (!session.dest.buffer || !feeder.prepare()) return;
    const bool ok = underCompress(session, [&] {
        jpeg_create_compress(&session.cinfo);
        session.created = true;
        session.cinfo.dest = &session.dest.pub;
        setEncodeParameters(&session.cinfo, part, options, lines);
        jpeg_start_compress(&session.cinfo, TRUE);
        writeMetadata(&session.cinfo, options);
        feeder.feed(&session.cinfo, 0, lines);
        jpeg_finish_compress(&session.cinfo);
    });
    if (!ok) return;
    chunk.size = session.written();
    chunk.data = session.release();
    std::size_t heightAt = 0;
    if (!libjpeg::locateFrameHeight(chunk.data, chunk.size, heightAt, chunk.dataStart)) return;
    if (chunk.size < chunk.dataStart + 2 || chunk.data[chunk.size - 2] != 0xFF || chunk.data[chunk.size - 1] != 0xD9)
        return;
    if (index == 0) {
        chunk.data[heightAt] = static_cast<uint8_t>(frame.image.height >> 8);
        chunk.data[heightAt + 1] = static_cast<uint8_t>(frame.image.height & 0xFF);
    }
    libjpeg::renumberRestarts(chunk.data, chunk.dataStart, chunk.size - 2, index * frame.intervalsPerChunk);
    chunk.ok = true;
}

}  // namespace

bool encodeChunked(const kivcodec_planes& image, const kivcodec_encode_options& options, uint8_t*& jpeg,
                   std::size_t& size) {
    const uint32_t multiPass = KIVCODEC_ENCODE_PROGRESSIVE | KIVCODEC_ENCODE_OPTIMIZE;
    if (options.restart_rows <= 0 || (options.flags & multiPass) || options.threads == 1) return false;
    const Family family = familyOf(image.format);
    const bool grey = (options.flags & KIVCODEC_ENCODE_GREY) || family == Family::Grey;
    // Lines per MCU row as setEncodeParameters lays the components out.
    int mcuLines = 16;
    if (grey || family == Family::Yuv422Packed || (family == Family::Rgb && options.sampling != KIVCODEC_SAMPLING_420))
        mcuLines = 8;
    const int mcuRows = (image.height + mcuLines - 1) / mcuLines;
    const int intervalsPerChunk = std::max(1, (kChunkMcuRows + options.restart_rows - 1) / options.restart_rows);
    const int rowsPerChunk = intervalsPerChunk * options.restart_rows;
    int threads = libjpeg::parallelThreadsFor(static_cast<long>(image.width) * image.height, mcuRows, rowsPerChunk);
    if (options.threads > 0 && options.threads < threads) threads = options.threads;
    if (threads <= 1) return false;

    Frame frame{image, options, grey, rowsPerChunk * mcuLines, intervalsPerChunk, 0, {}, {}};
    frame.chunkCount = (mcuRows + rowsPerChunk - 1) / rowsPerChunk;
    try {
        frame.chunks.resize(static_cast<std::size_t>(frame.chunkCount));
    } catch (...) {
        return false;
    }
    auto body = [&frame](int index) { encodeChunk(frame, index); };
    parallelFor(frame.chunkCount, body, threads);

    bool ok = true;
    std::size_t total = 0;
    for (int i = 0; i < frame.chunkCount && ok; ++i) {
        const Chunk& c = frame.chunks[static_cast<std::size_t>(i)];
        ok = c.ok;
        const bool last = i == frame.chunkCount - 1;
        if (ok) total += (i == 0 ? c.size : 2 + c.size - c.dataStart) - (last ? 0 : 2);
    }
    uint8_t* out = ok ? static_cast<uint8_t*>(std::malloc(total)) : nullptr;
    if (out) {
        std::size_t at = 0;
        for (int i = 0; i < frame.chunkCount; ++i) {
            const Chunk& c = frame.chunks[static_cast<std::size_t>(i)];
            const bool last = i == frame.chunkCount - 1;
            if (i == 0) {
                at = c.size - (last ? 0 : 2);
                std::memcpy(out, c.data, at);
                continue;
            }
            out[at++] = 0xFF;
            out[at++] = static_cast<uint8_t>(kRestart0 + ((i * intervalsPerChunk - 1) & 7));
            const std::size_t n = c.size - c.dataStart - (last ? 0 : 2);
            std::memcpy(out + at, c.data + c.dataStart, n);
            at += n;
        }
        jpeg = out;
        size = at;
    }
    for (Chunk& c : frame.chunks) std::free(c.data);
    return out != nullptr;
}

}  // namespace codec
}  // namespace kiv
