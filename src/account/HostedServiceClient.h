#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/HostedAuth.h"
#include "account/Pkce.h"
#include "account/RealtimeClient.h"
#include "account/SecretStore.h"
#include "account/StoredSession.h"
#include "account/WebAuthSession.h"
#include "net/HttpClient.h"
#include "net/ServiceConfiguration.h"
#include "net/ServiceURL.h"
#include "runtime/Clock.h"
#include "runtime/Json.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// The client of the hosted account service (Supabase): its auth API with the project's
// publishable key, the session kept in the secret store and restored at start, and the access
// token refreshed before it expires, as the official clients do. Main thread only.
class HostedServiceClient final : public HostedAuth {
  public:
    // A token this close to its expiry is refreshed before it is handed out.
    static constexpr double kExpiryMarginSeconds = 90;
    static constexpr double kRefreshTickSeconds = 30;
    static constexpr double kRequestTimeoutSeconds = 30;
    // A token renewed because the service refused the one before is not renewed again for a
    // refusal the feed reports this soon after: that refusal is of the replaced token.
    static constexpr double kFreshTokenSeconds = 30;
    // Errors the service answered with: the HTTP status as the code, its message as the text.
    static constexpr const char* kApiErrorDomain = "AuthApiError";
    static constexpr const char* kClientErrorDomain = kAuthClientErrorDomain;

    HostedServiceClient(MainQueue& queue, const Clock& wallClock, SecretStore& secrets,
                        WebAuthSession& webAuth, const ServiceConfiguration& configuration);
    ~HostedServiceClient() override;
    HostedServiceClient(const HostedServiceClient&) = delete;
    HostedServiceClient& operator=(const HostedServiceClient&) = delete;

    // Restores the stored session (refreshing it first if it is about to expire), then tells
    // every observer with `initialSession` and keeps the token fresh from then on.
    void start();

    Task<Expected<Session>> currentSession() override;
    Task<Expected<Session>> sessionAfterRejection(Session refused) override;
    [[nodiscard]] Subscription observeAuthState(
        std::function<void(const AuthStateChange&)> observer) override;

    Task<Expected<std::optional<Session>>> signUp(std::string email, std::string password) override;
    Task<Expected<Session>> signIn(std::string email, std::string password) override;
    Task<Expected<Session>> signInWithGoogle() override;
    void cancelWebSignIn() override { webAuth_.cancel(); }
    Task<Expected<Done>> resendConfirmation(std::string email) override;
    Task<Expected<Done>> signOut() override;

    // A request to the service at `path` (e.g. "/rest/v1/commands") with the key, and the
    // access token when one is given.
    HttpRequest serviceRequest(std::string method, const std::string& path,
                               const std::optional<std::string>& accessToken,
                               std::string body = {}) const;
    ConnectionPool& connections() { return pool_; }

    // The change feed, carrying the signed-in user's token.
    RealtimeClient& realtime() { return realtime_; }

    // Where the session is kept: "sb-<first label of the service's host>-auth-token".
    const std::string& storageKey() const { return storageKey_; }

  private:
    // The value the secret store should hold next; written by one loop at a time.
    struct Saving {
        std::optional<std::optional<std::string>> unsaved;
        bool running = false;
    };
    struct Observer {
        std::function<void(const AuthStateChange&)> handler;
        bool primed = false;  // has had its `initialSession`
    };

    Task<> restore();
    Task<Expected<Session>> refreshed();
    Task<> refreshInBackground();
    // Refreshes once when the feed refused `token` as expired and it is still the current one.
    Task<> renewRefusedFeedToken(std::string token);
    // Exchanges a grant at "/auth/v1/token" for a session, which becomes this device's.
    Task<Expected<Session>> grant(std::string grantType, Json body);
    // A session answer made this device's session, with `signedIn` told to observers.
    Expected<Session> signedInWith(const Json& answer);
    // `errorCode`, when given, receives the service's machine-readable reason for a refusal
    // (its "error_code", or the older "error"), empty when it gave none.
    Task<Expected<Json>> call(std::string method, std::string path, Json body,
                              std::optional<std::string> accessToken,
                              std::string* errorCode = nullptr);
    void adopt(const StoredSession& stored, AuthChangeEvent event);
    void forget();
    // Stores `value` (none: erases) under the storage key, after whatever is being written.
    void persist(std::optional<std::string> value);
    static Task<> save(SecretStore& secrets, std::string key, std::shared_ptr<Saving> saving);
    void emit(AuthChangeEvent event);
    void tick();
    bool expiresSoon(double within) const;

    MainQueue& queue_;
    const Clock& clock_;
    SecretStore& secrets_;
    WebAuthSession& webAuth_;
    const ServiceURL service_;
    const std::string baseURL_;
    const std::string apiKey_;
    const std::string storageKey_;
    ConnectionPool pool_;
    RealtimeClient realtime_;

    std::optional<StoredSession> current_;
    // Changes whenever the session becomes another (sign-in, sign-out, restore), not on a
    // refresh: an answer is adopted only by the session that asked for it.
    std::uint64_t generation_ = 0;
    std::shared_ptr<Saving> saving_ = std::make_shared<Saving>();
    bool started_ = false;
    bool restored_ = false;
    std::vector<Continuation<Done>> restoreWaiters_;
    std::optional<std::uint64_t> refreshingGeneration_;
    // The token the last refusal was answered with, and when (on the queue's clock).
    std::optional<std::pair<std::string, double>> renewedAfterRefusal_;
    std::vector<std::pair<std::uint64_t, Continuation<Expected<Session>>>> refreshWaiters_;
    std::vector<std::shared_ptr<Observer>> observers_;
    RepeatingTimer ticker_;
    WeakOwner owner_;
};

// The text of an error answer, whichever of the service's shapes it has.
std::string serviceErrorMessage(const std::string& body, long status);

}  // namespace talvo
