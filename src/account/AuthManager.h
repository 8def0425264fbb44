#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "account/Account.h"
#include "account/HostedAuth.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// The one place where users sign in and out: wraps the hosted service's auth in six actions,
// mirrors its session, and turns every outcome into a status and, on failure, a readable
// `lastError`. No action fails towards its caller. Main thread only.
class AuthManager final : public Account {
  public:
    explicit AuthManager(HostedAuth& service);
    ~AuthManager() override;
    AuthManager(const AuthManager&) = delete;
    AuthManager& operator=(const AuthManager&) = delete;

    const Observable<AuthStatus>& status() const override { return status_; }
    const Observable<std::optional<Session>>& session() const override { return session_; }
    const Observable<std::optional<std::string>>& lastError() const { return lastError_; }

    Task<> signIn(std::string email, std::string password);
    Task<> signUp(std::string email, std::string password);
    Task<> signInWithGoogle();
    // Ends a web sign-in that waits for the browser, at once; starting another sign-in does too.
    void cancelWebSignIn();
    // Whether the service accepted the request.
    Task<bool> resendConfirmation(std::string email);
    Task<> signOut() override;

  private:
    void handleAuthEvent(const AuthStateChange& change);
    void restore();
    void failed(const char* action, const Error& error);
    // Starts an action: ends a web sign-in still waiting, and returns the action's number. An
    // action that is no longer the latest leaves the status to the one that is.
    std::uint64_t begin();

    HostedAuth& service_;
    Observable<AuthStatus> status_{AuthStatus::unknown()};
    Observable<std::optional<Session>> session_{std::nullopt};
    Observable<std::optional<std::string>> lastError_{std::nullopt};
    Subscription listener_;
    std::uint64_t latest_ = 0;
    WeakOwner owner_;
};

}  // namespace talvo
