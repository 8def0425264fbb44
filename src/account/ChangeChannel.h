#pragma once

#include <functional>
#include <string>

#include "runtime/Error.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"

namespace talvo {

// The kinds of row change a channel can follow.
enum class ChangeKind { insert = 1, update, remove };

// One channel of the hosted service's change feed, following changes to one table under a
// filter. Changes are registered before `subscribe`. Main thread only.
//
// Once subscribed, the channel is kept joined until `unsubscribe`: when the socket drops, when
// the service closes or loses the channel, or when a join fails, it rejoins by itself, with
// backoff. Changes made while it was not joined are not replayed, so a follower reloads what it
// shows from `onJoined`.
class ChangeChannel {
  public:
    virtual ~ChangeChannel() = default;
    // Calls `handler` for every change of `kind` until the subscription ends.
    [[nodiscard]] virtual Subscription onChange(ChangeKind kind, std::function<void()> handler) = 0;
    // Calls `handler` after every successful join (the first one and every rejoin after it), and
    // once more after each when the service says changes to the table flow, a moment later.
    [[nodiscard]] virtual Subscription onJoined(std::function<void()> handler) = 0;
    // Joins the channel and returns the outcome of this first attempt: a failure when the
    // service cannot be reached, refuses or does not answer. The channel keeps trying either
    // way, until `unsubscribe`.
    virtual Task<Expected<Done>> subscribe() = 0;
    // Leaves the channel; it delivers nothing afterwards and stops rejoining.
    virtual Task<> unsubscribe() = 0;
};

}  // namespace talvo
