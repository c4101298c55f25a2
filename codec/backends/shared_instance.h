// The process-wide instance of a libjpeg backend and its holder count. Every change of the
// pointer and of the count happens under one lock per backend class, so that factories and
// releases on several threads never hand out an instance that is being deleted.
#ifndef KIV_CODEC_BACKENDS_SHARED_INSTANCE_H
#define KIV_CODEC_BACKENDS_SHARED_INSTANCE_H

#include <pthread.h>

#include <mutex>
#include <new>

namespace kiv {

template <typename Backend>
class SharedInstance {
public:
    // Counts a holder of the existing instance up, or makes the instance.
    static Backend* acquire() {
        std::lock_guard<std::mutex> guard(lock());
        if (Backend* existing = Backend::sInstance) {
            ++existing->mRefCount;
            return existing;
        }
        Backend* created = new (std::nothrow) Backend;
        Backend::sInstance = created;
        return created;
    }

    // Counts one more holder of `self`, an instance that someone already holds.
    static void retain(Backend* self) {
        std::lock_guard<std::mutex> guard(lock());
        ++self->mRefCount;
    }

    // Drops one holder of `self`. The last one also forgets the instance, so that a factory
    // call racing with the coming delete makes a new one instead of reviving this one.
    static int drop(Backend* self) {
        std::lock_guard<std::mutex> guard(lock());
        const int left = --self->mRefCount;
        if (left == 0 && Backend::sInstance == self) Backend::sInstance = nullptr;
        return left;
    }

    static void forget(Backend* self) {
        std::lock_guard<std::mutex> guard(lock());
        if (Backend::sInstance == self) Backend::sInstance = nullptr;
    }

    static int holders() {
        std::lock_guard<std::mutex> guard(lock());
        return Backend::sInstance ? Backend::sInstance->mRefCount : 0;
    }

    // A fork() while another thread holds the lock would leave it held for good in the child,
    // which has no such thread: the forking thread takes it first and gives it back on both sides.
    // Called once per backend class while the library loads, before any thread can use the lock.
    static bool holdLockAcrossFork() {
        void (*take)() = [] { lock().lock(); };
        void (*give)() = [] { lock().unlock(); };
        return pthread_atfork(take, give, give) == 0;
    }

private:
    // Constant-initialised: no first-use guard that a fork could catch half taken.
    static std::mutex& lock() {
        static std::mutex instanceLock;
        return instanceLock;
    }
};

}  // namespace kiv

#endif
