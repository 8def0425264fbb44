#include "runtime/QueueCore.h"

namespace talvo {

WorkItem QueueCore::add(double due, double repeatSeconds, std::function<void()> work) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    entries_.insert(Entry{due, nextSequence_++, repeatSeconds,
                          std::make_shared<std::function<void()>>(std::move(work)), cancelled});
    return WorkItem(cancelled);
}

void QueueCore::dropCancelledLocked() {
    while (!entries_.empty() && entries_.begin()->cancelled->load()) {
        entries_.erase(entries_.begin());
    }
}

std::optional<QueueCore::Entry> QueueCore::popDue(double limit) {
    std::lock_guard lock(mutex_);
    dropCancelledLocked();
    if (entries_.empty() || entries_.begin()->due > limit) {
        return std::nullopt;
    }
    auto node = entries_.extract(entries_.begin());
    return std::move(node.value());
}

std::optional<double> QueueCore::nextDue() {
    std::lock_guard lock(mutex_);
    dropCancelledLocked();
    if (entries_.empty()) {
        return std::nullopt;
    }
    return entries_.begin()->due;
}

void QueueCore::run(Entry entry) {
    if (entry.cancelled->load()) {
        return;
    }
    (*entry.work)();
    if (entry.repeatSeconds > 0 && !entry.cancelled->load()) {
        std::lock_guard lock(mutex_);
        entry.due += entry.repeatSeconds;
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
