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
class ChangeChannel {
  public:
    virtual ~ChangeChannel() = default;
    // Calls `handler` for every change of `kind` until the subscription ends.
    [[nodiscard]] virtual Subscription onChange(ChangeKind kind, std::function<void()> handler) = 0;
    // Joins the channel; fails when the service refuses or does not answer.
    virtual Task<Expected<Done>> subscribe() = 0;
    // Leaves the channel; it delivers nothing afterwards.
    virtual Task<> unsubscribe() = 0;
};

}  // namespace talvo
