/*
 * Runs the account sign-in path, AuthManager on top of HostedServiceClient, against a server
 * started locally, with the consent page clicked through by a fake browser. Time is virtual:
 * advancing the queue moves the client's timers and the server's clock together. The secret store
 * belongs to the fixture and outlives each client, so building a new client plays an application
 * restart. A test that changes the server's settings calls startServer and then makeClient,
 * because the client is built with the configuration that the server start fills in.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "Server.h"
#include "account/AuthManager.h"
#include "account/HostedServiceClient.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/Await.h"
#include "support/LocalServer.h"

namespace talvo {
namespace {

// A browser that signs in on the local server's consent page as `email`, or is closed.
class ConsentPageBrowser final : public WebAuthSession {
  public:
    std::string email = "gil@example.com";
    bool closed = false;
    // Replaces the callback's query, as an answer meant for another sign-in would.
    std::optional<std::string> forgedState;
    std::string opened;

    // Nothing to do: authenticate has no suspension point in its body, so it is not left waiting
    // halfway.
    void cancel() override {}
    // Plays the user's part with plain requests: the authorize URL redirects to the consent page,
    // the flow value in that redirect is posted back with the decision, and the answer's Location
    // is the callback. The HTTP client does not follow redirects by default, so each Location can
    // be read here.
    Task<Expected<std::string>> authenticate(std::string url, std::string scheme,
                                             std::string) override {
        opened = url;
        if (closed) {
            co_return fail(kErrorDomain, kCanceledLogin, "The user closed the sign-in");
        }
        // The search for the path starts past the scheme's own slashes: with http, the :// is at
        // 4, so it looks from 7 on.
        const std::size_t pathStart = url.find('/', url.find("://") + 3);
        httplib::Client browser(url.substr(0, pathStart));
        auto authorize = browser.Get(url.substr(pathStart));
        const std::string consent = authorize->get_header_value("Location");
        const std::string flow = *queryParameter(consent, "flow");
        auto allowed =
            browser.Post("/auth/v1/consent", "flow=" + flow + "&email=" + email + "&decision=allow",
                         "application/x-www-form-urlencoded");
        std::string callback = allowed->get_header_value("Location");
        // A prefix test, as rfind from 0 can match only at 0. It is an EXPECT because ASSERT
        // contains a plain return, which a coroutine cannot have.
        EXPECT_EQ(callback.rfind(scheme + "://login-callback?", 0), 0U) << callback;
        if (forgedState) {
            // The code stays the genuine one while the state is replaced, so it is the state check
            // that has to refuse this answer.
            callback = "talvo://login-callback?state=" + *forgedState +
                       "&code=" + *queryParameter(callback, "code");
        }
        co_return callback;
    }
};

// A talvo-server on a free port whose clock is the test's virtual wall clock, and the client.
class HostedServiceClientTest : public ::testing::Test {
  protected:
    HostedServiceClientTest() {
        startServer();
        makeClient();
    }
    ~HostedServiceClientTest() override {
        // The manager works on the client by reference and has to go first.
        manager.reset();
        client.reset();
    }

    void startServer() {
        local.start();
        configuration = local.configuration;
    }
    // A client as at application start, with whatever the store holds.
    void makeClient() {
        manager.reset();
        client.reset();
        // Emptied once the old client is gone, so the list starts with the new client's own first
        // event.
        events.clear();
        client = std::make_unique<HostedServiceClient>(queue, wallClock, secrets, browser,
                                                       configuration);
        // The observer and the manager are attached before start, so that neither misses the
        // initial session.
        observation = client->observeAuthState(
            [this](const AuthStateChange& change) { events.push_back(change); });
        manager = std::make_unique<AuthManager>(*client);
        client->start();
        // The status stays unknown until the stored session has been looked up, so tests begin
        // with a settled one.
        ASSERT_TRUE(queue.runUntil([&] { return manager->status()() != AuthStatus::unknown(); }));
    }
    void run(Task<> action) {
        // The action's outcome is not returned; tests read it from the manager's status and last
        // error.
        const TaskHandle handle = spawn(queue, std::move(action));
        ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    }
    bool sawEvent(AuthChangeEvent event) const {
        return std::any_of(events.begin(), events.end(),
                           [&](const AuthStateChange& change) { return change.event == event; });
    }
    std::string storedRefreshToken() {
        // An empty string stands for a store without a session.
        auto stored = secrets.values.find(client->storageKey());
        return stored == secrets.values.end()
                   ? ""
                   : Json::parse(stored->second)["refresh_token"].get<std::string>();
    }
    // What the server answers a refresh with `token`.
    int refreshStatus(const std::string& token) {
        // Goes to the service directly, past the client. A 200 is a real rotation: the service has
        // then issued a new token that the client knows nothing of.
        httplib::Client raw(configuration.hostedServiceURL);
        return raw
            .Post("/auth/v1/token?grant_type=refresh_token",
                  {{"apikey", configuration.publishableKey}}, Json{{"refresh_token", token}}.dump(),
                  "application/json")
            ->status;
    }

    // Order matters from here to the settings: the clock is built on the queue, the server on the
    // clock, and settings refers into the server.
    ManualMainQueue queue;
    QueueClock wallClock{queue, 1'800'000'000};
    testing::LocalServer local{wallClock};
    server::Settings& settings = local.settings;
    ServiceConfiguration configuration;
    testing::MemorySecretStore secrets;
    ConsentPageBrowser browser;
    std::unique_ptr<HostedServiceClient> client;
    std::unique_ptr<AuthManager> manager;
    Subscription observation;
    std::vector<AuthStateChange> events;
};

TEST_F(HostedServiceClientTest, SignUpSignInAndARestartedClientRestoresTheSession) {
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, AuthChangeEvent::initialSession);
    EXPECT_FALSE(events[0].session);
    EXPECT_EQ(manager->status()(), AuthStatus::signedOut());

    run(manager->signUp("ana@example.com", "correct horse 42"));
    ASSERT_EQ(manager->status()(), AuthStatus::signedIn()) << manager->lastError()().value_or("");
    EXPECT_EQ(manager->session()()->email, "ana@example.com");
    EXPECT_TRUE(sawEvent(AuthChangeEvent::signedIn));

    run(manager->signOut());
    EXPECT_EQ(manager->status()(), AuthStatus::signedOut());
    run(manager->signIn("ana@example.com", "wrong password"));
    EXPECT_EQ(manager->status()(), AuthStatus::signedOut());
    EXPECT_EQ(manager->lastError()(), "Invalid login credentials");
    run(manager->signIn("ana@example.com", "correct horse 42"));
    ASSERT_EQ(manager->status()(), AuthStatus::signedIn());
    EXPECT_EQ(manager->lastError()(), std::nullopt);
    // Copied, because makeClient destroys this manager.
    const Session held = *manager->session()();

    makeClient();
    // One event alone: the restored session arrives as the initial one, with no separate sign-in
    // or refresh.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, AuthChangeEvent::initialSession);
    EXPECT_EQ(events[0].session, held);
    EXPECT_EQ(manager->status()(), AuthStatus::signedIn());
}

TEST_F(HostedServiceClientTest, SignUpWithConfirmationWaitsForTheLinkAndResendIsRateLimited) {
    settings.confirmEmail = true;
    startServer();
    makeClient();
    run(manager->signUp("ben@example.com", "correct horse 42"));
    ASSERT_EQ(manager->status()(), AuthStatus::pendingEmailConfirmation("ben@example.com"));

    const auto resend = [&] {
        // Empty until the call returns, so comparing with false fails for a call that never
        // finished as well as for one that was accepted.
        std::optional<bool> accepted;
        spawn(queue, [](AuthManager& m, std::optional<bool>& out) -> Task<> {
            out = co_await m.resendConfirmation("ben@example.com");
        }(*manager, accepted));
        queue.runUntil([&] { return accepted.has_value(); });
        return accepted;
    };
    EXPECT_EQ(resend(), false) << "a mail went out a moment ago";
    EXPECT_TRUE(manager->lastError()().has_value());
    EXPECT_EQ(manager->status()(), AuthStatus::pendingEmailConfirmation("ben@example.com"));
    // The sign-up mail counts towards the limit: the first resend is refused, and one 61 seconds
    // later is accepted.
    queue.advance(61);
    EXPECT_EQ(resend(), true);

    run(manager->signIn("ben@example.com", "correct horse 42"));
    EXPECT_EQ(manager->lastError()(), "Email not confirmed");

    // Follow the link in the newest mail of the outbox (named by sending time), as the user's
    // mail program would.
    std::filesystem::path newest;
    for (const auto& mail : std::filesystem::directory_iterator(local.directory / "outbox")) {
        // Paths compare by their text, so the greatest name is the latest mail, and the empty
        // starting path loses to each of them.
        newest = std::max(newest, mail.path());
    }
    std::string link;
    std::ifstream file(newest);
    for (std::string line; std::getline(file, line);) {
        if (line.find("/auth/v1/verify?") != std::string::npos) {
            link = line;
        }
    }
    ASSERT_FALSE(link.empty());
    httplib::Client mailer(configuration.hostedServiceURL);
    // The line is the link itself and starts with the service's URL, which is cut off to leave the
    // path and query.
    auto verified = mailer.Get(link.substr(configuration.hostedServiceURL.size()));
    ASSERT_TRUE(verified);
    // A redirect counts as success here.
    EXPECT_LT(verified->status, 400) << verified->body;

    run(manager->signIn("ben@example.com", "correct horse 42"));
    EXPECT_EQ(manager->status()(), AuthStatus::signedIn()) << manager->lastError()().value_or("");
}

TEST_F(HostedServiceClientTest, TokensAreRefreshedBeforeExpiryAndADeadSessionSignsOut) {
    settings.accessTokenLifetimeSeconds = 120;
    startServer();
    makeClient();
    run(manager->signIn("ana@example.com", "correct horse 42"));  // no such account yet
    run(manager->signUp("ana@example.com", "correct horse 42"));
    ASSERT_EQ(manager->status()(), AuthStatus::signedIn());
    const std::string firstToken = manager->session()()->accessToken;
    const std::string firstRefresh = storedRefreshToken();

    // With tokens that last 120 seconds, one tick brings a refresh. Advancing only moves the time;
    // the wait after it lets the server's answer come in.
    queue.advance(HostedServiceClient::kRefreshTickSeconds);
    ASSERT_TRUE(queue.runUntil([&] { return sawEvent(AuthChangeEvent::tokenRefreshed); }));
    EXPECT_NE(manager->session()()->accessToken, firstToken);
    EXPECT_NE(storedRefreshToken(), firstRefresh) << "the rotated token is kept";
    EXPECT_EQ(manager->status()(), AuthStatus::signedIn());
    // What the backend clients ask for before each request is the new token, and it works.
    const auto current = testing::await(queue, client->currentSession());
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->accessToken, manager->session()()->accessToken);
    httplib::Client api(configuration.hostedServiceURL);
    EXPECT_EQ(api.Get("/auth/v1/user", {{"apikey", configuration.publishableKey},
                                        {"Authorization", "Bearer " + (*current)->accessToken}})
                  ->status,
              200);

    // The session is revoked elsewhere (a global sign-out on another device): the next refresh
    // is refused and this device ends signed out, with nothing left in the store.
    httplib::Client other(configuration.hostedServiceURL);
    other.Post("/auth/v1/logout?scope=global",
               {{"apikey", configuration.publishableKey},
                {"Authorization", "Bearer " + manager->session()()->accessToken}},
               "", "application/json");
    queue.advance(HostedServiceClient::kRefreshTickSeconds * 3);
    ASSERT_TRUE(queue.runUntil([&] { return sawEvent(AuthChangeEvent::signedOut); }));
    EXPECT_EQ(manager->status()(), AuthStatus::signedOut());
    EXPECT_TRUE(secrets.values.empty());
}

// The server restarts while it rotates this device's refresh token: the rotation is kept but
// its answer never arrives. The token the device still holds is the new one's parent, which the
// service honours however long the restart took, so the device is never stuck: it ends signed
// in with a working session and the new token kept.
TEST_F(HostedServiceClientTest, ARotationWhoseAnswerIsLostToARestartLeavesTheDeviceSignedIn) {
    // The second outage outlasts the access token's 120 seconds, the first does not. The seconds
    // also go into the account name, giving ana2 and ana300, so the passes do not share an
    // account.
    for (const double downSeconds : {2.0, 300.0}) {
        SCOPED_TRACE(downSeconds);
        settings.accessTokenLifetimeSeconds = 120;
        startServer();
        makeClient();
        run(manager->signUp("ana" + std::to_string(int(downSeconds)) + "@example.com",
                            "correct horse 42"));
        ASSERT_EQ(manager->status()(), AuthStatus::signedIn());
        const std::string held = storedRefreshToken();

        // The rotation happens; its answer is lost with the server.
        ASSERT_EQ(refreshStatus(held), 200);
        local.stop();
        // Time passes while the server is down, so a refresh tried meanwhile finds it unreachable,
        // which must not count as a refused session. Starting through local alone keeps the
        // running client.
        queue.advance(downSeconds);
        local.start();

        queue.advance(HostedServiceClient::kRefreshTickSeconds * 3);
        // A sign-out ends the wait too, so a wrong one shows up in the status check and not as a
        // timeout.
        ASSERT_TRUE(queue.runUntil([&] {
            return sawEvent(AuthChangeEvent::tokenRefreshed) ||
                   sawEvent(AuthChangeEvent::signedOut);
        }));
        ASSERT_EQ(manager->status()(), AuthStatus::signedIn());
        EXPECT_NE(storedRefreshToken(), held);
        const auto current = testing::await(queue, client->currentSession());
        ASSERT_TRUE(current && *current);
        httplib::Client api(configuration.hostedServiceURL);
        EXPECT_EQ(api.Get("/auth/v1/user", {{"apikey", configuration.publishableKey},
                                            {"Authorization", "Bearer " + (*current)->accessToken}})
                      ->status,
                  200);
    }
}

TEST_F(HostedServiceClientTest, SignOutEndsThisDevicesSessionEvenWhenTheServiceIsUnreachable) {
    run(manager->signUp("ana@example.com", "correct horse 42"));
    // Read now, since signing out empties the store.
    const std::string refresh = storedRefreshToken();
    run(manager->signOut());
    EXPECT_EQ(manager->status()(), AuthStatus::signedOut());
    EXPECT_TRUE(secrets.values.empty());
    EXPECT_NE(refreshStatus(refresh), 200) << "the service ended the session too";

    run(manager->signIn("ana@example.com", "correct horse 42"));
    ASSERT_EQ(manager->status()(), AuthStatus::signedIn());
    // With the server stopped, sign-out still has to clear the local session, and the failure is
    // only reported.
    local.stop();
    run(manager->signOut());
    EXPECT_EQ(manager->status()(), AuthStatus::signedOut());
    EXPECT_TRUE(manager->lastError()().has_value()) << "the user learns the service was not told";
    EXPECT_TRUE(secrets.values.empty());
}

TEST_F(HostedServiceClientTest, GoogleSignInExchangesTheCodeAndChecksTheState) {
    run(manager->signInWithGoogle());
    ASSERT_EQ(manager->status()(), AuthStatus::signedIn()) << manager->lastError()().value_or("");
    EXPECT_EQ(manager->session()()->email, "gil@example.com");
    EXPECT_NE(browser.opened.find("code_challenge_method=s256"), std::string::npos);
    EXPECT_NE(browser.opened.find("redirect_to=talvo%3A%2F%2Flogin-callback"), std::string::npos);

    run(manager->signOut());
    browser.closed = true;
    run(manager->signInWithGoogle());
    EXPECT_EQ(manager->status()(), AuthStatus::signedOut());
    // Closing the page is the user's choice, not an error to show.
    EXPECT_EQ(manager->lastError()(), std::nullopt);

    browser.closed = false;
    browser.forgedState = "someone-elses";
    run(manager->signInWithGoogle());
    EXPECT_EQ(manager->status()(), AuthStatus::signedOut());
    EXPECT_EQ(manager->lastError()(), "The sign-in answer belongs to another sign-in");
}

}  // namespace
}  // namespace talvo
