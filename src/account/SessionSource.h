#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "account/Session.h"
#include "runtime/Error.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"

namespace talvo {

// Events of the hosted service's auth state stream.
enum class AuthChangeEvent {
    initialSession = 1,
    passwordRecovery,
    signedIn,
    signedOut,
    tokenRefreshed,
    userUpdated,
    userDeleted,
    mfaChallengeVerified,
};

std::string_view authChangeEventName(AuthChangeEvent event);

struct AuthStateChange {
    AuthChangeEvent event = AuthChangeEvent::initialSession;
    std::optional<Session> session;
};

// What `currentSession` fails with when nobody is signed in. Any other failure means the session
// is held but could not be renewed (the service out of reach): the request it was for fails as a
// transport failure would, and nobody is signed out for it.
Error sessionMissingError();
bool isSessionMissing(const Error& error);

// What the backend clients and the auth manager need of the hosted service's client: the current
// session, asked for right before every request, and the stream of auth state changes. Main
// thread only.
class SessionSource {
  public:
    virtual ~SessionSource() = default;

    // The current session, refreshed if it was about to expire. While the service cannot be
    // reached the held token is handed out as long as it is valid. Fails with
    // `sessionMissingError` when nobody is signed in.
    virtual Task<Expected<Session>> currentSession() = 0;

    // The session to send a request again with after the service refused `refused`'s token
    // (expired by its clock, say): the current one, refreshed first if it still has that token.
    // Fails with `sessionMissingError` when the session is over (the refresh was refused for
    // good); otherwise when the refresh could not be made or the session became another.
    virtual Task<Expected<Session>> sessionAfterRejection(Session refused) = 0;

    // Delivers every auth state change from now on. The first delivery to each observer is
    // `initialSession` with the session found at start, once that is known.
    [[nodiscard]] virtual Subscription observeAuthState(
        std::function<void(const AuthStateChange&)> observer) = 0;
};

}  // namespace talvo
