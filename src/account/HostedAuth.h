#pragma once

#include <optional>
#include <string>

#include "account/SessionSource.h"

namespace talvo {

// The hosted service's auth operations, as the auth manager uses them. Each successful sign-in
// also shows on the auth state stream. Main thread only.
class HostedAuth : public SessionSource {
  public:
    static constexpr const char* kRedirectURL = "talvo://login-callback";

    // The session when the account is usable at once; none while e-mail confirmation is pending.
    virtual Task<Expected<std::optional<Session>>> signUp(std::string email,
                                                          std::string password) = 0;
    virtual Task<Expected<Session>> signIn(std::string email, std::string password) = 0;
    // Google through the platform's web authentication; a user who closes it gets the
    // `WebAuthSession` cancellation error.
    virtual Task<Expected<Session>> signInWithGoogle() = 0;
    // Ends a web sign-in still waiting for the browser; `signInWithGoogle` then fails as
    // cancelled.
    virtual void cancelWebSignIn() = 0;
    virtual Task<Expected<Done>> resendConfirmation(std::string email) = 0;
    // Ends this device's session only.
    virtual Task<Expected<Done>> signOut() = 0;
};

}  // namespace talvo
