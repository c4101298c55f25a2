// One run lock per codec object, found by the object's address. Binding a job and running it
// happen under the object's lock, so that two threads starting jobs on one shared object each get
// their own job run, while objects that share nothing never wait for each other.
//
// A lock is never waited for when the wait could not end: when this thread already holds it
// (a listener starting a job on the codec that called it), or when its holder waits, through other
// codecs' locks, for one this thread holds. Such a claim fails instead, and the caller decides what
// runs in its place.
#ifndef KIV_CODEC_RUN_LOCK_H
#define KIV_CODEC_RUN_LOCK_H

namespace kiv {

struct RunLockSlot;

class RunClaim {
public:
    enum class Outcome {
        Held,           // the lock is this claim's until it is destroyed
        Busy,           // another job holds the lock (tryTake only)
        WouldDeadlock,  // the holder is this thread, or waits for a lock this thread holds
        NoRoom,         // no record for the lock could be allocated
    };

    // Takes the object's lock if no job holds it; never waits.
    static RunClaim tryTake(const void* object);
    // Takes the object's lock, waiting for its holder unless that wait could never end.
    static RunClaim take(const void* object);

    RunClaim(RunClaim&& other) noexcept;
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;
    RunClaim& operator=(RunClaim&&) = delete;
    ~RunClaim();

    Outcome outcome() const { return mOutcome; }
    bool held() const { return mOutcome == Outcome::Held; }

    // Locks that have a record (held, or waited for); for tests.
    static int recordsInUse();

private:
    RunClaim(RunLockSlot* slot, Outcome outcome) : mSlot(slot), mOutcome(outcome) {}

    RunLockSlot* mSlot;
    Outcome mOutcome;
};

}  // namespace kiv

#endif
