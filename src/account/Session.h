#pragma once

#include <optional>
#include <string>

#include "runtime/Uuid.h"

namespace talvo {

// The hosted service's session as the rest of the system sees it. The access token is a secret:
// it goes into Authorization headers and nowhere else (never into a log line).
struct Session {
    std::string accessToken;
    Uuid userId;
    std::optional<std::string> email;

    friend bool operator==(const Session&, const Session&) = default;
};

// Where the account stands.
class AuthStatus {
  public:
    enum class Kind {
        unknown = 1,
        signedOut,
        signedIn,
        working,
        pendingEmailConfirmation,
        // A web sign-in is open in the browser; the user may give up on it there, unseen.
        waitingForBrowser,
    };

    static AuthStatus unknown() { return AuthStatus(Kind::unknown); }
    static AuthStatus signedOut() { return AuthStatus(Kind::signedOut); }
    static AuthStatus signedIn() { return AuthStatus(Kind::signedIn); }
    static AuthStatus working() { return AuthStatus(Kind::working); }
    static AuthStatus waitingForBrowser() { return AuthStatus(Kind::waitingForBrowser); }
    static AuthStatus pendingEmailConfirmation(std::string email) {
        return AuthStatus(Kind::pendingEmailConfirmation, std::move(email));
    }

    AuthStatus() : AuthStatus(Kind::unknown) {}

    Kind kind() const { return kind_; }
    // The payload of `pendingEmailConfirmation`; empty otherwise.
    const std::string& email() const { return email_; }

    friend bool operator==(const AuthStatus&, const AuthStatus&) = default;

  private:
    explicit AuthStatus(Kind kind, std::string email = {})
        : kind_(kind), email_(std::move(email)) {}

    Kind kind_;
    std::string email_;
};

}  // namespace talvo
