// Where every MCU of a baseline Huffman scan starts, found on several threads.
//
// A Huffman walk started at an arbitrary bit soon falls into the true parse of the data, so the
// unstuffed entropy-coded data is cut into ranges and each thread walks its own as if it started
// at an MCU boundary, recording the MCU starts it meets and the sums of the DC differences it
// decodes. Each thread then walks on into the next range until one of its MCU starts lands on a
// start recorded there: from that bit on both walks are the same parse. A short serial pass
// chains the walks from the first bit, which gives the true index and the DC predictors of the
// MCU at any recorded start. Only symbols are decoded: no coefficient is kept.
#ifndef KIV_CODEC_BACKENDS_JPEG_SCAN_MAP_H
#define KIV_CODEC_BACKENDS_JPEG_SCAN_MAP_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace kiv {
namespace jpegscan {

constexpr int kMostComponents = 4;
constexpr int kMostBlocks = 10;
// Zero bytes after the unstuffed data: a walk that has run past the end reads them until the
// end of its block, where it notices.
constexpr std::size_t kTailPadding = 512;

// Entropy-coded data without its stuffing, in memory the caller owns.
struct EntropyBits {
    std::uint8_t* bytes = nullptr;  // `bits / 8` data bytes, then kTailPadding zero bytes
    std::uint64_t bits = 0;
    std::size_t capacity = 0;  // bytes malloc'ed at `bytes`, when the unstuffing made them
};

// Copies the entropy-coded data starting at `data` (just after a scan header) into `out` with
// every stuffed zero removed, up to the end-of-image marker, which must be the first marker
// met (fill bytes before it allowed). The bytes already at `out` are used again when they are
// enough, else they are malloc'ed anew; free them with std::free. False for any other marker, a
// stream that ends first, or memory that cannot be had (`out` then holds no bits). Large data is
// cut into pieces unstuffed on up to `threads` threads of the pool (0: as many as it gives one
// job); the result does not depend on it.
bool unstuffToEndOfImage(const std::uint8_t* data, std::size_t size, EntropyBits& out, int threads = 1);

// The same for data cut into `segments` by restart markers, numbered 0 to 7 over and over, before
// the end-of-image marker: the first bit of each segment in the unstuffed data goes into
// `segmentStarts` (`segments` entries; the first is 0). False for a marker missing, out of turn or
// extra.
bool unstuffSegments(const std::uint8_t* data, std::size_t size, std::uint64_t segments, std::uint64_t* segmentStarts,
                     EntropyBits& out, int threads = 1);

// White-box tests: the fewest input bytes of an unstuffed piece (0 restores the default), so that
// small streams are cut too.
void setFewestUnstuffPieceBytesForTesting(std::size_t bytes);

// A Huffman table as the walk reads it: one lookup of kLookBits bits (kDcLookBits for DC codes,
// which are short) for the common codes, the canonical limits for the longer ones. Entries are
// 16 bits, so that the lookups the walk makes most stay in the first-level cache.
constexpr int kLookBits = 12;
constexpr int kDcLookBits = 9;
struct WalkTable {
    // AC: bits to pass (code and value) | (coefficient step << 6), a step of 64 ending the block.
    // `pair` passes this code and the next where the next and its value lie in the same bits too,
    // else this one again; `single` passes this one alone, for the last coefficients of a block.
    // DC, in the first 1 << kDcLookBits entries of `single`: code length << 8 | symbol. 0 for a
    // code longer than the lookup or none.
    std::uint16_t pair[1 << kLookBits];
    std::uint16_t single[1 << kLookBits];
    std::int32_t maxcode[18];  // largest code of each length, -1 when there is none
    std::int32_t valoffset[18];
    std::uint8_t huffval[256];
};

// Builds the walk's table of a DC or AC table. False for a table libjpeg would not take.
bool buildWalkTable(const JHUFF_TBL& table, bool dc, WalkTable& out);

// One scan's MCU as the walk decodes it.
struct ScanShape {
    int blocks = 0;                         // per MCU
    int component[kMostBlocks] = {};        // index in the scan of each block's component
    const WalkTable* dc[kMostBlocks] = {};  // tables of each block
    const WalkTable* ac[kMostBlocks] = {};
    int components = 0;  // in the scan
    std::uint64_t mcus = 0;
};

// An MCU start: its first bit and, before its first block, the DC predictor of each component
// (libjpeg's running sums, which wrap as 32-bit integers).
struct McuStart {
    std::uint64_t bit;
    std::uint32_t dc[kMostComponents];
};

// The first block of each component in one MCU, for re-coding its DC difference.
struct FirstBlocks {
    std::uint64_t dcStart[kMostComponents];  // first bit of the DC code
    std::uint64_t dcEnd[kMostComponents];    // first bit after its value bits
    std::int32_t difference[kMostComponents];
    std::uint64_t end;                   // first bit after the MCU
    std::uint32_t sum[kMostComponents];  // the MCU's DC differences of each component, added up
};

// Walks `count` MCUs from `bit`, adding their DC differences to `dc` and leaving `bit` after the
// last. False when a code is invalid or an MCU ends past `data.bits` (bytes beyond it are read, up
// to the padding after the whole data).
bool walkMcus(const EntropyBits& data, const ScanShape& shape, std::uint64_t& bit, std::uint64_t count,
              std::uint32_t* dc);

// Decodes the MCU at `at` as libjpeg would; false when a code is invalid or the data ends in it.
bool readFirstBlocks(const EntropyBits& data, const ScanShape& shape, std::uint64_t at, FirstBlocks& out);

// The longest the caller walks alone before it concludes that no other thread is coming.
constexpr std::chrono::microseconds kLongestWalkAlone{2000};

struct WalkRecords;
struct ChainLink;

// The MCU starts of the whole scan, chained from the walks of every range.
class ScanMap {
public:
    ScanMap() = default;
    ~ScanMap();
    ScanMap(const ScanMap&) = delete;
    ScanMap& operator=(const ScanMap&) = delete;

    // Walks `data` in `ranges` ranges on up to `threads` threads of the pool. True when the
    // chained parse decodes every MCU of `shape` without an invalid code and ends in the last
    // byte of the data, which is exactly when libjpeg decodes the scan without a warning.
    // `memoryLimit` bounds the records' memory. The walks are given up when the caller has walked
    // alone for `aloneAfter` (see walkedAloneTooLong).
    bool build(const EntropyBits& data, const ScanShape& shape, int ranges, int threads, std::int64_t memoryLimit,
               std::chrono::nanoseconds aloneAfter = kLongestWalkAlone);

    // The start of MCU `index` (0 to the scan's MCU count, the count giving the end of the data
    // used). Only after a successful build.
    McuStart start(std::uint64_t index) const;

private:
    void release();
    bool reuse(int ranges, std::int64_t memoryLimit, std::int64_t& held);
    bool chain(const ScanShape& shape);

    // Kept from one build to the next, with each walk's records, so that a map of the same
    // stream's size allocates nothing.
    WalkRecords* mWalks = nullptr;
    int mWalkCount = 0;
    int mWalkCapacity = 0;
    ChainLink* mLinks = nullptr;
    std::atomic<bool>* mWalked = nullptr;  // one a walk: its own range is walked
    int mLinkCount = 0;
    const EntropyBits* mData = nullptr;
};

// Whether a caller that has walked on its own while no other thread took a part gives the walks
// up to decode the stream alone: it is past `giveUpAt`, its walks' start and the time they may
// walk alone, which is far longer than a pool thread takes to wake on a machine with a core to
// spare and, for a small frame, a small part of its decode on one thread. noteWalkedAlone counts a
// build given up so.
bool walkedAloneTooLong(std::chrono::steady_clock::time_point giveUpAt);
void noteWalkedAlone();

// White-box tests: whether a caller walking alone stops (the default; tests that count decodes in
// bands on a loaded machine turn it off), and how many builds stopped so.
void setStopWhenAloneForTesting(bool stop);
unsigned long walksLeftAloneForTesting();

}  // namespace jpegscan
}  // namespace kiv

#endif
