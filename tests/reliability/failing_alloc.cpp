#include "failing_alloc.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The real allocator: the sanitizer's entry points when one is linked (its malloc & co. are weak
// aliases of these, which is what lets the definitions below take over), else the C library's.
extern "C" {
void* __interceptor_malloc(size_t) __attribute__((weak));
void* __interceptor_calloc(size_t, size_t) __attribute__((weak));
void* __interceptor_realloc(void*, size_t) __attribute__((weak));
void __interceptor_free(void*) __attribute__((weak));
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
int __interceptor_posix_memalign(void**, size_t, size_t) __attribute__((weak));
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<std::uint64_t> gCountdown{0};
std::atomic<bool> gFired{false};
std::atomic<bool> gAlignedToo{false};
std::atomic<std::int64_t> gOutstanding{0};

bool sanitizerAllocator() { return __interceptor_malloc != nullptr; }

void* realMalloc(size_t n) { return sanitizerAllocator() ? __interceptor_malloc(n) : __libc_malloc(n); }
void* realCalloc(size_t c, size_t n) { return sanitizerAllocator() ? __interceptor_calloc(c, n) : __libc_calloc(c, n); }
void* realRealloc(void* p, size_t n) {
    return sanitizerAllocator() ? __interceptor_realloc(p, n) : __libc_realloc(p, n);
}
void realFree(void* p) {
    if (sanitizerAllocator())
        __interceptor_free(p);
    else
        __libc_free(p);
}

// Set while the C library describes a thread to a sanitizer starting it (the sanitizer cannot
// survive a refusal there), and while a test does its own bookkeeping in an armed run: those
// allocations are left alone.
thread_local bool tExempt = false;

// Set while the dynamic loader opens or closes a library on this thread. Its allocations there
// are refused like any other, but they are the C library's: a dlopen that ran out of memory
// half-way keeps some (lsan.supp names them) and a later opening uses or frees them, so they are
// kept out of the count of blocks held.
thread_local bool tInLoader = false;

// The blocks the loader took, in a table that allocates nothing: open addressing over the block
// addresses, a freed slot marked so that searches go on past it.
constexpr size_t kLoaderSlots = size_t{1} << 16;
void* const kFreedSlot = reinterpret_cast<void*>(1);
std::atomic<void*> gLoaderBlocks[kLoaderSlots];

size_t slotOf(const void* p) {
    return (static_cast<size_t>(reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull) & (kLoaderSlots - 1);
}

bool rememberLoaderBlock(void* p) {
    for (size_t i = slotOf(p), probes = 0; probes < kLoaderSlots; i = (i + 1) & (kLoaderSlots - 1), ++probes) {
        void* seen = gLoaderBlocks[i].load(std::memory_order_relaxed);
        while (seen == nullptr || seen == kFreedSlot) {
            if (gLoaderBlocks[i].compare_exchange_weak(seen, p, std::memory_order_relaxed)) return true;
        }
    }
    return false;
}

bool forgetLoaderBlock(void* p) {
    for (size_t i = slotOf(p), probes = 0; probes < kLoaderSlots; i = (i + 1) & (kLoaderSlots - 1), ++probes) {
        void* seen = gLoaderBlocks[i].load(std::memory_order_relaxed);
        if (seen == nullptr) return false;
        if (seen == p) return gLoaderBlocks[i].compare_exchange_strong(seen, kFreedSlot, std::memory_order_relaxed);
    }
    return false;
}

// What this thread has been given, for FailingAlloc::madeOnThisThread and bytesAskedOnThisThread.
thread_local std::uint64_t tMade = 0;
thread_local std::uint64_t tBytesAsked = 0;

void noteAllocated(void* p, size_t bytes) {
    ++tMade;
    tBytesAsked += bytes;
    if (tInLoader && rememberLoaderBlock(p)) return;
    gOutstanding.fetch_add(1, std::memory_order_relaxed);
}

void noteFreed(void* p) {
    if (forgetLoaderBlock(p)) return;
    gOutstanding.fetch_sub(1, std::memory_order_relaxed);
}

// Counts one fallible allocation down; true when this one is to be refused.
bool refuseThisOne() {
    if (tExempt) return false;
    std::uint64_t left = gCountdown.load(std::memory_order_relaxed);
    while (left != 0) {
        if (gCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left != 1) return false;
            gFired.store(true, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

void* realAligned(size_t alignment, size_t n) {
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if (sanitizerAllocator()) {
        void* p = nullptr;
        return __interceptor_posix_memalign(&p, alignment, n) == 0 ? p : nullptr;
    }
    return __libc_memalign(alignment, n);
}

// Every form of operator new comes here: a refusal is a null for the nothrow forms and
// std::bad_alloc for the others, as the standard library's own would give when memory runs out.
void* countedNew(size_t n, size_t alignment, bool nothrow) {
    void* p = nullptr;
    if (!refuseThisOne()) {
        if (n == 0) n = 1;
        p = alignment != 0 ? realAligned(alignment, n) : realMalloc(n);
    }
    if (!p) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    noteAllocated(p, n);
    return p;
}

void countedDelete(void* p) {
    if (!p) return;
    noteFreed(p);
    realFree(p);
}

// Runs a call of the loader with its allocations kept apart.
template <typename Call>
auto inLoader(Call call) {
    const bool outer = tInLoader;
    tInLoader = true;
    auto result = call();
    tInLoader = outer;
    return result;
}

}  // namespace

namespace kivtest {

void FailingAlloc::failNth(std::uint64_t n, bool alignedToo) {
    gFired.store(false, std::memory_order_relaxed);
    gAlignedToo.store(alignedToo && n != 0, std::memory_order_relaxed);
    gCountdown.store(n, std::memory_order_relaxed);
}
void FailingAlloc::suspend() { gCountdown.store(0, std::memory_order_relaxed); }
bool FailingAlloc::fired() { return gFired.load(std::memory_order_relaxed); }
std::int64_t FailingAlloc::outstanding() { return gOutstanding.load(std::memory_order_relaxed); }
std::uint64_t FailingAlloc::madeOnThisThread() { return tMade; }
std::uint64_t FailingAlloc::bytesAskedOnThisThread() { return tBytesAsked; }

Unrefused::Unrefused() : mOuter(tExempt) { tExempt = true; }
Unrefused::~Unrefused() { tExempt = mOuter; }

}  // namespace kivtest

extern "C" {

void* malloc(size_t n) {
    if (refuseThisOne()) return nullptr;
    void* p = realMalloc(n);
    if (p) noteAllocated(p, n);
    return p;
}

void* calloc(size_t count, size_t n) {
    if (refuseThisOne()) return nullptr;
    void* p = realCalloc(count, n);
    if (p) noteAllocated(p, count * n);
    return p;
}

void* realloc(void* old, size_t n) {
    if (old && n == 0) {  // glibc frees the block and returns null
        noteFreed(old);
        return realRealloc(old, 0);
    }
    if (refuseThisOne()) return nullptr;
    void* p = realRealloc(old, n);
    if (p) {
        if (old) noteFreed(old);
        noteAllocated(p, n);
    }
    return p;
}

// Aligned blocks are counted, so that free() keeps the balance right, and refused only when the
// countdown asks for it.
int posix_memalign(void** out, size_t alignment, size_t n) {
    if (gAlignedToo.load(std::memory_order_relaxed) && refuseThisOne()) return 12;  // ENOMEM
    int rc = 0;
    if (sanitizerAllocator()) {
        rc = __interceptor_posix_memalign(out, alignment, n);
    } else {
        *out = __libc_memalign(alignment, n);
        rc = *out ? 0 : 12;  // ENOMEM
    }
    if (rc == 0) noteAllocated(*out, n);
    return rc;
}

void* aligned_alloc(size_t alignment, size_t n) {
    void* p = nullptr;
    return posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, n) == 0 ? p : nullptr;
}

void* memalign(size_t alignment, size_t n) { return aligned_alloc(alignment, n); }

// A sanitizer asks for the stack of every thread it starts; the answer allocates.
int pthread_getattr_np(pthread_t thread, pthread_attr_t* attr) {
    using Fn = int (*)(pthread_t, pthread_attr_t*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_getattr_np"));
    const bool outer = tExempt;
    tExempt = true;
    const int rc = real(thread, attr);
    tExempt = outer;
    return rc;
}

void* dlopen(const char* file, int mode) {
    using Fn = void* (*)(const char*, int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "dlopen"));
    return inLoader([&] { return real(file, mode); });
}

int dlclose(void* handle) {
    using Fn = int (*)(void*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "dlclose"));
    return inLoader([&] { return real(handle); });
}

void free(void* p) {
    if (!p) return;
    noteFreed(p);
    realFree(p);
}

}  // extern "C"

void* operator new(size_t n) { return countedNew(n, 0, false); }
void* operator new[](size_t n) { return countedNew(n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return countedNew(n, 0, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return countedNew(n, 0, true); }
void* operator new(size_t n, std::align_val_t a) { return countedNew(n, static_cast<size_t>(a), false); }
void* operator new[](size_t n, std::align_val_t a) { return countedNew(n, static_cast<size_t>(a), false); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedNew(n, static_cast<size_t>(a), true);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedNew(n, static_cast<size_t>(a), true);
}
void operator delete(void* p) noexcept { countedDelete(p); }
void operator delete[](void* p) noexcept { countedDelete(p); }
void operator delete(void* p, size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, size_t) noexcept { countedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(p); }
