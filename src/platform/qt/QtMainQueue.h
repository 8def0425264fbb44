#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>

#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "runtime/QueueCore.h"

namespace talvo {

// The main queue served by the Qt event loop of the thread that creates it. Work runs from Qt's
// own dispatching, so it also runs while a menu, a dialog or a drag spins a nested loop. Posting
// from another thread wakes the loop through a queued call, at most one in flight at a time.
class QtMainQueue final : public QObject, public MainQueue {
  public:
    QtMainQueue();
    ~QtMainQueue() override;

    void post(std::function<void()> work) override;
    WorkItem postAfter(double seconds, std::function<void()> work) override;
    RepeatingTimer scheduleRepeating(double intervalSeconds, std::function<void()> work) override;
    double now() const override { return clock_.now(); }

  private:
    WorkItem add(double due, double repeatSeconds, std::function<void()> work);
    void wake();
    // Main thread: runs what is due, then arms the timer for the next due time.
    void drain();

    SystemMonotonicClock clock_;
    QueueCore core_;
    QTimer timer_;
    std::atomic<bool> wakePending_ = false;
};

}  // namespace talvo
