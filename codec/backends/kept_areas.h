// Work areas (codec objects, scratch, output areas) kept between calls by the spread codec, so
// that the next frame of the same size allocates nothing and finds its pages mapped. Each list
// is bounded; what has not been used for a few seconds is freed by the pool's trim, everything
// out of use by releaseCaches() (kivcodec_release_caches) and at unload.
#ifndef KIV_CODEC_BACKENDS_KEPT_AREAS_H
#define KIV_CODEC_BACKENDS_KEPT_AREAS_H

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#include "kernels/worker_pool.h"

namespace kiv {
namespace libjpeg {

// Grows a kept malloc'd `buffer` of `held` bytes to at least `bytes`, dropping what it held (a
// kept buffer is scratch, rewritten by each call); false when memory is short, the buffer then
// empty.
template <class T>
bool fitKeptBuffer(T*& buffer, std::size_t& held, std::size_t bytes) {
    if (held >= bytes) return true;
    std::free(buffer);
    held = 0;
    buffer = static_cast<T*>(std::malloc(bytes));
    if (!buffer) return false;
    held = bytes;
    return true;
}

// A list of areas of type T, each with a `T* next` link, freed with Destroy. Instances are
// function-local statics made while the library loads (their fork handlers registered then),
// each registering the trim its Owner names.
template <class T, void (*Destroy)(T*), int kMost>
class KeptAreas {
public:
    explicit KeptAreas(CacheTrim trim, void (*beforeFork)(), void (*afterFork)()) {
        pthread_atfork(beforeFork, afterFork, afterFork);
        registerCacheTrim(trim);
    }
    ~KeptAreas() { freeAll(false); }
    KeptAreas(const KeptAreas&) = delete;
    KeptAreas& operator=(const KeptAreas&) = delete;

    // A kept area, or a new one (null when memory is short).
    T* take() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (T* area = mAreas) {
                mAreas = area->next;
                --mCount;
                return area;
            }
        }
        return new (std::nothrow) T();
    }

    // Keeps `area` for the next call, or frees it when the list is full.
    void give(T* area) {
        if (area == nullptr) return;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mCount < kMost) {
                area->next = mAreas;
                mAreas = area;
                ++mCount;
                mLastUse = std::chrono::steady_clock::now();
                area = nullptr;
            }
        }
        if (area) Destroy(area);
        noteCacheHeld();
    }

    // Frees what is kept (only once out of use for a few seconds if `idleOnly`); true when
    // something is still kept.
    bool freeAll(bool idleOnly) {
        T* areas = nullptr;
        bool kept = false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (idleOnly && std::chrono::steady_clock::now() - mLastUse < kIdleLife) {
                kept = mAreas != nullptr;
            } else {
                areas = mAreas;
                mAreas = nullptr;
                mCount = 0;
            }
        }
        while (areas) {
            T* next = areas->next;
            Destroy(areas);
            areas = next;
        }
        return kept;
    }

    void lock() { mMutex.lock(); }
    void unlock() { mMutex.unlock(); }

private:
    static constexpr auto kIdleLife = std::chrono::seconds(3);

    std::mutex mMutex;
    T* mAreas = nullptr;
    int mCount = 0;
    std::chrono::steady_clock::time_point mLastUse{};
};

// Defines `name()`, the one list of T kept by this file, made while the library loads.
#define KIV_KEPT_AREAS(name, T, destroy, most)                                                                  \
    using name##List = ::kiv::libjpeg::KeptAreas<T, destroy, most>;                                           \
    name##List& name();                                                                                       \
    bool name##Trim(bool idleOnly) { return name().freeAll(idleOnly); }                                       \
    void name##BeforeFork() { name().lock(); }                                                                \
    void name##AfterFork() { name().unlock(); }                                                               \
    name##List& name() {                                                                                      \
        static name##List list(&name##Trim, &name##BeforeFork, &name##AfterFork);                             \
        return list;                                                                                          \
    }                                                                                                         \
    const bool name##MadeAtLoad = (name(), true)

}  // namespace libjpeg
}  // namespace kiv

#endif
