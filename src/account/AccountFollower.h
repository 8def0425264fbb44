#pragma once

#include <deque>
#include <functional>

#include "account/Account.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// Hands each status of the account to `handle`, in the order they come and one at a time: a
// status that comes while the last one is still being handled waits until it is handled to the
// end. Nothing more is handed once the follower is gone. Main thread only.
class AccountFollower {
  public:
    using Handler = std::function<Task<>(AuthStatus)>;

    AccountFollower(MainQueue& queue, const Account& account, Handler handle);
    AccountFollower(const AccountFollower&) = delete;
    AccountFollower& operator=(const AccountFollower&) = delete;

  private:
    static Task<> follow(AccountFollower* follower, std::weak_ptr<const int> alive);

    MainQueue& queue_;
    Handler handle_;
    std::deque<AuthStatus> waiting_;
    bool following_ = false;
    Subscription observation_;
    WeakOwner owner_;
};

}  // namespace talvo
