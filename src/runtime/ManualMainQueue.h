#pragma once

#include <atomic>
#include <functional>

#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "runtime/QueueCore.h"

namespace talvo {

// A main queue on virtual time, for tests: nothing runs until the test drains or advances it, so
// thresholds and grace windows are exercised exactly and instantly.
class ManualMainQueue final : public MainQueue {
  public:
    void post(std::function<void()> work) override;
    WorkItem postAfter(double seconds, std::function<void()> work) override;
    RepeatingTimer scheduleRepeating(double intervalSeconds, std::function<void()> work) override;
    double now() const override { return now_.load(); }

    // Runs everything due now, including work that the work itself posts for now.
    void runUntilIdle();
    // Moves virtual time forward by `seconds`, running each piece of work at its own due time.
    void advance(double seconds);
    // Runs work as it arrives, also from other threads, until `done` holds or `realSeconds` of
    // real time pass without it; returns whether `done` held. For tests that wait on real I/O.
    bool runUntil(const std::function<bool()>& done, double realSeconds = 10);
    // Live pieces of work still scheduled.
    std::size_t pendingCount() { return core_.size(); }

  private:
    void runDueAt(double limit);

    // Written by the test's thread, read by threads that post; declared first so that it
    // outlives the work dropped with the core.
    std::atomic<double> now_ = 0;
    // Holds the lock and the wake-up as well, so nothing a post needs can be gone before it.
    QueueCore core_;
};

// A clock that reads a queue's time, shifted by a fixed offset: the virtual wall clock of tests.
class QueueClock final : public Clock {
  public:
    QueueClock(const MainQueue& queue, double offsetSeconds)
        : queue_(queue), offsetSeconds_(offsetSeconds) {}
    double now() const override { return queue_.now() + offsetSeconds_; }

  private:
    const MainQueue& queue_;
    double offsetSeconds_;
};

}  // namespace talvo
