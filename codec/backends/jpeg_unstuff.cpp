// Entropy-coded data without its stuffing, cut into pieces unstuffed on several threads.
//
// Whether a byte is kept needs only its neighbours: an 0xFF is kept when a zero follows it (the
// stuffed pair), and dropped otherwise (a marker or its fill); a byte after an 0xFF is dropped
// (the stuffed zero, or a marker's code). So every piece is unstuffed by itself, once to count
// the bytes it keeps and the markers it holds, and once more, after their running sums give it its
// place in the output and its first marker's number, to write them.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "codec/backends/jpeg_scan_map.h"
#include "kernels/worker_pool.h"

namespace kiv {
namespace jpegscan {

namespace {

// A piece smaller than this costs more to hand to a thread than it saves: unstuffing runs at about
// 2 GB/s, a hand-over takes some tens of microseconds on a busy machine, and the counts and the
// writes share one. 1920x1080 at q85 (800 KB) in 3 pieces took 150-230 us on 7 threads, in 7 in
// one batch about 100.
constexpr std::size_t kFewestPieceBytes = 112 * 1024;
constexpr int kMostPieces = 32;
std::atomic<std::size_t> sFewestPieceBytes{0};

struct Piece {
    std::size_t begin, end;  // of the input
    std::size_t kept = 0;    // bytes it keeps
    std::uint64_t markers = 0;
};

// Counts a piece's bytes and markers.
struct Counter {
    std::size_t kept = 0;
    std::uint64_t markers = 0;
    void copy(const std::uint8_t*, std::size_t count) { kept += count; }
    void keepFf() { ++kept; }
    bool marker(unsigned) {
        ++markers;
        return true;
    }
};

// Writes a piece's bytes at its place and checks its markers: restart markers in turn up to the
// last segment, which the end-of-image marker ends.
struct Writer {
    std::uint8_t* out;  // the piece's first output byte
    std::size_t outBase;
    std::size_t written = 0;
    std::uint64_t marker0;  // the number of the piece's first marker in the scan
    std::uint64_t segments;
    std::uint64_t* segmentStarts;
    std::uint64_t markers = 0;
    bool ended = false;  // met the end-of-image marker in its place
    bool failed = false;

    void copy(const std::uint8_t* from, std::size_t count) {
        std::memcpy(out + written, from, count);
        written += count;
    }
    void keepFf() { out[written++] = 0xFF; }
    bool marker(unsigned code) {
        const std::uint64_t index = marker0 + markers++;
        if (index + 1 < segments && code == JPEG_RST0 + static_cast<unsigned>(index & 7)) {
            segmentStarts[index + 1] = static_cast<std::uint64_t>(outBase + written) * 8;
            return true;
        }
        ended = index + 1 == segments && code == JPEG_EOI;
        failed = !ended;
        return false;
    }
};

// Unstuffs the input bytes [begin, end) of `data` (`size` bytes in all) into `sink`, reading one
// byte either side of the piece to place its edges; stops at a marker the sink refuses. A stuffed
// pair or a marker belongs to the piece that holds its second byte: the one that holds its 0xFF
// keeps or drops that alone.
template <class Sink>
void unstuffPiece(const std::uint8_t* data, std::size_t size, std::size_t begin, std::size_t end, Sink& sink) {
    std::size_t at = begin;
    if (at > 0 && at < end && data[at - 1] == 0xFF && data[at] != 0xFF) {
        if (data[at] != 0 && !sink.marker(data[at])) return;
        ++at;
    }
    while (at < end) {
        const void* hit = std::memchr(data + at, 0xFF, end - at);
        const std::size_t stop = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) : end;
        sink.copy(data + at, stop - at);
        if (!hit) return;
        at = stop + 1;
        if (at >= size) return;  // the data ends in a marker's fill
        const std::uint8_t next = data[at];
        if (next == 0) {
            sink.keepFf();
            ++at;
        } else if (next != 0xFF && at < end) {
            if (!sink.marker(next)) return;
            ++at;
        }
    }
}

// The bytes [begin, end) keep and the markers whose codes they hold, by the same rules as
// unstuffPiece but sixteen bytes at a time with no branch: a byte is dropped when it is an 0xFF
// not followed by a zero or follows an 0xFF without being one; it is a marker's code when it
// follows an 0xFF and is neither a zero nor an 0xFF. Needs a byte before `begin` and after `end`
// in `data`; unstuffPiece counts the edges of the data.
typedef std::uint8_t Lanes __attribute__((vector_size(16)));

inline Lanes loadLanes(const std::uint8_t* at) {
    Lanes lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
}

void countInner(const std::uint8_t* data, std::size_t begin, std::size_t end, Counter& counter) {
    std::size_t at = begin;
    std::size_t dropped = 0;
    std::size_t markers = 0;
    while (end - at >= 16) {
        // Lanes are 0 or 0xFF: subtracting them adds one per set lane, 255 rounds at most.
        Lanes droppedSum = {};
        Lanes markerSum = {};
        const std::size_t rounds = std::min<std::size_t>((end - at) / 16, 255);
        for (std::size_t r = 0; r < rounds; ++r, at += 16) {
            const Lanes here = loadLanes(data + at);
            const Lanes before = loadLanes(data + at - 1);
            const Lanes after = loadLanes(data + at + 1);
            const Lanes ff = (Lanes)(here == 0xFF);
            const Lanes afterFf = (Lanes)(before == 0xFF);
            const Lanes code = afterFf & ~ff;
            droppedSum -= (ff & ~(Lanes)(after == 0)) | code;
            markerSum -= code & ~(Lanes)(here == 0);
        }
        for (int i = 0; i < 16; ++i) {
            dropped += droppedSum[i];
            markers += markerSum[i];
        }
    }
    if (at < end) {
        Counter tail;
        unstuffPiece(data, end + 1, at, end, tail);
        counter.kept += tail.kept;
        counter.markers += tail.markers;
    }
    counter.kept += (at - begin) - dropped;
    counter.markers += markers;
}

// A piece's count, the edges of the data by the byte and the rest sixteen bytes at a time.
void countPiece(const std::uint8_t* data, std::size_t size, std::size_t begin, std::size_t end, Counter& counter) {
    const std::size_t innerBegin = begin > 0 ? begin : 1;
    const std::size_t innerEnd = end < size ? end : size - 1;
    if (innerBegin + 16 > innerEnd) {
        unstuffPiece(data, size, begin, end, counter);
        return;
    }
    unstuffPiece(data, size, begin, innerBegin, counter);
    countInner(data, innerBegin, innerEnd, counter);
    unstuffPiece(data, size, innerEnd, end, counter);
}

int pieceCountFor(std::size_t size, int threads) {
    const std::size_t set = sFewestPieceBytes.load(std::memory_order_relaxed);
    const std::size_t fewest = set ? set : kFewestPieceBytes;
    std::size_t pieces = size / fewest;
    const std::size_t most = static_cast<std::size_t>(threads > 0 ? threads : workerCount());
    if (pieces > most) pieces = most;
    if (pieces > kMostPieces) pieces = kMostPieces;
    return pieces < 1 ? 1 : static_cast<int>(pieces);
}

}  // namespace

bool unstuffToEndOfImage(const std::uint8_t* data, std::size_t size, EntropyBits& out, int threads) {
    return unstuffSegments(data, size, 1, nullptr, out, threads);
}

bool unstuffSegments(const std::uint8_t* data, std::size_t size, std::uint64_t segments, std::uint64_t* segmentStarts,
                     EntropyBits& out, int threads) {
    out.bits = 0;
    if (segments < 1 || (segments > 1 && !segmentStarts)) return false;
    if (out.capacity < size + kTailPadding) {
        std::free(out.bytes);
        out.capacity = 0;
        out.bytes = static_cast<std::uint8_t*>(std::malloc(size + kTailPadding));
        if (!out.bytes) return false;
        out.capacity = size + kTailPadding;
    }
    std::uint8_t* bytes = out.bytes;
    if (segmentStarts) segmentStarts[0] = 0;
    const int count = pieceCountFor(size, threads);
    Piece pieces[kMostPieces];
    for (int i = 0; i < count; ++i) {
        pieces[i].begin = size / static_cast<std::size_t>(count) * static_cast<std::size_t>(i);
        pieces[i].end = i + 1 < count ? size / static_cast<std::size_t>(count) * static_cast<std::size_t>(i + 1) : size;
    }
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> total{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> counted[kMostPieces];
    for (int i = 0; i < count; ++i) counted[i].store(false, std::memory_order_relaxed);
    auto countTask = [&](int i) {
        Counter counter;
        countPiece(data, size, pieces[i].begin, pieces[i].end, counter);
        pieces[i].kept = counter.kept;
        pieces[i].markers = counter.markers;
        counted[i].store(true, std::memory_order_release);
    };
    auto writeTask = [&](int i) {
        // Indices are handed out in increasing order: the counts before this piece have started,
        // on other threads or before on this one.
        for (int j = 0; j < i; ++j)
            while (!counted[j].load(std::memory_order_acquire)) sched_yield();
        std::size_t outBase = 0;
        std::uint64_t marker0 = 0;
        for (int j = 0; j < i; ++j) {
            outBase += pieces[j].kept;
            marker0 += pieces[j].markers;
        }
        // Every byte of a piece after the scan's last marker lies past its end.
        if (marker0 >= segments) return;
        Writer writer{bytes + outBase, outBase, 0, marker0, segments, segmentStarts};
        unstuffPiece(data, size, pieces[i].begin, pieces[i].end, writer);
        if (writer.failed) failed.store(true, std::memory_order_relaxed);
        if (writer.ended) {
            total.store(outBase + writer.written, std::memory_order_relaxed);
            ended.store(true, std::memory_order_relaxed);
        }
    };
    // The counts, then the writes, in one batch; a piece's write needs only the counts before it.
    auto task = [&](int index) {
        if (index < count - 1)
            countTask(index);
        else
            writeTask(index - (count - 1));
    };
    parallelFor(2 * count - 1, task, threads);
    if (failed.load(std::memory_order_relaxed) || !ended.load(std::memory_order_relaxed)) return false;
    const std::size_t written = total.load(std::memory_order_relaxed);
    std::memset(bytes + written, 0, kTailPadding);
    out.bits = static_cast<std::uint64_t>(written) * 8;
    return true;
}

void setFewestUnstuffPieceBytesForTesting(std::size_t bytes) {
    sFewestPieceBytes.store(bytes, std::memory_order_relaxed);
}

}  // namespace jpegscan
}  // namespace kiv
