/*
 * Blocks each writer inside `write` until the test calls `open`, after which writes go straight
 * through. `writes` counts a call on entry while `records` shows it once it has passed, so a
 * stalled write appears as the difference between the two.
 */
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/Log.h"

namespace talvo::testing {

// A sink whose output can stall, like standard error on a paused terminal or a full pipe.
class StallingSink final : public LogSink {
  public:
    explicit StallingSink(LogLevel minimum) : minimum_(minimum) {}
    void write(const LogRecord& record) override {
        std::unique_lock lock(mutex_);
        ++writes_;
        // Waiting releases the mutex, so `writes`, `records` and `open` still work while a writer
        // is stuck here.
        open_.wait(lock, [&] { return isOpen_; });
        records_.push_back(record);
    }
    LogLevel minimumLevel() const override { return minimum_; }
    void open() {
        {
            std::lock_guard lock(mutex_);
            isOpen_ = true;
        }
        // Wakes all writers, since several may be stalled at once.
        open_.notify_all();
    }
    int writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<LogRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

  private:
    LogLevel minimum_;
    std::mutex mutex_;
    std::condition_variable open_;
    bool isOpen_ = false;
    int writes_ = 0;
    std::vector<LogRecord> records_;
};

}  // namespace talvo::testing
