#pragma once

#include <string>

#include "account/Session.h"
#include "runtime/Error.h"
#include "runtime/Json.h"

namespace talvo {

// Errors in a session the account service sent or this machine kept.
inline constexpr const char* kAuthClientErrorDomain = "AuthClientError";

// A session with what it takes to renew it.
struct StoredSession {
    Session session;
    std::string refreshToken;
    double expiresAt = 0;  // seconds since the epoch, on this machine's clock
};

// Where a session's expiry comes from: an answer of the service says how long from now (its
// absolute time is on its own clock); a stored session carries the absolute time this machine
// computed when it was received.
enum class SessionExpiry { relativeToNow, storedAbsolute };

// A session read from an answer of the account service, or from the copy kept in the secret
// store; an error when anything it needs is missing or of the wrong kind. `now` is this
// machine's time.
Expected<StoredSession> decodeSession(const Json& body, SessionExpiry expiry, double now);

}  // namespace talvo
