#include "runtime/ManualMainQueue.h"

namespace talvo {

void ManualMainQueue::post(std::function<void()> work) {
    core_.add(now(), 0, std::move(work));
}

WorkItem ManualMainQueue::postAfter(double seconds, std::function<void()> work) {
    return core_.add(now() + seconds, 0, std::move(work));
}

RepeatingTimer ManualMainQueue::scheduleRepeating(double intervalSeconds,
                                                  std::function<void()> work) {
    return RepeatingTimer(core_.add(now() + intervalSeconds, intervalSeconds, std::move(work)));
}

void ManualMainQueue::runDueAt(double limit) {
    while (auto entry = core_.popDue(limit)) {
        if (entry->due > now()) {
            now_ = entry->due;
        }
        core_.run(std::move(*entry), now());
    }
}

void ManualMainQueue::runUntilIdle() {
    runDueAt(now_);
}

void ManualMainQueue::advance(double seconds) {
    const double target = now() + seconds;
    runDueAt(target);
    now_ = target;
    runDueAt(target);
}

}  // namespace talvo
