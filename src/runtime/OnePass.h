#pragma once

#include <utility>
#include <vector>

#include "runtime/Error.h"
#include "runtime/Task.h"

namespace talvo {

// Work done one pass at a time (a store's edits sent to its service): asked for while a pass
// runs, that pass goes round once more and the asker waits for its end, rather than a second
// pass running beside it. Main thread only.
class OnePass {
  public:
    bool running() const { return running_; }

    // Gives true when the caller's pass begins. When one already runs, it is asked to go round
    // again, its end is waited for, and this gives false.
    Task<bool> enter() {
        if (running_) {
            again_ = true;
            co_await suspendUntil<Done>(
                [this](Continuation<Done> waiter) { waiters_.push_back(waiter); });
            co_return false;
        }
        running_ = true;
        co_return true;
    }
    // At the start of each round of the pass.
    void startRound() { again_ = false; }
    // Whether another round was asked for since this one started.
    bool askedAgain() const { return again_; }
    // The pass ended: those waiting for it go on.
    void leave() {
        running_ = false;
        for (const auto& waiter : std::exchange(waiters_, {})) {
            waiter.resume(Done{});
        }
    }

  private:
    bool running_ = false;
    bool again_ = false;
    std::vector<Continuation<Done>> waiters_;
};

}  // namespace talvo
