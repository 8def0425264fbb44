#include "runtime/QueueCore.h"

namespace talvo {

QueueCore::~QueueCore() {
    std::multiset<Entry, Earlier> remaining;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        remaining.swap(entries_);
    }
}

WorkItem QueueCore::add(double due, double repeatSeconds, std::function<void()> work) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    std::unique_lock lock(mutex_);
    if (closed_) {
        lock.unlock();
        cancelled->store(true);
        return WorkItem(cancelled);  // `shared` is destroyed here, outside the lock
    }
    entries_.insert(Entry{due, nextSequence_++, repeatSeconds, std::move(shared), cancelled});
    return WorkItem(cancelled);
}

void QueueCore::takeCancelledLocked(std::vector<Entry>& dropped) {
    while (!entries_.empty() && entries_.begin()->cancelled->load()) {
        dropped.push_back(std::move(entries_.extract(entries_.begin()).value()));
    }
}

std::optional<QueueCore::Entry> QueueCore::popDue(double limit) {
    std::vector<Entry> dropped;
    std::lock_guard lock(mutex_);
    takeCancelledLocked(dropped);
    if (entries_.empty() || entries_.begin()->due > limit) {
        return std::nullopt;
    }
    return std::move(entries_.extract(entries_.begin()).value());
}

std::optional<double> QueueCore::nextDue() {
    std::vector<Entry> dropped;
    std::lock_guard lock(mutex_);
    takeCancelledLocked(dropped);
    if (entries_.empty()) {
        return std::nullopt;
    }
    return entries_.begin()->due;
}

void QueueCore::run(Entry entry, double now) {
    if (entry.cancelled->load()) {
        return;
    }
    (*entry.work)();
    if (entry.repeatSeconds > 0 && !entry.cancelled->load()) {
        entry.due += entry.repeatSeconds;
        if (entry.due <= now) {
            entry.due = now + entry.repeatSeconds;
        }
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        entry.sequence = nextSequence_++;
        entries_.insert(std::move(entry));
    }
}

std::size_t QueueCore::size() {
    std::lock_guard lock(mutex_);
    std::size_t live = 0;
    for (const Entry& entry : entries_) {
        live += entry.cancelled->load() ? 0 : 1;
    }
    return live;
}

}  // namespace talvo
