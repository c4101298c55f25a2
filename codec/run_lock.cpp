// Run locks per codec object: a table of records keyed by address, each with its holder, the number
// of threads that hold or wait for it, and a condition to wait on. A record belongs to an address
// only while someone uses it, so an object's lock costs nothing once its jobs have ended, and an
// address reused by a later object starts with a free lock.
//
// The table lives in static storage and grows by blocks that are kept for reuse: after the first
// jobs, taking and giving back a lock allocates nothing. One table mutex guards every record; it
// is held for a few loads and stores, never across a job.
#include "codec/run_lock.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>

namespace kiv {

namespace {

// Each thread's entry in the wait graph: the lock it waits for, if any.
struct ThreadWaits {
    RunLockSlot* waitingFor = nullptr;
};
thread_local ThreadWaits tThisThread;

}  // namespace

struct RunLockSlot {
    const void* object = nullptr;
    int users = 0;  // threads holding or waiting for this lock; the record is free at 0
    ThreadWaits* holder = nullptr;
    std::condition_variable released;
};

namespace {

constexpr int kSlotsPerBlock = 64;

struct SlotBlock {
    RunLockSlot slots[kSlotsPerBlock];
    SlotBlock* next = nullptr;
};

class RunLockTable {
public:
    std::mutex mutex;

    // The record of `object`, or a free one given to it; null if none can be allocated.
    // Called with `mutex` held.
    RunLockSlot* recordFor(const void* object) {
        RunLockSlot* unused = nullptr;
        SlotBlock* last = nullptr;
        for (SlotBlock* block = &mFirst; block; block = block->next) {
            for (RunLockSlot& slot : block->slots) {
                if (slot.users > 0 && slot.object == object) return &slot;
                if (slot.users == 0 && !unused) unused = &slot;
            }
            last = block;
        }
        if (!unused) {
            auto* added = new (std::nothrow) SlotBlock;
            if (!added) return nullptr;
            last->next = added;
            unused = &added->slots[0];
        }
        unused->object = object;
        return unused;
    }

    // Called with `mutex` held.
    int recordsInUse() const {
        int count = 0;
        for (const SlotBlock* block = &mFirst; block; block = block->next)
            for (const RunLockSlot& slot : block->slots) count += slot.users > 0 ? 1 : 0;
        return count;
    }

private:
    SlotBlock mFirst;
};

// Never destroyed: detached workers may still give locks back while the process exits.
RunLockTable& table() {
    alignas(RunLockTable) static unsigned char storage[sizeof(RunLockTable)];
    static RunLockTable* instance = new (storage) RunLockTable;
    return *instance;
}

// A fork() while another thread holds the table mutex would leave it held for good in the
// child, which has no such thread: the forking thread takes it first (making the table if no
// one has, so that no first use is caught half done) and gives it back on both sides. Records
// held by the parent's other threads stay held in the child, as the objects they guard are left
// mid-job there. Registered while the library loads, before any thread can use the table.
void takeTableAcrossFork() { table().mutex.lock(); }
void giveTableAcrossFork() { table().mutex.unlock(); }
const bool kTableKeptOverFork = pthread_atfork(takeTableAcrossFork, giveTableAcrossFork, giveTableAcrossFork) == 0;

// Whether waiting for `slot` could never end: following each holder to the lock it waits for
// leads back to this thread. The graph has no cycle of its own, since no wait that would close
// one is ever entered, so the walk ends. Called with the table mutex held.
bool waitNeverEnds(const RunLockSlot* slot) {
    while (slot && slot->holder) {
        if (slot->holder == &tThisThread) return true;
        slot = slot->holder->waitingFor;
    }
    return false;
}

void giveUp(RunLockSlot* slot) {
    if (--slot->users == 0) slot->object = nullptr;
}

}  // namespace

RunClaim RunClaim::tryTake(const void* object) {
    RunLockTable& locks = table();
    std::lock_guard<std::mutex> guard(locks.mutex);
    RunLockSlot* slot = locks.recordFor(object);
    if (!slot) return RunClaim(nullptr, Outcome::NoRoom);
    if (slot->holder) return RunClaim(nullptr, Outcome::Busy);
    ++slot->users;
    slot->holder = &tThisThread;
    return RunClaim(slot, Outcome::Held);
}

RunClaim RunClaim::take(const void* object) {
    RunLockTable& locks = table();
    std::unique_lock<std::mutex> guard(locks.mutex);
    RunLockSlot* slot = locks.recordFor(object);
    if (!slot) return RunClaim(nullptr, Outcome::NoRoom);
    ++slot->users;
    while (slot->holder) {
        if (waitNeverEnds(slot)) {
            giveUp(slot);
            return RunClaim(nullptr, Outcome::WouldDeadlock);
        }
        tThisThread.waitingFor = slot;
        slot->released.wait(guard);
        tThisThread.waitingFor = nullptr;
    }
    slot->holder = &tThisThread;
    return RunClaim(slot, Outcome::Held);
}

RunClaim::RunClaim(RunClaim&& other) noexcept : mSlot(other.mSlot), mOutcome(other.mOutcome) { other.mSlot = nullptr; }

RunClaim::~RunClaim() {
    if (!mSlot) return;
    RunLockTable& locks = table();
    std::lock_guard<std::mutex> guard(locks.mutex);
    mSlot->holder = nullptr;
    giveUp(mSlot);
    if (mSlot->users > 0) mSlot->released.notify_one();
}

int RunClaim::recordsInUse() {
    RunLockTable& locks = table();
    std::lock_guard<std::mutex> guard(locks.mutex);
    return locks.recordsInUse();
}

}  // namespace kiv
