/*
 * Runs the account actions against the hosted service and publishes the results through three
 * observables. The sign-in, sign-up and sign-out actions take a number from begin, show a progress
 * status, await the service and then store a session or restore the status that fits the current
 * one. Auth events from the service update the same session and status in between, so both can
 * change while an action is suspended.
 */
#include "account/AuthManager.h"

#include "account/WebAuthSession.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Auth");

}  // namespace

AuthManager::AuthManager(HostedAuth& service) : service_(service) {
    listener_ = service_.observeAuthState(
        owner_.bind([this](const AuthStateChange& change) { handleAuthEvent(change); }));
}

AuthManager::~AuthManager() = default;

void AuthManager::handleAuthEvent(const AuthStateChange& change) {
    kLog.info("auth event=%{public}s hasSession=%{bool,public}d", authChangeEventName(change.event),
              change.session.has_value());
    // The session is stored before the status, so whoever sees signed in finds the session already
    // there.
    session_ = change.session;
    const AuthStatus::Kind kind = status_().kind();
    // An event without a session is expected while the user still has to confirm an e-mail or
    // finish in the browser; signed out would replace that status too early.
    if ((kind == AuthStatus::Kind::pendingEmailConfirmation ||
         kind == AuthStatus::Kind::waitingForBrowser) &&
        !change.session) {
        return;
    }
    status_ = change.session ? AuthStatus::signedIn() : AuthStatus::signedOut();
}

void AuthManager::restore() {
    // Goes by the session held now, not by the status before the action: after a failed sign-out
    // with the session still present, this gives signed in.
    status_ = session_() ? AuthStatus::signedIn() : AuthStatus::signedOut();
}

std::uint64_t AuthManager::begin() {
    cancelWebSignIn();
    lastError_ = std::nullopt;
    // The new number makes earlier ones stale, so a sign-in or sign-up that fails late neither
    // reports its error nor touches the newer action's status.
    return ++latest_;
}

void AuthManager::cancelWebSignIn() {
    if (status_().kind() == AuthStatus::Kind::waitingForBrowser) {
        service_.cancelWebSignIn();
    }
}

void AuthManager::failed(const char* action, const Error& error) {
    kLog.error("%{public}s failed: %{public}s", action, error.description);
    lastError_ = error.description;
}

Task<> AuthManager::signIn(std::string email, std::string password) {
    // Taken before the await, because this object may be destroyed while the coroutine is
    // suspended. Once the token has expired, no member may be touched; the other actions follow
    // the same pattern.
    const auto alive = owner_.token();
    const std::uint64_t action = begin();
    status_ = AuthStatus::working();
    Expected<Session> result = co_await service_.signIn(std::move(email), std::move(password));
    if (alive.expired()) {
        co_return;
    }
    if (!result) {
        if (action != latest_) {
            co_return;
        }
        failed("signIn", result.error());
        restore();
        co_return;
    }
    session_ = *result;
    status_ = AuthStatus::signedIn();
}

Task<> AuthManager::signUp(std::string email, std::string password) {
    const auto alive = owner_.token();
    const std::uint64_t action = begin();
    status_ = AuthStatus::working();
    // The address is copied, not moved, because the pending status below needs it.
    Expected<std::optional<Session>> result = co_await service_.signUp(email, std::move(password));
    if (alive.expired()) {
        co_return;
    }
    if (!result) {
        if (action != latest_) {
            co_return;
        }
        failed("signUp", result.error());
        restore();
        co_return;
    }
    session_ = *result;
    // Success without a session means that the address has to be confirmed first.
    status_ = *result ? AuthStatus::signedIn() : AuthStatus::pendingEmailConfirmation(email);
}

Task<> AuthManager::signInWithGoogle() {
    const auto alive = owner_.token();
    const std::uint64_t action = begin();
    status_ = AuthStatus::waitingForBrowser();
    Expected<Session> result = co_await service_.signInWithGoogle();
    if (alive.expired()) {
        co_return;
    }
    if (!result) {
        if (action != latest_) {
            co_return;  // an e-mail sign-in took over, and it has the status now
        }
        // The domain is compared as well, since a code has meaning only within its domain. Giving
        // up is no error, so lastError stays empty.
        const bool cancelled = result.error().domain == WebAuthSession::kErrorDomain &&
                               result.error().code == WebAuthSession::kCanceledLogin;
        if (!cancelled) {
            failed("signInWithGoogle", result.error());
        }
        restore();
        co_return;
    }
    session_ = *result;
    status_ = AuthStatus::signedIn();
}

Task<bool> AuthManager::resendConfirmation(std::string email) {
    const auto alive = owner_.token();
    // Does not call begin, so the status, such as a pending confirmation, stays as it is and no
    // running action is superseded.
    lastError_ = std::nullopt;
    Expected<Done> result = co_await service_.resendConfirmation(std::move(email));
    if (alive.expired()) {
        co_return false;
    }
    if (!result) {
        kLog.error("resend confirmation failed: %{public}s", result.error().description);
        lastError_ = result.error().description;
        co_return false;
    }
    co_return true;
}

Task<> AuthManager::signOut() {
    const auto alive = owner_.token();
    begin();
    status_ = AuthStatus::working();
    Expected<Done> result = co_await service_.signOut();
    if (alive.expired()) {
        co_return;
    }
    if (!result) {
        failed("signOut", result.error());
        restore();
        co_return;
    }
    session_ = std::nullopt;
    status_ = AuthStatus::signedOut();
}

}  // namespace talvo
