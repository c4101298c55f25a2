// The arena behind kept libjpeg objects. Each pool (permanent, image) carves its allocations from
// a list of blocks in order; freeing the image pool only rewinds it, and the same requests in
// the same order land on the same places again. Every block and every allocation is aligned to
// a cache line, more than the SIMD routines of libjpeg-turbo ask of theirs.
#include "codec/backends/libjpeg_arena.h"

#include <cstdint>
#include <cstdlib>

#include <jerror.h>

namespace kiv {
namespace libjpeg {

namespace {

constexpr std::size_t kAlign = 64;
constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestRequest = std::size_t{1} << 30;

struct Block {
    Block* next;
    std::size_t capacity;
    std::size_t used;
};

constexpr std::size_t kHeader = (sizeof(Block) + kAlign - 1) & ~(kAlign - 1);

struct Pool {
    Block* first = nullptr;
    Block* current = nullptr;
};

struct ArenaManager {
    jpeg_memory_mgr pub;       // first: libjpeg sees only this
    jpeg_memory_mgr* libjpeg;  // libjpeg's own manager, whose routines expect it under cinfo->mem
    Pool pools[JPOOL_NUMPOOLS];
};

std::size_t heldBytes(const Pool& pool) {
    std::size_t total = 0;
    for (const Block* b = pool.first; b != nullptr; b = b->next) total += b->capacity;
    return total;
}

// The memory limit set on the arena less what the arena holds (0: no limit).
long limitBesideArena(const ArenaManager& m) {
    const long limit = m.pub.max_memory_to_use;
    if (limit <= 0) return limit;
    std::size_t held = 0;
    for (const Pool& pool : m.pools) held += heldBytes(pool);
    return held < static_cast<std::size_t>(limit) ? limit - static_cast<long>(held) : 1;
}

// libjpeg's own routines find their manager's state through cinfo->mem: it is put back for the
// length of each call into them (an object is used by one thread at a time). An error raised in
// them jumps past the destructor, so the error exit puts the arena back first: an object left on
// libjpeg's manager would be destroyed without the arena's blocks.
class OwnManager;
thread_local OwnManager* tInside = nullptr;
void restoreThenExit(j_common_ptr cinfo);

class OwnManager {
public:
    explicit OwnManager(j_common_ptr cinfo)
        : mCinfo(cinfo), mArena(cinfo->mem), mSavedExit(cinfo->err->error_exit), mOuter(tInside) {
        jpeg_memory_mgr* own = reinterpret_cast<ArenaManager*>(mArena)->libjpeg;
        // The limits are set on the arena; libjpeg's manager weighs its multi-pass arrays
        // against them, and counts only its own blocks.
        own->max_memory_to_use = limitBesideArena(*reinterpret_cast<ArenaManager*>(mArena));
        own->max_alloc_chunk = mArena->max_alloc_chunk;
        cinfo->err->error_exit = restoreThenExit;
        tInside = this;
        cinfo->mem = own;
    }
    ~OwnManager() { restore(); }
    jpeg_memory_mgr& operator*() const { return *mCinfo->mem; }
    OwnManager(const OwnManager&) = delete;
    OwnManager& operator=(const OwnManager&) = delete;

    void restore() {
        mCinfo->mem = mArena;
        mCinfo->err->error_exit = mSavedExit;
        tInside = mOuter;
    }

private:
    j_common_ptr mCinfo;
    jpeg_memory_mgr* mArena;
    void (*mSavedExit)(j_common_ptr);
    OwnManager* mOuter;
};

void restoreThenExit(j_common_ptr cinfo) {
    tInside->restore();
    (*cinfo->err->error_exit)(cinfo);
}

ArenaManager* managerOf(j_common_ptr cinfo) { return reinterpret_cast<ArenaManager*>(cinfo->mem); }

std::size_t roundUp(std::size_t size) { return (size + kAlign - 1) & ~(kAlign - 1); }

unsigned char* payload(Block* b) { return reinterpret_cast<unsigned char*>(b) + kHeader; }

Block* newBlock(std::size_t atLeast, std::size_t previous) {
    std::size_t capacity = previous * 2 > kFirstBlock ? previous * 2 : kFirstBlock;
    if (capacity < atLeast) capacity = atLeast;
    void* memory = nullptr;
    if (posix_memalign(&memory, kAlign, kHeader + capacity) != 0) return nullptr;
    Block* b = static_cast<Block*>(memory);
    *b = Block{nullptr, capacity, 0};
    return b;
}

void* carve(j_common_ptr cinfo, int poolId, std::size_t size) {
    if (poolId < 0 || poolId >= JPOOL_NUMPOOLS) ERREXIT1(cinfo, JERR_BAD_POOL_ID, poolId);
    if (size > kLargestRequest) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    size = roundUp(size > 0 ? size : 1);
    Pool& pool = managerOf(cinfo)->pools[poolId];
    Block* b = pool.current;
    Block* last = nullptr;
    while (b != nullptr && b->capacity - b->used < size) {
        last = b;
        b = b->next;
    }
    if (b == nullptr) {
        b = newBlock(size, last ? last->capacity : 0);
        if (b == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
        if (last)
            last->next = b;
        else
            pool.first = b;
    }
    pool.current = b;
    void* at = payload(b) + b->used;
    b->used += size;
    return at;
}


void* allocSmall(j_common_ptr cinfo, int poolId, std::size_t size) { return carve(cinfo, poolId, size); }

void* allocLarge(j_common_ptr cinfo, int poolId, std::size_t size) { return carve(cinfo, poolId, size); }

// Rows of one array lie back to back, each a whole number of cache lines long.
JSAMPARRAY allocSampleArray(j_common_ptr cinfo, int poolId, JDIMENSION samplesPerRow, JDIMENSION rows) {
    const std::size_t rowBytes = roundUp(static_cast<std::size_t>(samplesPerRow) * sizeof(JSAMPLE));
    if (rows > 0 && rowBytes > kLargestRequest / rows) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 3);
    auto* pointers = static_cast<JSAMPARRAY>(carve(cinfo, poolId, rows * sizeof(JSAMPROW)));
    auto* samples = static_cast<unsigned char*>(carve(cinfo, poolId, rowBytes * rows));
    for (JDIMENSION r = 0; r < rows; ++r) pointers[r] = reinterpret_cast<JSAMPROW>(samples + r * rowBytes);
    return pointers;
}

JBLOCKARRAY allocBlockArray(j_common_ptr cinfo, int poolId, JDIMENSION blocksPerRow, JDIMENSION rows) {
    const std::size_t rowBytes = roundUp(static_cast<std::size_t>(blocksPerRow) * sizeof(JBLOCK));
    if (rows > 0 && rowBytes > kLargestRequest / rows) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 4);
    auto* pointers = static_cast<JBLOCKARRAY>(carve(cinfo, poolId, rows * sizeof(JBLOCKROW)));
    auto* blocks = static_cast<unsigned char*>(carve(cinfo, poolId, rowBytes * rows));
    for (JDIMENSION r = 0; r < rows; ++r) pointers[r] = reinterpret_cast<JBLOCKROW>(blocks + r * rowBytes);
    return pointers;
}

void rewind(Pool& pool) {
    for (Block* b = pool.first; b != nullptr; b = b->next) b->used = 0;
    pool.current = pool.first;
}

void release(Pool& pool) {
    for (Block* b = pool.first; b != nullptr;) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
    pool = Pool{};
}

// Virtual arrays (multi-pass work) stay with libjpeg's own manager.
jvirt_sarray_ptr requestSampleArray(j_common_ptr cinfo, int poolId, boolean preZero, JDIMENSION samplesPerRow,
                                    JDIMENSION rows, JDIMENSION maxAccess) {
    OwnManager own(cinfo);
    return (*own).request_virt_sarray(cinfo, poolId, preZero, samplesPerRow, rows, maxAccess);
}

jvirt_barray_ptr requestBlockArray(j_common_ptr cinfo, int poolId, boolean preZero, JDIMENSION blocksPerRow,
                                   JDIMENSION rows, JDIMENSION maxAccess) {
    OwnManager own(cinfo);
    return (*own).request_virt_barray(cinfo, poolId, preZero, blocksPerRow, rows, maxAccess);
}

void realizeArrays(j_common_ptr cinfo) {
    OwnManager own(cinfo);
    (*own).realize_virt_arrays(cinfo);
}

JSAMPARRAY accessSampleArray(j_common_ptr cinfo, jvirt_sarray_ptr array, JDIMENSION startRow, JDIMENSION rows,
                             boolean writable) {
    OwnManager own(cinfo);
    return (*own).access_virt_sarray(cinfo, array, startRow, rows, writable);
}

JBLOCKARRAY accessBlockArray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION rows,
                             boolean writable) {
    OwnManager own(cinfo);
    return (*own).access_virt_barray(cinfo, array, startRow, rows, writable);
}

void freePool(j_common_ptr cinfo, int poolId) {
    ArenaManager* m = managerOf(cinfo);
    if (poolId < 0 || poolId >= JPOOL_NUMPOOLS) ERREXIT1(cinfo, JERR_BAD_POOL_ID, poolId);
    if (poolId == JPOOL_PERMANENT) {
        // Freeing libjpeg's permanent pool frees this manager too: libjpeg's own takes over.
        for (Pool& pool : m->pools) release(pool);
        cinfo->mem = m->libjpeg;
        (*cinfo->mem->free_pool)(cinfo, poolId);
        return;
    }
    rewind(m->pools[poolId]);
    OwnManager own(cinfo);
    (*own).free_pool(cinfo, poolId);
}

void selfDestruct(j_common_ptr cinfo) {
    ArenaManager* m = managerOf(cinfo);
    for (Pool& pool : m->pools) release(pool);
    // The manager itself lives in libjpeg's permanent pool, which this frees.
    cinfo->mem = m->libjpeg;
    (*cinfo->mem->self_destruct)(cinfo);
}

}  // namespace

void useArenaMemory(j_common_ptr cinfo) {
    jpeg_memory_mgr* own = cinfo->mem;
    auto* m = static_cast<ArenaManager*>((*own->alloc_small)(cinfo, JPOOL_PERMANENT, sizeof(ArenaManager)));
    m->libjpeg = own;
    m->pub = *own;
    for (Pool& pool : m->pools) pool = Pool{};
    m->pub.alloc_small = allocSmall;
    m->pub.alloc_large = allocLarge;
    m->pub.alloc_sarray = allocSampleArray;
    m->pub.alloc_barray = allocBlockArray;
    m->pub.request_virt_sarray = requestSampleArray;
    m->pub.request_virt_barray = requestBlockArray;
    m->pub.realize_virt_arrays = realizeArrays;
    m->pub.access_virt_sarray = accessSampleArray;
    m->pub.access_virt_barray = accessBlockArray;
    m->pub.free_pool = freePool;
    m->pub.self_destruct = selfDestruct;
    cinfo->mem = &m->pub;
}

void reserveArenaLike(j_common_ptr idle, j_common_ptr worked) {
    const auto onArena = [](j_common_ptr cinfo) {
        return cinfo->mem != nullptr && cinfo->mem->self_destruct == selfDestruct;
    };
    if (!onArena(idle) || !onArena(worked)) return;
    for (int id = 0; id < JPOOL_NUMPOOLS; ++id) {
        Pool& pool = managerOf(idle)->pools[id];
        const std::size_t wanted = heldBytes(managerOf(worked)->pools[id]);
        if (heldBytes(pool) >= wanted) continue;
        Block* added = newBlock(wanted, 0);
        if (added == nullptr) return;
        Block* last = pool.first;
        while (last != nullptr && last->next != nullptr) last = last->next;
        if (last != nullptr) {
            last->next = added;
        } else {
            pool.first = pool.current = added;
        }
    }
}

std::size_t arenaBytes(j_common_ptr cinfo) {
    if (cinfo->mem == nullptr || cinfo->mem->self_destruct != selfDestruct) return 0;
    std::size_t total = 0;
    for (const Pool& pool : managerOf(cinfo)->pools) total += heldBytes(pool);
    return total;
}

}  // namespace libjpeg
}  // namespace kiv
