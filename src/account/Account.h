#pragma once

#include <optional>

#include "account/Session.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"

namespace talvo {

// What the rest of the system reads of the account and the one action the controller takes on it.
// Main thread only.
class Account {
  public:
    virtual ~Account() = default;

    virtual const Observable<AuthStatus>& status() const = 0;
    // Absent exactly when signed out.
    virtual const Observable<std::optional<Session>>& session() const = 0;

    // Ends this device's session; the outcome shows in `status` and `session`.
    virtual Task<> signOut() = 0;
};

}  // namespace talvo
