// The listener of an asynchronous job that lets a waiting caller go on once the completion call
// has come, with the job's status. An action, if given, runs from inside the completion call
// before the caller is let go.
#ifndef KIV_TESTS_SUPPORT_COMPLETION_WAITER_H
#define KIV_TESTS_SUPPORT_COMPLETION_WAITER_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "KivJpegCodec.h"

namespace kivtest {

class CompletionWaiter : public android::KivJpegListener {
public:
    CompletionWaiter() = default;
    explicit CompletionWaiter(std::function<void()> action) : mAction(std::move(action)) {}
    void onEncoderEvent(int kind, int value) override { complete(kind, value); }
    void onDecoderEvent(int kind, int value) override { complete(kind, value); }
    int wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mDone.wait(lock, [this] { return mCompleted; });
        return mStatus;
    }

private:
    void complete(int kind, int value) {
        if (kind != 1) return;
        if (mAction) mAction();
        std::lock_guard<std::mutex> lock(mMutex);
        mStatus = value;
        mCompleted = true;
        mDone.notify_all();
    }
    std::function<void()> mAction;
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mCompleted = false;
    int mStatus = -1;
};

}  // namespace kivtest

#endif
