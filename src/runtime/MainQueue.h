#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace talvo {

// A handle to one piece of delayed work. Cancelling it prevents its later run; copies share the
// same work. Dropping the handle does not cancel.
class WorkItem {
  public:
    WorkItem() = default;
    explicit WorkItem(std::shared_ptr<std::atomic<bool>> cancelled)
        : cancelled_(std::move(cancelled)) {}

    void cancel() const {
        if (cancelled_) {
            cancelled_->store(true);
        }
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// A repeating timer. It stops when invalidated or when the handle is destroyed.
class RepeatingTimer {
  public:
    RepeatingTimer() = default;
    explicit RepeatingTimer(WorkItem item) : item_(std::move(item)) {}
    RepeatingTimer(RepeatingTimer&& other) noexcept : item_(std::move(other.item_)) {
        other.item_ = WorkItem{};
    }
    RepeatingTimer& operator=(RepeatingTimer&& other) noexcept {
        if (this != &other) {
            invalidate();
            item_ = std::move(other.item_);
            other.item_ = WorkItem{};
        }
        return *this;
    }
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;
    ~RepeatingTimer() { invalidate(); }

    void invalidate() { item_.cancel(); }

  private:
    WorkItem item_;
};

// The queue of the main thread: everything that holds state runs from here. `post` and
// `postAfter` may be called from any thread; the work always runs on the main thread, in order of
// due time and, for equal times, in order of posting.
class MainQueue {
  public:
    virtual ~MainQueue() = default;

    virtual void post(std::function<void()> work) = 0;
    virtual WorkItem postAfter(double seconds, std::function<void()> work) = 0;
    virtual RepeatingTimer scheduleRepeating(double intervalSeconds,
                                             std::function<void()> work) = 0;
    // The queue's own monotonic time in seconds; delays are measured on it.
    virtual double now() const = 0;
};

}  // namespace talvo
