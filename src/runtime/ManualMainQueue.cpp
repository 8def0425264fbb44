/*
 * Runs scheduled work on a clock that moves only when told to. Posting stamps an entry with the
 * virtual time and stores it in the core; draining pops entries in due order and moves the clock
 * to each one before running it.
 */
#include "runtime/ManualMainQueue.h"

#include <chrono>

namespace talvo {

void ManualMainQueue::post(std::function<void()> work) {
    core_.add(now(), 0, std::move(work));
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, double realSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(realSeconds));
    for (;;) {
        // Read before draining, so a post that lands during or after the drain changes the count
        // and ends the wait below at once.
        const std::uint64_t seen = core_.arrivals();
        runUntilIdle();
        if (done()) {
            return true;
        }
        if (!core_.waitForArrival(seen, deadline)) {
            return done();
        }
    }
}

WorkItem ManualMainQueue::postAfter(double seconds, std::function<void()> work) {
    return core_.add(now() + seconds, 0, std::move(work));
}

RepeatingTimer ManualMainQueue::scheduleRepeating(double intervalSeconds,
                                                  std::function<void()> work) {
    return RepeatingTimer(core_.add(now() + intervalSeconds, intervalSeconds, std::move(work)));
}

void ManualMainQueue::runDueAt(double limit) {
    while (auto entry = core_.popDue(limit)) {
        // Work that is already late runs without turning the clock back.
        if (entry->due > now()) {
            now_ = entry->due;
        }
        core_.run(std::move(*entry), now());
    }
}

void ManualMainQueue::runUntilIdle() {
    runDueAt(now_);
}

void ManualMainQueue::advance(double seconds) {
    const double target = now() + seconds;
    runDueAt(target);
    now_ = target;
    // Picks up work that another thread posted after the first drain ended.
    runDueAt(target);
}

}  // namespace talvo
