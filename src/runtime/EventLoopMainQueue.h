#pragma once

#include <condition_variable>
#include <mutex>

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
    void stop();

  private:
    WorkItem schedule(double due, double repeatSeconds, std::function<void()> work);

    SystemMonotonicClock clock_;
    QueueCore core_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
};

}  // namespace talvo
