#include "runtime/EventLoopMainQueue.h"

namespace talvo {

void EventLoopMainQueue::post(std::function<void()> work) {
    core_.add(now(), 0, std::move(work));
}

WorkItem EventLoopMainQueue::postAfter(double seconds, std::function<void()> work) {
    return core_.add(now() + seconds, 0, std::move(work));
}

RepeatingTimer EventLoopMainQueue::scheduleRepeating(double intervalSeconds,
                                                     std::function<void()> work) {
    return RepeatingTimer(core_.add(now() + intervalSeconds, intervalSeconds, std::move(work)));
}

void EventLoopMainQueue::run() {
    const auto clock = [this] { return now(); };
    while (core_.waitForWork(clock)) {
        while (auto entry = core_.popDue(now())) {
            core_.run(std::move(*entry), now());
            if (core_.isStopped()) {
                return;
            }
        }
    }
}

}  // namespace talvo
