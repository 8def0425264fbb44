#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "runtime/MainQueue.h"

namespace talvo {

// The schedule shared by the main queue implementations: entries ordered by due time, then by
// order of posting, with the lock and the wake-up that guard it. Thread-safe; running the work
// is left to the owner.
//
// Everything a post touches lives in here, and the destructor drops the remaining work before
// any member goes: work whose destruction posts more (a task's frame, say) finds the schedule
// closed and that work is dropped at once. No work is ever destroyed while the lock is held,
// because destroying work may post.
class QueueCore {
  public:
    struct Entry {
        double due = 0;
        std::uint64_t sequence = 0;
        double repeatSeconds = 0;  // 0 for one-shot work
        std::shared_ptr<std::function<void()>> work;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    QueueCore() = default;
    QueueCore(const QueueCore&) = delete;
    QueueCore& operator=(const QueueCore&) = delete;
    ~QueueCore();

    WorkItem add(double due, double repeatSeconds, std::function<void()> work);
    // The earliest live entry due at or before `limit`, removed from the schedule.
    std::optional<Entry> popDue(double limit);
    // Runs an entry popped by `popDue` and puts a repeating one back for its next tick after
    // `now`; ticks missed while the thread was busy are skipped, not run in a burst.
    void run(Entry entry, double now);
    std::size_t size();

    // Blocks until work may be due on the clock `now`, new work arrives or `stop` is called;
    // false once stopped.
    bool waitForWork(const std::function<double()>& now);
    // Wakes `waitForWork` for good.
    void stop();
    bool isStopped();
    // The due time of the earliest live entry.
    std::optional<double> nextDue();

    // Counts every `add`, so that a waiter can tell whether anything arrived since it looked.
    std::uint64_t arrivals();
    // Blocks until an arrival after `seen` or the deadline; whether one came.
    bool waitForArrival(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);

  private:
    struct Earlier {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        }
    };
    // A mutex that knows whether it still exists, so that a lock after its destruction is caught
    // in debug builds instead of passing unnoticed (its storage is still mapped then).
    class CheckedMutex {
      public:
        CheckedMutex() = default;
        ~CheckedMutex();
        void lock();
        void unlock() { mutex_.unlock(); }

      private:
        std::mutex mutex_;
        // Atomic, so that the store in the destructor is not optimised away as dead.
        std::atomic<bool> destroyed_ = false;
    };
    // Moves cancelled entries at the front into `dropped`, to be destroyed once the lock is
    // released.
    void takeCancelledLocked(std::vector<Entry>& dropped);

    CheckedMutex mutex_;
    std::condition_variable_any wake_;
    bool closed_ = false;
    bool stopped_ = false;
    std::uint64_t arrivals_ = 0;
    std::multiset<Entry, Earlier> entries_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace talvo
