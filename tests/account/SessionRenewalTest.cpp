/*
 * Runs the account client and the auth manager against a scripted HTTP server, on a queue and
 * clock moved by hand, and checks which token is handed out, what stays stored and whether the
 * user is still signed in. A test signs in, queues the server's answers in the order its requests
 * will arrive, then moves time or spawns a coroutine and pumps the queue until it finishes. An
 * answer that must come late is queued as stalled and let go after the sign-out. The fixture's
 * client, manager and secret store live through the whole test, so a second sign-in works on what
 * the first one left.
 */
#include <gtest/gtest.h>

#include "account/AuthManager.h"
#include "account/HostedDataClient.h"
#include "account/HostedServiceClient.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/Await.h"
#include "support/LocalServer.h"
#include "support/ScriptedServer.h"

namespace talvo::testing {
namespace {

// The account client against a scripted account service, for the answers a real one gives
// only by bad luck: a refresh that fails, comes late, or carries another clock's time.
class SessionRenewalTest : public ::testing::Test {
  protected:
    SessionRenewalTest() {
        configuration.hostedServiceURL = server.url();
        client.start();
        // Lets start() settle: while the status is still unknown, a test's own sign-in would
        // overlap the client's startup.
        queue.runUntil([&] { return auth.status()() != AuthStatus::unknown(); });
    }

    // A session answer; `serverClockAhead` puts the service's own expiry on a clock that far
    // ahead of this machine's.
    std::string session(const std::string& token, double expiresIn,
                        double serverClockAhead = 0) const {
        // expires_in counts from now, while expires_at is absolute and carries the skew. With the
        // clock at 1,800,000,000, expiresIn 120 and serverClockAhead 3600, they are 120 and
        // 1,800,003,720.
        return Json{{"access_token", token},
                    {"token_type", "bearer"},
                    {"expires_in", expiresIn},
                    {"expires_at", wallClock.now() + serverClockAhead + expiresIn},
                    {"refresh_token", "refresh-" + token},
                    {"user", {{"id", user.lowercaseString()}, {"email", "ana@example.com"}}}}
            .dump();
    }
    // The answer is queued before the request is spawned, and the token is a1 on each call. A
    // failed ASSERT leaves just this helper, so the calling test would still run on.
    void signIn(double expiresIn, double serverClockAhead = 0) {
        server.enqueue({200, session("a1", expiresIn, serverClockAhead)});
        const TaskHandle done = spawn(queue, auth.signIn("ana@example.com", "correct horse 42"));
        ASSERT_TRUE(queue.runUntil([&] { return done.isDone(); }));
        ASSERT_EQ(auth.status()(), AuthStatus::signedIn());
    }
    Expected<Session> current() { return *await(queue, client.currentSession()); }
    // Reads the secret store itself, not the client's memory; an absent entry gives an empty
    // string.
    std::string storedToken() {
        const auto stored = secrets.values.find(client.storageKey());
        return stored == secrets.values.end()
                   ? ""
                   : Json::parse(stored->second)["access_token"].get<std::string>();
    }

    // Declaration order matters: the clock and the client are built from members above them, and
    // the server must exist before its URL is read. Destruction runs in reverse, so the manager
    // goes first and the queue last.
    ManualMainQueue queue;
    QueueClock wallClock{queue, 1'800'000'000};
    ScriptedServer server;
    ServiceConfiguration configuration;
    MemorySecretStore secrets;
    NoBrowser browser;
    Uuid user = Uuid::random();
    // The URL is filled in by a lambda run on the spot, because the client is built before the
    // constructor's body executes.
    HostedServiceClient client{queue, wallClock, secrets, browser, [this] {
                                   configuration.hostedServiceURL = server.url();
                                   return configuration;
                               }()};
    AuthManager auth{client};
};

TEST_F(SessionRenewalTest, AnUnreachableServiceNeverEndsTheSession) {
    // Times count from here: after 60 seconds 60 of the 120 are left, after 130 the token is 10
    // seconds past its end.
    signIn(120);
    for (int i = 0; i < 20; ++i) {
        server.enqueue({503, R"({"message":"upstream unavailable"})"});
    }
    // Within the refresh margin but still valid: the held token is handed out.
    queue.advance(60);
    Expected<Session> valid = current();
    ASSERT_TRUE(valid) << valid.error().description;
    EXPECT_EQ(valid->accessToken, "a1");

    // Expired: the request fails as the network would, and nobody is signed out.
    queue.advance(70);
    Expected<Session> expired = current();
    ASSERT_FALSE(expired);
    EXPECT_FALSE(isSessionMissing(expired.error()));
    EXPECT_EQ(auth.status()(), AuthStatus::signedIn());
    EXPECT_EQ(storedToken(), "a1") << "the refresh token is kept for when the service is back";
}

TEST_F(SessionRenewalTest, ARefreshAnsweredAfterSignOutIsNotAdopted) {
    signIn(60);  // inside the refresh margin at once
    server.enqueue({200, session("stale", 3600), "application/json", {}, /*stall=*/true});
    server.enqueue({204, ""});  // the sign-out
    // Empty means still waiting; a refused lookup fills it with an error.
    std::optional<Expected<Session>> asked;
    // Client and result are passed as parameters, not captured: the lambda object dies at the end
    // of this statement, while the coroutine goes on and keeps its parameters.
    spawn(queue, [](HostedServiceClient& c, std::optional<Expected<Session>>& out) -> Task<> {
        out.emplace(co_await c.currentSession());
    }(client, asked));
    queue.runUntilIdle();
    // The sign-in was the first request, the refresh is the second. Without this wait the sign-out
    // could take the stalled answer.
    server.waitForRequests(2);  // the refresh is at the service, which holds its answer

    const TaskHandle out = spawn(queue, auth.signOut());
    ASSERT_TRUE(queue.runUntil([&] { return out.isDone(); }));
    server.releaseStalled();
    ASSERT_TRUE(queue.runUntil([&] { return asked.has_value(); }));
    // Gives a late adoption of the answer its chance to happen before the state is checked.
    queue.runUntilIdle();

    EXPECT_FALSE(*asked) << "the answer belonged to the session that ended";
    EXPECT_EQ(auth.status()(), AuthStatus::signedOut());
    EXPECT_EQ(auth.session()(), std::nullopt);
    EXPECT_TRUE(secrets.values.empty());
}

TEST_F(SessionRenewalTest, OnlyARefusalThatMeansTheSessionIsGoneSignsOut) {
    struct Case {
        long status;
        const char* errorCode;
        bool signsOut;
    };
    // The status alone can't decide: 400 with session_expired signs out, 400 with
    // validation_failed does not.
    const Case cases[] = {
        {400, "refresh_token_not_found", true},
        {400, "refresh_token_already_used", true},
        {400, "session_expired", true},
        {400, "session_not_found", true},
        {403, "user_banned", true},
        {401, "bad_jwt", true},
        {429, "over_request_rate_limit", false},
        {409, "conflict", false},
        {408, "request_timeout", false},
        {400, "validation_failed", false},
    };
    for (const Case& c : cases) {
        // The service's older error shape and its current one.
        for (const Json& body :
             {Json{{"code", c.status}, {"error_code", c.errorCode}, {"msg", "refused"}},
              Json{{"code", c.errorCode}, {"message", "refused"}}}) {
            SCOPED_TRACE(body.dump());
            signIn(60);  // inside the refresh margin at once
            server.enqueue({static_cast<int>(c.status), body.dump()});
            (void)current();
            queue.runUntilIdle();
            EXPECT_EQ(auth.status()(),
                      c.signsOut ? AuthStatus::signedOut() : AuthStatus::signedIn());
            EXPECT_EQ(secrets.values.empty(), c.signsOut) << "the session is kept until it is gone";
        }
    }
}

TEST_F(SessionRenewalTest, ARequestMadeForOneAccountNeverGoesOutAsAnother) {
    // A request waits on account A's refresh; meanwhile A signs out and B signs in.
    signIn(60);
    server.enqueue({200, session("a2", 3600), "application/json", {}, /*stall=*/true});
    server.enqueue({204, ""});                   // A's sign-out
    server.enqueue({200, session("b1", 3600)});  // B's sign-in
    std::optional<Expected<Session>> asked;
    spawn(queue, [](HostedServiceClient& c, std::optional<Expected<Session>>& out) -> Task<> {
        out.emplace(co_await c.currentSession());
    }(client, asked));
    queue.runUntilIdle();
    server.waitForRequests(2);
    const TaskHandle out = spawn(queue, auth.signOut());
    ASSERT_TRUE(queue.runUntil([&] { return out.isDone(); }));
    // B's sign-in finishes while A's refresh is still held, so the late a2 meets a client that is
    // signed in again, not one that is signed out.
    const TaskHandle in = spawn(queue, auth.signIn("bo@example.com", "correct horse 42"));
    ASSERT_TRUE(queue.runUntil([&] { return in.isDone(); }));
    ASSERT_EQ(auth.session()()->accessToken, "b1");
    server.releaseStalled();
    ASSERT_TRUE(queue.runUntil([&] { return asked.has_value(); }));
    ASSERT_FALSE(*asked) << "went out with " << (*asked)->accessToken;
    EXPECT_EQ(auth.session()()->accessToken, "b1");

    // A stored session read back while B signs in is not applied over B.
    MemorySecretStore slowKeyring;
    // The read takes a second of queue time, so it can still be under way when B's sign-in
    // completes.
    slowKeyring.readDelaySeconds = 1;
    HostedServiceClient restarted{queue, wallClock, slowKeyring, browser, configuration};
    // The key comes from the client, so the client has to exist first; the entry must be in place
    // before start() looks for it.
    slowKeyring.values[restarted.storageKey()] = session("a-stored", 3600);
    AuthManager restartedAuth{restarted};
    restarted.start();
    server.enqueue({200, session("b2", 3600)});
    const TaskHandle again = spawn(queue, restartedAuth.signIn("bo@example.com", "x"));
    ASSERT_TRUE(queue.runUntil([&] { return again.isDone(); }));
    queue.advance(1);
    queue.runUntilIdle();
    const Expected<Session> used = *await(queue, restarted.currentSession());
    ASSERT_TRUE(used);
    EXPECT_EQ(used->accessToken, "b2") << "what requests are made with";
    EXPECT_EQ(restartedAuth.session()()->accessToken, "b2");
}

// Locally a1 ends 120 seconds after the sign-in, while expires_at puts it at 3720. After 40
// seconds 80 are left by the first and 3680 by the second; getting a2 shows that the refresh was
// decided by the first.
TEST_F(SessionRenewalTest, ExpiryIsMeasuredOnThisMachinesClock) {
    // The service's clock is an hour ahead: its absolute expiry would look an hour later here.
    signIn(120, 3600);
    server.enqueue({200, session("a2", 3600)});
    queue.advance(40);
    Expected<Session> renewed = current();
    ASSERT_TRUE(renewed) << renewed.error().description;
    EXPECT_EQ(renewed->accessToken, "a2");
}

TEST_F(SessionRenewalTest, ATokenTheServiceCallsExpiredIsRefreshedOnceAndTheRequestSentAgain) {
    const std::string expired = R"({"code":"PGRST303","details":null,"hint":null,)"
                                R"("message":"JWT expired"})";
    const std::string gone = R"({"code":"refresh_token_not_found","message":"Invalid"})";
    struct Case {
        const char* what;
        std::vector<ScriptedResponse> answers;  // after the sign-in
        std::vector<std::string> tokensSent;    // by the data requests, in order
        bool succeeds;
        bool signedOut;
    };
    // The second and last cases share status 401 and the code PGRST301; the message tells an
    // expired token from a bad signature, and the latter is neither refreshed nor retried.
    const Case cases[] = {
        // This machine's clock stepped back: its token looks fresh here, not there.
        {"refreshed and retried",
         {{401, expired}, {200, session("a2", 3600)}, {200, "[]"}},
         {"a1", "a2"},
         true,
         false},
        {"an older service's code",
         {{401, R"({"code":"PGRST301","message":"JWT expired"})"},
          {200, session("a2", 3600)},
          {200, "[]"}},
         {"a1", "a2"},
         true,
         false},
        {"retried once only",
         {{401, expired}, {200, session("a2", 3600)}, {401, expired}},
         {"a1", "a2"},
         false,
         false},
        {"a refresh the service refuses for good",
         {{401, expired}, {400, gone}},
         {"a1"},
         false,
         true},
        {"a refusal that is not about expiry",
         {{401, R"({"code":"PGRST301","message":"JWSError JWSInvalidSignature"})"}},
         {"a1"},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An hour of validity keeps the client from refreshing by its own clock; the 401 is what
        // sets it off.
        signIn(3600);
        // Taken after the sign-in, since the server's record grows across cases.
        const std::size_t before = server.requests().size();
        for (const ScriptedResponse& answer : c.answers) {
            server.enqueue(answer);
        }
        const Expected<HttpResponse> answer =
            *await(queue, HostedDataClient(client).send("GET", "/commands"));
        EXPECT_EQ(answer.ok(), c.succeeds);
        std::vector<std::string> sent;
        const std::vector<RecordedRequest> requests = server.requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            // Keeps the data requests and passes over the token refresh, which is not under this
            // path.
            if (requests[i].path.rfind("/rest/v1/", 0) == 0) {
                // Drops the seven characters of "Bearer " in front of the token.
                sent.push_back(requests[i].header("Authorization").substr(7));
            }
        }
        // Compares number and order too: a third attempt would show up as an extra token.
        EXPECT_EQ(sent, c.tokensSent);
        queue.runUntilIdle();
        EXPECT_EQ(auth.status()(), c.signedOut ? AuthStatus::signedOut() : AuthStatus::signedIn());
    }
}

}  // namespace
}  // namespace talvo::testing
