/*
 * Keeps timed work in a sorted set behind one lock. An owner adds entries, waits, pops what is due
 * and hands it back to be run, which reschedules repeating work. Cancelling only sets a flag
 * shared with the handle, so a cancelled entry stays in the set until a call finds it at the front
 * or the core is destroyed.
 */
#include "runtime/QueueCore.h"

#include <cstdio>
#include <cstdlib>

namespace talvo {

QueueCore::CheckedMutex::~CheckedMutex() {
    destroyed_ = true;
}

void QueueCore::CheckedMutex::lock() {
#ifndef NDEBUG
    if (destroyed_) {
        std::fputs("QueueCore: lock taken after the queue's lock was destroyed\n", stderr);
        std::abort();
    }
#endif
    mutex_.lock();
}

QueueCore::~QueueCore() {
    std::multiset<Entry, Earlier> remaining;
    {
        std::lock_guard lock(mutex_);
        // Set in the same locked step as the swap, so work posted while the rest is being
        // destroyed is refused by `add`.
        closed_ = true;
        stopped_ = true;
        remaining.swap(entries_);
    }
    wake_.notify_all();
    // Destroyed here, with every member still alive: their destruction may post.
    remaining.clear();
}

WorkItem QueueCore::add(double due, double repeatSeconds, std::function<void()> work) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            cancelled->store(true);
            return WorkItem(cancelled);  // `shared` is destroyed here, outside the lock
        }
        entries_.insert(Entry{due, nextSequence_++, repeatSeconds, std::move(shared), cancelled});
        ++arrivals_;
    }
    wake_.notify_all();
    return WorkItem(cancelled);
}

void QueueCore::takeCancelledLocked(std::vector<Entry>& dropped) {
    // Extracting the node allows the move, since elements inside a set are const. Cancelled
    // entries behind a live one stay for a later call.
    while (!entries_.empty() && entries_.begin()->cancelled->load()) {
        dropped.push_back(std::move(entries_.extract(entries_.begin()).value()));
    }
}

std::optional<QueueCore::Entry> QueueCore::popDue(double limit) {
    std::vector<Entry> dropped;  // declared first: destroyed after the lock is released
    std::lock_guard lock(mutex_);
    takeCancelledLocked(dropped);
    if (entries_.empty() || entries_.begin()->due > limit) {
        return std::nullopt;
    }
    return std::move(entries_.extract(entries_.begin()).value());
}

bool QueueCore::waitForWork(const std::function<double()>& now) {
    for (;;) {
        std::vector<Entry> dropped;
        std::unique_lock lock(mutex_);
        takeCancelledLocked(dropped);
        if (!dropped.empty()) {
            // Destroy them unlocked, then look again: their destruction may have posted.
            lock.unlock();
            dropped.clear();
            continue;
        }
        if (stopped_) {
            return false;
        }
        const std::uint64_t seen = arrivals_;
        const auto arrived = [&] { return stopped_ || arrivals_ != seen; };
        if (entries_.empty()) {
            wake_.wait(lock, arrived);
        } else {
            // The clock is read with the lock held, so it must not call back into this queue. With
            // work due at 5 and a clock of 3.5, the wait lasts up to 1.5 seconds; an arrival ends
            // it early, as it may be due sooner.
            const double wait = entries_.begin()->due - now();
            if (wait > 0) {
                wake_.wait_for(lock, std::chrono::duration<double>(wait), arrived);
            }
        }
        // True only means look again: after an arrival, `popDue` may still find nothing due.
        return !stopped_;
    }
}

void QueueCore::stop() {
    {
        std::lock_guard lock(mutex_);
        // Entries can still be added and popped after this; only the destructor closes the
        // schedule.
        stopped_ = true;
    }
    wake_.notify_all();
}

bool QueueCore::isStopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::optional<double> QueueCore::nextDue() {
    std::vector<Entry> dropped;  // declared first: destroyed after the lock is released
    std::lock_guard lock(mutex_);
    takeCancelledLocked(dropped);
    if (entries_.empty()) {
        return std::nullopt;
    }
    return entries_.begin()->due;
}

std::uint64_t QueueCore::arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

bool QueueCore::waitForArrival(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, deadline, [&] { return arrivals_ != seen; });
}

void QueueCore::run(Entry entry, double now) {
    if (entry.cancelled->load()) {
        return;
    }
    (*entry.work)();
    // Checked again because the work may have cancelled its own timer.
    if (entry.repeatSeconds > 0 && !entry.cancelled->load()) {
        entry.due += entry.repeatSeconds;
        // For an entry due at 1 that repeats every second, a `now` of 1 gives 2, while a `now` of
        // 3.5 gives 4.5.
        if (entry.due <= now) {
            entry.due = now + entry.repeatSeconds;
        }
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        // A fresh sequence places it behind work already scheduled for the same time.
        entry.sequence = nextSequence_++;
        entries_.insert(std::move(entry));
    }
}

std::size_t QueueCore::size() {
    std::lock_guard lock(mutex_);
    std::size_t live = 0;
    for (const Entry& entry : entries_) {
        // Cancelled entries may still sit behind live ones, so they are not counted.
        live += entry.cancelled->load() ? 0 : 1;
    }
    return live;
}

}  // namespace talvo
