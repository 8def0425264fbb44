#pragma once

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
// order of posting. Thread-safe; running the work is left to the owner.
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
    // Drops the remaining work. Work whose destruction posts more work (a task's frame, say)
    // finds the schedule closed and that work is dropped at once.
    ~QueueCore();

    WorkItem add(double due, double repeatSeconds, std::function<void()> work);
    // The earliest live entry due at or before `limit`, removed from the schedule.
    std::optional<Entry> popDue(double limit);
    std::optional<double> nextDue();
    // Runs an entry popped by `popDue` and puts a repeating one back for its next tick after
    // `now`; ticks missed while the thread was busy are skipped, not run in a burst.
    void run(Entry entry, double now);
    std::size_t size();

  private:
    struct Earlier {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        }
    };
    // Moves cancelled entries at the front into `dropped`, to be destroyed once the lock is
    // released: destroying work may post more.
    void takeCancelledLocked(std::vector<Entry>& dropped);

    std::mutex mutex_;
    bool closed_ = false;
    std::multiset<Entry, Earlier> entries_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace talvo
