#include "runtime/EventLoopMainQueue.h"

#include <chrono>

namespace talvo {

WorkItem EventLoopMainQueue::schedule(double due, double repeatSeconds,
                                      std::function<void()> work) {
    WorkItem item = core_.add(due, repeatSeconds, std::move(work));
    {
        // Taking the lock orders this wake-up after the loop's check, so it is never lost.
        std::lock_guard lock(mutex_);
    }
    wake_.notify_one();
    return item;
}

void EventLoopMainQueue::post(std::function<void()> work) {
    schedule(now(), 0, std::move(work));
}

WorkItem EventLoopMainQueue::postAfter(double seconds, std::function<void()> work) {
    return schedule(now() + seconds, 0, std::move(work));
}

RepeatingTimer EventLoopMainQueue::scheduleRepeating(double intervalSeconds,
                                                     std::function<void()> work) {
    return RepeatingTimer(schedule(now() + intervalSeconds, intervalSeconds, std::move(work)));
}

void EventLoopMainQueue::run() {
    for (;;) {
        while (auto entry = core_.popDue(now())) {
            core_.run(std::move(*entry), now());
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                return;
            }
        }
        std::unique_lock lock(mutex_);
        if (stopRequested_) {
            return;
        }
        const std::optional<double> due = core_.nextDue();
        if (!due) {
            wake_.wait(lock);
        } else if (*due > now()) {
            wake_.wait_for(lock, std::chrono::duration<double>(*due - now()));
        }
    }
}

void EventLoopMainQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_one();
}

}  // namespace talvo
