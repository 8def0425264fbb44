#pragma once

#include <memory>

#include "account/SessionSource.h"
#include "net/HttpClient.h"
#include "runtime/Task.h"

namespace talvo {

// Sends `request`, made with `session`'s token, through `pool`. A 401 (the token refused, perhaps
// expired by the service's clock and not this machine's) renews the session once and sends the
// request again with the new token. Returns the last answer. When the session is over the 401
// stands; a renewal that could not be made fails the request as the network would, so nobody is
// signed out for it. `alive` is the caller's: nothing is sent once it has gone.
Task<HttpResult> sendAsSession(SessionSource& sessions, ConnectionPool& pool, Session session,
                               HttpRequest request, std::weak_ptr<const int> alive);

}  // namespace talvo
