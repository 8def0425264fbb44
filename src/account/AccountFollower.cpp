/*
 * Queues statuses as the observer reports them and drains the queue in one coroutine, spawned only
 * when none is running.
 */
#include "account/AccountFollower.h"

namespace talvo {

AccountFollower::AccountFollower(MainQueue& queue, const Account& account, Handler handle)
    : queue_(queue), handle_(std::move(handle)) {
    observation_ = account.status().observe(owner_.bind([this](const AuthStatus& status) {
        waiting_.push_back(status);
        if (!std::exchange(following_, true)) {
            spawn(queue_, follow(this, owner_.token()));
        }
    }));
}

Task<> AccountFollower::follow(AccountFollower* follower, std::weak_ptr<const int> alive) {
    // `alive` is tested before `follower` is touched, since the follower may be destroyed during
    // the await below.
    while (!alive.expired() && !follower->waiting_.empty()) {
        const AuthStatus status = follower->waiting_.front();
        follower->waiting_.pop_front();
        co_await follower->handle_(status);
    }
    if (!alive.expired()) {
        // Lets the next status spawn a new loop; left true, later ones would only queue.
        follower->following_ = false;
    }
}

}  // namespace talvo
