// A rendezvous for test threads: each thread that arrives waits until `count` have arrived, so
// that they are all inside the section under test at once.
#ifndef KIV_TESTS_SUPPORT_MEETING_H
#define KIV_TESTS_SUPPORT_MEETING_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kivtest {

class Meeting {
public:
    explicit Meeting(int count) : mCount(count) {}
    // A partner that never arrives is not waited for beyond `patience`: the results show it.
    Meeting(int count, std::chrono::seconds patience) : mCount(count), mPatience(patience), mBounded(true) {}

    void arrive() {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mArrived;
        mAll.notify_all();
        const auto allHere = [this] { return mArrived >= mCount; };
        if (mBounded)
            mAll.wait_for(lock, mPatience, allHere);
        else
            mAll.wait(lock, allHere);
    }

private:
    std::mutex mMutex;
    std::condition_variable mAll;
    int mCount;
    int mArrived = 0;
    std::chrono::seconds mPatience{0};
    bool mBounded = false;
};

}  // namespace kivtest

#endif
