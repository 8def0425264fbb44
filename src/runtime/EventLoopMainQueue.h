#pragma once

#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "runtime/QueueCore.h"

namespace talvo {

// The production main queue: the thread that calls `run` becomes the main thread and serves the
// queue until `stop`, which any thread may call.
class EventLoopMainQueue final : public MainQueue {
  public:
    void post(std::function<void()> work) override;
    WorkItem postAfter(double seconds, std::function<void()> work) override;
    RepeatingTimer scheduleRepeating(double intervalSeconds, std::function<void()> work) override;
    double now() const override { return clock_.now(); }

    void run();
    void stop() { core_.stop(); }

  private:
    SystemMonotonicClock clock_;
    // Holds the lock and the wake-up as well, so nothing a post needs can be gone before it.
    QueueCore core_;
};

}  // namespace talvo
