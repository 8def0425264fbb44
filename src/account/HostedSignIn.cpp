// The ways into an account and out of it: sign-up, password and web sign-in, the confirmation
// mail, sign-out. Each ends in a session this device keeps, or in the service's refusal.

#include <optional>
#include <string>

#include "account/HostedServiceClient.h"
#include "account/Pkce.h"
#include "runtime/Json.h"

namespace talvo {

Task<Expected<std::optional<Session>>> HostedServiceClient::signUp(std::string email,
                                                                   std::string password) {
    const auto alive = owner_.token();
    Json body = {{"email", email}, {"password", password}};
    Expected<Json> answer = co_await call("POST", "/auth/v1/signup", std::move(body), std::nullopt);
    if (alive.expired() || !answer) {
        co_return Unexpected<Error>{answer ? Error{kClientErrorDomain, 0, "cancelled"}
                                           : answer.error()};
    }
    if (!answer->contains("access_token")) {
        co_return std::optional<Session>();  // confirmation pending
    }
    Expected<Session> session = signedInWith(*answer);
    if (!session) {
        co_return Unexpected<Error>{session.error()};
    }
    co_return std::optional(*session);
}

Task<Expected<Session>> HostedServiceClient::grant(std::string grantType, Json body) {
    const auto alive = owner_.token();
    Expected<Json> answer = co_await call("POST", "/auth/v1/token?grant_type=" + grantType,
                                          std::move(body), std::nullopt);
    if (alive.expired() || !answer) {
        co_return Unexpected<Error>{answer ? Error{kClientErrorDomain, 0, "cancelled"}
                                           : answer.error()};
    }
    co_return signedInWith(*answer);
}

Expected<Session> HostedServiceClient::signedInWith(const Json& answer) {
    Expected<StoredSession> session =
        decodeSession(answer, SessionExpiry::relativeToNow, clock_.now());
    if (!session) {
        return Unexpected<Error>{session.error()};
    }
    ++generation_;
    adopt(*session, AuthChangeEvent::signedIn);
    return session->session;
}

Task<Expected<Session>> HostedServiceClient::signIn(std::string email, std::string password) {
    Json body = {{"email", email}, {"password", password}};
    Expected<Session> session = co_await grant("password", std::move(body));
    co_return session;
}

Task<Expected<Session>> HostedServiceClient::signInWithGoogle() {
    const auto alive = owner_.token();
    const PkcePair pkce = makePkcePair();
    // Our own state travels in the redirect and must come back unchanged: a callback that
    // belongs to another sign-in is refused.
    const std::string state = randomToken(24);
    const std::string redirect = std::string(kRedirectURL) + "?state=" + state;
    const std::string url =
        baseURL_ + "/auth/v1/authorize?provider=google&redirect_to=" + urlEscaped(redirect) +
        "&code_challenge=" + pkce.challenge + "&code_challenge_method=s256";
    Expected<std::string> callback = co_await webAuth_.authenticate(url, "talvo", state);
    if (alive.expired() || !callback) {
        co_return Unexpected<Error>{callback ? Error{kClientErrorDomain, 0, "cancelled"}
                                             : callback.error()};
    }
    // Before anything it says, even an error: an answer without our state is not for us.
    if (queryParameter(*callback, "state") != state) {
        co_return fail(kClientErrorDomain, 0, "The sign-in answer belongs to another sign-in");
    }
    if (auto error = queryParameter(*callback, "error")) {
        co_return fail(kClientErrorDomain, 0,
                       queryParameter(*callback, "error_description").value_or(*error));
    }
    const std::optional<std::string> code = queryParameter(*callback, "code");
    if (!code || code->empty()) {
        co_return fail(kClientErrorDomain, 0, "The sign-in answer carries no code");
    }
    Json exchange = {{"auth_code", *code}, {"code_verifier", pkce.verifier}};
    Expected<Session> session = co_await grant("pkce", std::move(exchange));
    co_return session;
}

Task<Expected<Done>> HostedServiceClient::resendConfirmation(std::string email) {
    Json body = {{"type", "signup"}, {"email", email}};
    Expected<Json> answer = co_await call("POST", "/auth/v1/resend", std::move(body), std::nullopt);
    if (!answer) {
        co_return Unexpected<Error>{answer.error()};
    }
    co_return Done{};
}

Task<Expected<Done>> HostedServiceClient::signOut() {
    const auto alive = owner_.token();
    if (!current_) {
        co_return Done{};
    }
    const std::string accessToken = current_->session.accessToken;
    // This device forgets the session whatever the service says: the user asked to be signed
    // out here, and a token kept after that would outlive the wish.
    forget();
    emit(AuthChangeEvent::signedOut);
    Expected<Json> answer =
        co_await call("POST", "/auth/v1/logout?scope=local", Json(), accessToken);
    if (alive.expired() || answer) {
        co_return Done{};
    }
    // An invalid or expired token means the service has ended the session already.
    const long status = answer.error().domain == kApiErrorDomain ? answer.error().code : 0;
    if (status == 401 || status == 403 || status == 404) {
        co_return Done{};
    }
    co_return Unexpected<Error>{answer.error()};
}

}  // namespace talvo
