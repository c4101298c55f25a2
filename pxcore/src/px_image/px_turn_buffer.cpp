#include "pxcore/src/px_image/px_turn_buffer.h"

#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <mutex>
#include <new>

namespace kiv {
namespace pxcore {
namespace {

// Only large buffers are kept: below this malloc hands back recently freed memory anyway, and
// above the bound a kept buffer would hold too much (a 16-megapixel RGBA frame is 64 MiB).
constexpr size_t kMinKeptBytes = size_t{4} << 20;
constexpr size_t kMaxKeptBytes = size_t{128} << 20;
// Blocks this large are fresh pages from the kernel: huge pages are asked for, so that a few
// dozen faults fill them rather than thousands.
constexpr size_t kHugePageBytes = size_t{2} << 20;
constexpr size_t kHugeFrom = size_t{16} << 20;

struct KeptBuffer {
    std::mutex lock;
    uint8_t* buffer = nullptr;
    size_t bytes = 0;
    ~KeptBuffer() { free(buffer); }
};

KeptBuffer& kept() {
    static KeptBuffer instance;
    return instance;
}

// A child forked while another thread held the lock would wait for it forever: the lock is held
// across the fork, and the child starts with a fresh one (the buffer, as the parent left it, is
// the child's own copy).
void lockBeforeFork() { kept().lock.lock(); }
void unlockInParent() { kept().lock.unlock(); }
void freshLockInChild() { new (&kept().lock) std::mutex(); }

// Registered while the library loads, as the worker pool's are: registering on first use could
// wait for a fork in progress with the first-use guard held.
const bool gForkHandlersRegistered = (kept(), pthread_atfork(&lockBeforeFork, &unlockInParent, &freshLockInChild) == 0);

uint8_t* allocate(size_t bytes) {
    if (bytes < kMinKeptBytes) return static_cast<uint8_t*>(malloc(bytes));
    const bool huge = bytes >= kHugeFrom;
    void* memory = nullptr;
    if (posix_memalign(&memory, huge ? kHugePageBytes : 64, bytes) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    if (huge) madvise(memory, bytes / kHugePageBytes * kHugePageBytes, MADV_HUGEPAGE);
#endif
    return static_cast<uint8_t*>(memory);
}

}  // namespace

uint8_t* takeTurnBuffer(size_t bytes) {
    if (bytes < kMinKeptBytes) return allocate(bytes);
    KeptBuffer& k = kept();
    uint8_t* unfit = nullptr;
    {
        std::lock_guard<std::mutex> guard(k.lock);
        if (k.buffer != nullptr && k.bytes >= bytes && k.bytes <= 2 * bytes) {
            uint8_t* buffer = k.buffer;
            k.buffer = nullptr;
            return buffer;
        }
        // A kept buffer of another size is not what repeated calls need: let it go.
        unfit = k.buffer;
        k.buffer = nullptr;
    }
    free(unfit);
    return allocate(bytes);
}

void returnTurnBuffer(uint8_t* buffer, size_t bytes) {
    if (buffer == nullptr) return;
    KeptBuffer& k = kept();
    if (bytes >= kMinKeptBytes && bytes <= kMaxKeptBytes) {
        std::lock_guard<std::mutex> guard(k.lock);
        if (k.buffer == nullptr) {
            k.buffer = buffer;
            k.bytes = bytes;
            return;
        }
    }
    free(buffer);
}

void releaseTurnBuffer() {
    KeptBuffer& k = kept();
    uint8_t* buffer = nullptr;
    {
        std::lock_guard<std::mutex> guard(k.lock);
        buffer = k.buffer;
        k.buffer = nullptr;
    }
    free(buffer);
}

}  // namespace pxcore
}  // namespace kiv
