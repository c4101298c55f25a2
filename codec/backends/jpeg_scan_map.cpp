// The resynchronising walks over a scan's entropy-coded data and the chain that joins them.
#include "codec/backends/jpeg_scan_map.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernels/worker_pool.h"

namespace kiv {
namespace jpegscan {

namespace {

std::atomic<unsigned long> sWalkedAlone{0};
std::atomic<bool> sStopWhenAlone{true};


// The most bits one MCU can take: every coefficient of every block coded with the longest code
// and the largest value.
constexpr std::uint64_t kMostBitsPerBlock = 64 * (16 + 15);

// An AC entry's bits to pass fill the low six bits, the whole of a 64-bit shift's count, so that
// the shift that passes them needs no mask on the walk's critical path.
constexpr int kStepShift = 6;
constexpr std::uint32_t kBitsMask = (1u << kStepShift) - 1;

inline std::uint64_t peekBits(const std::uint8_t* bytes, std::uint64_t bit) {
    std::uint64_t word;
    std::memcpy(&word, bytes + (bit >> 3), sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word << (bit & 7);  // at least 57 bits of the data from `bit` on
}

// Codes longer than the lookup, as libjpeg decodes them: the shortest length whose largest code
// is at least the code's prefix. -1 for a code of more than 16 bits.
inline int slowSymbol(const WalkTable& table, std::uint64_t word, int firstLength, int& length) {
    for (int l = firstLength; l <= 16; ++l) {
        const auto code = static_cast<std::int32_t>(word >> (64 - l));
        if (code <= table.maxcode[l]) {
            length = l;
            return table.huffval[(code + table.valoffset[l]) & 0xFF];
        }
    }
    return -1;
}

inline std::uint16_t acEntry(int length, int symbol) {
    const int run = symbol >> 4;
    const int size = symbol & 15;
    // libjpeg ends the block on any symbol of size 0 but the run of 16 zeros.
    const int step = size ? run + 1 : (run == 15 ? 16 : 64);
    return static_cast<std::uint16_t>((length + size) | (step << kStepShift));
}

inline std::int32_t extendValue(std::uint32_t bits, int size) {
    return bits < (1u << (size - 1)) ? static_cast<std::int32_t>(bits) - static_cast<std::int32_t>((1u << size) - 1)
                                     : static_cast<std::int32_t>(bits);
}

// The data from `bit` on, with the next bits kept in a register: at least 32 of them before
// every code, so that a code and its value bits are read without a load.
struct Cursor {
    const std::uint8_t* bytes;
    std::uint64_t bit;
    std::uint64_t word = 0;
    int left = 0;

    Cursor(const std::uint8_t* data, std::uint64_t at) : bytes(data), bit(at) {}
    void ensure() {
        if (left < 32) {
            word = peekBits(bytes, bit);
            left = 56;
        }
    }
    void skip(int count) {
        word <<= count;
        left -= count;
        bit += static_cast<std::uint64_t>(count);
    }
};

// The DC code at the cursor and its value bits. False for an invalid code.
inline bool readDc(Cursor& at, const WalkTable& dc, std::int32_t& difference) {
    at.ensure();
    const std::uint32_t entry = dc.single[at.word >> (64 - kDcLookBits)];
    int length;
    int size;
    if (entry) {
        length = entry >> 8;
        size = entry & 0xFF;
    } else {
        size = slowSymbol(dc, at.word, kDcLookBits + 1, length);
        if (size < 0) return false;
    }
    difference = size ? extendValue(static_cast<std::uint32_t>((at.word << length) >> (64 - size)), size) : 0;
    at.skip(length + size);
    return true;
}

// Passes AC codes from coefficient k while k is below `until`, through `lookup`. False for an
// invalid code.
inline bool passAcUntil(Cursor& at, const WalkTable& ac, const std::uint16_t* lookup, int& k, int until) {
    while (k < until) {
        at.ensure();
        const std::uint32_t entry = lookup[at.word >> (64 - kLookBits)];
        if (__builtin_expect(entry != 0, 1)) {
            at.skip(static_cast<int>(entry & kBitsMask));
            k += static_cast<int>(entry >> kStepShift);
            continue;
        }
        int length;
        const int symbol = slowSymbol(ac, at.word, kLookBits + 1, length);
        if (symbol < 0) return false;
        const std::uint16_t slow = acEntry(length, symbol);
        at.skip(slow & kBitsMask);
        k += slow >> kStepShift;
    }
    return true;
}

// Far enough from the block's end, the first code cannot end it but by ending it (a step of 64),
// so two codes are passed at a time without looking at k; near the end, one.
inline bool passAc(Cursor& at, const WalkTable& ac) {
    int k = 1;
    return passAcUntil(at, ac, ac.pair, k, 64 - 16) && passAcUntil(at, ac, ac.single, k, 64);
}

enum class McuEnd { Done, Invalid, OutOfData };

// The blocks of one MCU from `bit`, adding its DC differences to `dc`.
inline McuEnd walkBlocks(const EntropyBits& data, const ScanShape& shape, std::uint64_t& bit, std::uint32_t* dc) {
    Cursor at(data.bytes, bit);
    McuEnd end = McuEnd::Done;
    for (int b = 0; b < shape.blocks; ++b) {
        std::int32_t difference;
        const bool valid = readDc(at, *shape.dc[b], difference) && passAc(at, *shape.ac[b]);
        if (at.bit > data.bits) {
            end = McuEnd::OutOfData;
            break;
        }
        if (!valid) {
            end = McuEnd::Invalid;
            break;
        }
        dc[shape.component[b]] += static_cast<std::uint32_t>(difference);
    }
    bit = at.bit;
    return end;
}

// One MCU from `bit`, adding its DC differences to `dc`.
inline McuEnd walkMcu(const EntropyBits& data, const ScanShape& shape, std::uint64_t& bit, std::uint32_t* dc) {
    // An MCU starting in the last byte starts in the padding after the last one.
    if (bit > data.bits || data.bits - bit < 8) return McuEnd::OutOfData;
    return walkBlocks(data, shape, bit, dc);
}

}  // namespace

bool walkMcus(const EntropyBits& data, const ScanShape& shape, std::uint64_t& bit, std::uint64_t count,
              std::uint32_t* dc) {
    for (std::uint64_t i = 0; i < count; ++i)
        if (bit > data.bits || walkBlocks(data, shape, bit, dc) != McuEnd::Done) return false;
    return true;
}

namespace {

// Where the code at the lookup's top bits leaves room for the whole next code and its value, the
// pair entry passes both; elsewhere it is the single entry.
void addSecondCodes(WalkTable& table) {
    constexpr std::uint32_t mask = (1u << kLookBits) - 1;
    for (std::uint32_t i = 0; i <= mask; ++i) {
        const std::uint32_t first = table.single[i];
        table.pair[i] = static_cast<std::uint16_t>(first);
        if (first == 0) continue;
        int bits = static_cast<int>(first & kBitsMask);
        int step = static_cast<int>(first >> kStepShift);
        if (step < 64 && bits < kLookBits) {
            const std::uint32_t second = table.single[(i << bits) & mask];
            const int secondBits = static_cast<int>(second & kBitsMask);
            if (second != 0 && bits + secondBits <= kLookBits) {
                bits += secondBits;
                step += static_cast<int>(second >> kStepShift);
            }
        }
        table.pair[i] = static_cast<std::uint16_t>(bits | step << kStepShift);
    }
}

}  // namespace

bool buildWalkTable(const JHUFF_TBL& table, bool dc, WalkTable& out) {
    std::memset(out.single, 0, sizeof out.single);
    std::memset(out.huffval, 0, sizeof out.huffval);
    int symbols = 0;
    for (int l = 1; l <= 16; ++l) symbols += table.bits[l];
    if (symbols > 256) return false;
    std::memcpy(out.huffval, table.huffval, static_cast<std::size_t>(symbols));
    std::int32_t code = 0;
    int p = 0;
    const int lookBits = dc ? kDcLookBits : kLookBits;
    out.maxcode[0] = -1;
    out.valoffset[0] = 0;
    for (int l = 1; l <= 16; ++l) {
        const int count = table.bits[l];
        out.valoffset[l] = p - code;
        for (int i = 0; i < count; ++i, ++p, ++code) {
            const int symbol = table.huffval[p];
            if (dc && symbol > 15) return false;  // libjpeg refuses such a table
            if (l <= lookBits) {
                const int shift = lookBits - l;
                const auto entry = dc ? static_cast<std::uint16_t>((l << 8) | symbol) : acEntry(l, symbol);
                for (int fill = 0; fill < (1 << shift); ++fill) out.single[(code << shift) | fill] = entry;
            }
        }
        out.maxcode[l] = count ? code - 1 : -1;
        // As libjpeg: the codes of a length must leave its all-ones code free.
        if (code >= (std::int32_t{1} << l)) return false;
        code <<= 1;
    }
    out.maxcode[17] = -1;
    out.valoffset[17] = 0;
    if (!dc) addSecondCodes(out);
    return true;
}

bool readFirstBlocks(const EntropyBits& data, const ScanShape& shape, std::uint64_t at, FirstBlocks& out) {
    Cursor cursor(data.bytes, at);
    bool seen[kMostComponents] = {};
    std::memset(out.sum, 0, sizeof out.sum);
    for (int b = 0; b < shape.blocks; ++b) {
        const int c = shape.component[b];
        const std::uint64_t dcStart = cursor.bit;
        std::int32_t difference;
        if (!readDc(cursor, *shape.dc[b], difference)) return false;
        out.sum[c] += static_cast<std::uint32_t>(difference);
        if (!seen[c]) {
            seen[c] = true;
            out.dcStart[c] = dcStart;
            out.dcEnd[c] = cursor.bit;
            out.difference[c] = difference;
        }
        if (!passAc(cursor, *shape.ac[b]) || cursor.bit > data.bits) return false;
    }
    out.end = cursor.bit;
    return true;
}

// Growable list of MCU starts; its memory is counted against the build's limit.
struct RecordList {
    McuStart* items = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

enum class WalkEnd { Open, DataEnd, Invalid, GaveUp, Overflow };

// One range's walk. `own` is written in the first pass only, so that other ranges' walks can
// read it in the second while `extra` grows.
struct WalkRecords {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    RecordList own;      // starts inside the range, of the walk's last attempt
    RecordList extra;    // starts past the range
    bool alive = false;  // the walk reached the range's end
    McuStart next{};     // then: its first start at or past the end
    WalkEnd ending = WalkEnd::Open;
    bool linked = false;
    std::size_t linkAt = 0;      // own and extra numbered together
    int linkRange = 0;           // the range whose start it met
    std::size_t linkRecord = 0;  // in that range's `own`

    std::size_t total() const { return own.count + extra.count; }
    const McuStart& at(std::size_t i) const { return i < own.count ? own.items[i] : extra.items[i - own.count]; }
};

// A stretch of the chained parse: records [first, first + count) of one range's walk are MCUs
// [mcu, mcu + count), and `offset` turns the walk's DC sums into the true predictors.
struct ChainLink {
    int range;
    std::size_t first;
    std::size_t count;
    std::uint64_t mcu;
    std::uint32_t offset[kMostComponents];
};

namespace {

struct BuildContext {
    const EntropyBits& data;
    const ScanShape& shape;
    WalkRecords* walks;
    std::atomic<bool>* walked;  // each range's own walk is over
    int ranges;
    std::size_t mostRecords;  // per list: no range holds more starts than the scan has
    std::int64_t memoryLeft;
    pthread_t caller;
    bool spread;  // more than one thread was asked for
    std::chrono::steady_clock::time_point walkAloneUntil;
    std::atomic<std::int64_t> memoryUsed{0};
    std::atomic<int> othersStarted{0};  // ranges taken by threads other than the caller's
    std::atomic<bool> alone{false};     // the caller is walking by itself: the walks stop
};

bool append(BuildContext& ctx, RecordList& list, std::uint64_t bit, const std::uint32_t* dc) {
    if (list.count >= ctx.mostRecords) return false;
    if (list.count == list.capacity) {
        std::size_t grown = list.capacity ? list.capacity * 2 : 1024;
        if (grown > ctx.mostRecords) grown = ctx.mostRecords;
        const auto added = static_cast<std::int64_t>((grown - list.capacity) * sizeof(McuStart));
        if (ctx.memoryUsed.fetch_add(added, std::memory_order_relaxed) + added > ctx.memoryLeft) return false;
        auto* items = static_cast<McuStart*>(std::realloc(list.items, grown * sizeof(McuStart)));
        if (!items) return false;
        list.items = items;
        list.capacity = grown;
    }
    McuStart& start = list.items[list.count++];
    start.bit = bit;
    std::memcpy(start.dc, dc, sizeof start.dc);
    return true;
}

// First pass: the range from its first bit. A walk that meets an invalid code is not the true
// parse (or the data is damaged, which the chain finds): it starts again one bit after the MCU
// it failed in. The first range starts at the first MCU and never starts again.
void walkRange(BuildContext& ctx, int index) {
    WalkRecords& walk = ctx.walks[index];
    std::uint64_t bit = walk.begin;
    std::uint32_t dc[kMostComponents] = {};
    for (;;) {
        if (bit >= walk.end) {
            walk.alive = true;
            walk.next.bit = bit;
            std::memcpy(walk.next.dc, dc, sizeof dc);
            return;
        }
        if (!append(ctx, walk.own, bit, dc)) {
            walk.ending = WalkEnd::Overflow;
            return;
        }
        const std::uint64_t mcuStart = bit;
        const McuEnd end = walkMcu(ctx.data, ctx.shape, bit, dc);
        if (end == McuEnd::Done) continue;
        if (end == McuEnd::OutOfData || index == 0) {
            walk.ending = end == McuEnd::OutOfData ? WalkEnd::DataEnd : WalkEnd::Invalid;
            return;
        }
        walk.own.count = 0;
        std::memset(dc, 0, sizeof dc);
        bit = mcuStart + 1;
    }
}

// A caller that has walked a whole range, for longer than a thread takes to wake, while no other
// thread took one has the pool's threads busy elsewhere (another caller's batch, or a host with every core taken): walking the rest and
// then decoding every band by itself would cost it the walks over a decode of its own, so the
// walks stop there and the stream is decoded on the caller's thread alone.
void walkOwnRange(BuildContext& ctx, int index) {
    if (ctx.alone.load(std::memory_order_relaxed)) return;
    const bool onCaller = pthread_equal(pthread_self(), ctx.caller) != 0;
    if (!onCaller) ctx.othersStarted.fetch_add(1, std::memory_order_relaxed);
    walkRange(ctx, index);
    if (ctx.spread && onCaller && ctx.othersStarted.load(std::memory_order_relaxed) == 0 &&
        walkedAloneTooLong(ctx.walkAloneUntil))
        ctx.alone.store(true, std::memory_order_relaxed);
}

// Second pass: on past the range until an MCU start is one the range it lies in recorded.
// Two ranges on (and at least kFewestMeetingBits) without a meeting, the walk gives up: walks
// meet within a few thousand bits on real photographs, within 23,000 on the worst seen, but in
// tens of thousands at the highest qualities.
constexpr std::uint64_t kFewestMeetingBits = 1u << 18;

// The own walk of a range is over before another walk reads its records. Indices are handed out in
// increasing order, so it has started, on another thread or before on this one.
void waitUntilWalked(const BuildContext& ctx, int range) {
    while (!ctx.walked[range].load(std::memory_order_acquire)) sched_yield();
}

void walkIntoNextRanges(BuildContext& ctx, int index) {
    WalkRecords& walk = ctx.walks[index];
    if (!walk.alive) return;
    std::uint64_t bit = walk.next.bit;
    std::uint32_t dc[kMostComponents];
    std::memcpy(dc, walk.next.dc, sizeof dc);
    const int lastRange = index + 2 < ctx.ranges ? index + 2 : ctx.ranges - 1;
    std::uint64_t giveUpAt = ctx.walks[lastRange].end;
    if (giveUpAt < walk.end + kFewestMeetingBits) giveUpAt = walk.end + kFewestMeetingBits;
    int range = index + 1;
    std::size_t cursor = 0;
    waitUntilWalked(ctx, range);
    for (;;) {
        while (range < ctx.ranges - 1 && bit >= ctx.walks[range].end) {
            ++range;
            cursor = 0;
            waitUntilWalked(ctx, range);
        }
        if (bit >= giveUpAt) {
            walk.ending = WalkEnd::GaveUp;
            return;
        }
        const RecordList& theirs = ctx.walks[range].own;
        while (cursor < theirs.count && theirs.items[cursor].bit < bit) ++cursor;
        if (!append(ctx, walk.extra, bit, dc)) {
            walk.ending = WalkEnd::Overflow;
            return;
        }
        if (cursor < theirs.count && theirs.items[cursor].bit == bit) {
            walk.linked = true;
            walk.linkAt = walk.total() - 1;
            walk.linkRange = range;
            walk.linkRecord = cursor;
            return;
        }
        const McuEnd end = walkMcu(ctx.data, ctx.shape, bit, dc);
        if (end == McuEnd::Done) continue;
        walk.ending = end == McuEnd::OutOfData ? WalkEnd::DataEnd : WalkEnd::Invalid;
        return;
    }
}

// Both passes in one batch, so that the threads are handed work once and the walks on start while
// the last ranges are still walked: indices below the range count walk their own range, the others
// walk on from range `index - ranges`.
void walkTask(void* context, int index) {
    BuildContext& ctx = *static_cast<BuildContext*>(context);
    if (index < ctx.ranges) {
        walkOwnRange(ctx, index);
        ctx.walked[index].store(true, std::memory_order_release);
        return;
    }
    const int range = index - ctx.ranges;
    waitUntilWalked(ctx, range);
    if (ctx.alone.load(std::memory_order_relaxed)) return;
    walkIntoNextRanges(ctx, range);
}

}  // namespace

ScanMap::~ScanMap() { release(); }

void ScanMap::release() {
    for (int i = 0; i < mWalkCapacity; ++i) {
        std::free(mWalks[i].own.items);
        std::free(mWalks[i].extra.items);
    }
    delete[] mWalks;
    delete[] mLinks;
    delete[] mWalked;
    mWalked = nullptr;
    mWalks = nullptr;
    mLinks = nullptr;
    mWalkCount = 0;
    mWalkCapacity = 0;
    mLinkCount = 0;
}

// The walks of an earlier build, their records emptied, when there are enough of them and their
// records fit the memory limit; `held` is what their records take.
bool ScanMap::reuse(int ranges, std::int64_t memoryLimit, std::int64_t& held) {
    held = 0;
    if (ranges > mWalkCapacity) return false;
    for (int i = 0; i < mWalkCapacity; ++i)
        held += static_cast<std::int64_t>((mWalks[i].own.capacity + mWalks[i].extra.capacity) * sizeof(McuStart));
    if (held > memoryLimit) return false;
    for (int i = 0; i < mWalkCapacity; ++i) {
        RecordList own = mWalks[i].own;
        RecordList extra = mWalks[i].extra;
        own.count = extra.count = 0;
        mWalks[i] = WalkRecords{};
        mWalks[i].own = own;
        mWalks[i].extra = extra;
    }
    mWalkCount = ranges;
    mLinkCount = 0;
    return true;
}

bool ScanMap::build(const EntropyBits& data, const ScanShape& shape, int ranges, int threads, std::int64_t memoryLimit,
                    std::chrono::nanoseconds aloneAfter) {
    mData = &data;
    mLinkCount = 0;
    if (ranges < 1 || shape.blocks < 1 || shape.mcus == 0) return false;
    // More data than the MCUs can hold is never decoded without a warning.
    if (data.bits / (kMostBitsPerBlock * static_cast<std::uint64_t>(shape.blocks)) > shape.mcus) return false;
    std::int64_t held = 0;
    if (!reuse(ranges, memoryLimit, held)) {
        release();
        mWalks = new (std::nothrow) WalkRecords[static_cast<std::size_t>(ranges)];
        mLinks = new (std::nothrow) ChainLink[static_cast<std::size_t>(ranges)];
        mWalked = new (std::nothrow) std::atomic<bool>[static_cast<std::size_t>(ranges)];
        if (!mWalks || !mLinks || !mWalked) {
            release();
            return false;
        }
        mWalkCount = mWalkCapacity = ranges;
    }
    for (int i = 0; i < ranges; ++i) {
        mWalks[i].begin = data.bits * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(ranges);
        mWalks[i].end = data.bits * static_cast<std::uint64_t>(i + 1) / static_cast<std::uint64_t>(ranges);
    }
    mWalks[ranges - 1].end = data.bits + 1;  // the last walk runs to the end of the data
    for (int i = 0; i < ranges; ++i) mWalked[i].store(false, std::memory_order_relaxed);
    BuildContext ctx{data,         shape,
                     mWalks,       mWalked,
                     ranges,       static_cast<std::size_t>(shape.mcus) + 2,
                     memoryLimit,  pthread_self(),
                     threads != 1, std::chrono::steady_clock::now() + aloneAfter};
    ctx.memoryUsed.store(held, std::memory_order_relaxed);
    parallelFor(2 * ranges - 1, walkTask, &ctx, threads);
    if (ctx.alone.load(std::memory_order_relaxed)) {
        noteWalkedAlone();
        return false;
    }
    return chain(shape);
}

bool ScanMap::chain(const ScanShape& shape) {
    int range = 0;
    std::size_t first = 0;
    std::uint64_t mcu = 0;
    std::uint32_t predictors[kMostComponents] = {};  // the true ones at the link's first record
    mLinkCount = 0;
    for (;;) {
        const WalkRecords& walk = mWalks[range];
        if (first >= walk.total() || mLinkCount >= mWalkCount) return false;
        ChainLink& link = mLinks[mLinkCount++];
        link.range = range;
        link.first = first;
        link.mcu = mcu;
        const McuStart& entry = walk.at(first);
        for (int c = 0; c < kMostComponents; ++c) link.offset[c] = predictors[c] - entry.dc[c];
        if (!walk.linked) {
            link.count = walk.total() - first;
            // However the walk ended, it decoded every MCU before its last record.
            if (mcu + link.count - 1 < shape.mcus) return false;
            break;
        }
        if (walk.linkAt <= first) return false;
        link.count = walk.linkAt - first;
        const McuStart& meeting = walk.at(walk.linkAt);
        for (int c = 0; c < kMostComponents; ++c) predictors[c] = link.offset[c] + meeting.dc[c];
        mcu += link.count;
        range = walk.linkRange;
        first = walk.linkRecord;
    }
    // libjpeg reads the scan without a warning only when the last MCU ends in the last byte.
    const McuStart end = start(shape.mcus);
    return end.bit <= mData->bits && mData->bits - end.bit < 8;
}

bool walkedAloneTooLong(std::chrono::steady_clock::time_point giveUpAt) {
    return std::chrono::steady_clock::now() >= giveUpAt && sStopWhenAlone.load(std::memory_order_relaxed);
}

void noteWalkedAlone() { sWalkedAlone.fetch_add(1, std::memory_order_relaxed); }

void setStopWhenAloneForTesting(bool stop) { sStopWhenAlone.store(stop, std::memory_order_relaxed); }
unsigned long walksLeftAloneForTesting() { return sWalkedAlone.load(std::memory_order_relaxed); }

McuStart ScanMap::start(std::uint64_t index) const {
    for (int i = mLinkCount - 1; i >= 0; --i) {
        const ChainLink& link = mLinks[i];
        if (index < link.mcu) continue;
        const McuStart& walked = mWalks[link.range].at(link.first + static_cast<std::size_t>(index - link.mcu));
        McuStart result;
        result.bit = walked.bit;
        for (int c = 0; c < kMostComponents; ++c) result.dc[c] = link.offset[c] + walked.dc[c];
        return result;
    }
    return McuStart{};
}

}  // namespace jpegscan
}  // namespace kiv
