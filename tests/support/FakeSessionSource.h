#pragma once

#include <vector>

#include "account/SessionSource.h"

namespace talvo::testing {

// The hosted service's client as the backend clients see it: a session or none, and a stream of
// auth changes the test drives.
class FakeSessionSource final : public SessionSource {
  public:
    std::optional<Session> session;
    // When set, the session is held but could not be renewed: every query fails with it.
    std::optional<Error> renewalFailure;
    int queries = 0;
    // The token a refused one is renewed to; none: the session is over. With `refreshFailure`
    // the renewal could not be made.
    std::optional<std::string> renewedToken;
    std::optional<Error> refreshFailure;
    std::vector<std::string> refusedTokens;

    void signIn(std::string token = "test-access-token") {
        session = Session{std::move(token), Uuid::random(), "user@example.com"};
        emit({AuthChangeEvent::signedIn, session});
    }
    void signOut() {
        session.reset();
        emit({AuthChangeEvent::signedOut, std::nullopt});
    }
    void emit(const AuthStateChange& change) { changes_.emit(change); }

    Task<Expected<Session>> currentSession() override {
        ++queries;
        if (!session) {
            co_return Unexpected<Error>{sessionMissingError()};
        }
        if (renewalFailure) {
            co_return Unexpected<Error>{*renewalFailure};
        }
        co_return *session;
    }
    Task<Expected<Session>> sessionAfterRejection(Session refused) override {
        refusedTokens.push_back(refused.accessToken);
        if (refreshFailure) {
            co_return Unexpected<Error>{*refreshFailure};
        }
        if (!session || !renewedToken) {
            co_return Unexpected<Error>{sessionMissingError()};
        }
        session->accessToken = *renewedToken;
        co_return *session;
    }
    Subscription observeAuthState(std::function<void(const AuthStateChange&)> observer) override {
        observer({AuthChangeEvent::initialSession, session});
        return changes_.connect(std::move(observer));
    }

  private:
    Signal<AuthStateChange> changes_;
};

}  // namespace talvo::testing
