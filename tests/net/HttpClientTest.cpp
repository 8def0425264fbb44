#include <gtest/gtest.h>

#include <thread>

#include "net/HttpClient.h"
#include "runtime/Text.h"
#include "support/Await.h"
#include "support/ScriptedServer.h"

namespace talvo::testing {
namespace {

HttpRequest get(const std::string& url, double timeoutSeconds = 5) {
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

TEST(HttpClientTest, TransfersOfOnePoolShareTheirConnection) {
    ManualMainQueue queue;
    ScriptedServer server;
    server.enqueue({200, "first"});
    server.enqueue({201, "second"});
    ConnectionPool pool;

    auto first = await(queue, pool.send(get(server.url("/a"))));
    ASSERT_TRUE(first && first->response);
    EXPECT_EQ(first->response->status, 200);
    EXPECT_EQ(first->response->body, "first");
    ASSERT_TRUE(first->metrics);
    EXPECT_FALSE(first->metrics->reusedConnection);
    EXPECT_TRUE(first->metrics->dnsMs && first->metrics->tcpMs && first->metrics->totalMs);
    EXPECT_FALSE(first->metrics->tlsMs) << "plain http has no TLS phase";
    EXPECT_EQ(first->metrics->protocol, "http/1.1");

    auto second = await(queue, pool.send(get(server.url("/b"))));
    ASSERT_TRUE(second && second->response);
    EXPECT_EQ(second->response->status, 201);
    EXPECT_TRUE(second->metrics->reusedConnection);
    EXPECT_FALSE(second->metrics->dnsMs) << "no lookup on a reused connection";
}

TEST(HttpClientTest, PostsCarryTheirHeadersAndBody) {
    ManualMainQueue queue;
    ScriptedServer server;
    ConnectionPool pool;
    HttpRequest request = get(server.url("/v1/events"));
    request.method = "POST";
    request.headers = {{"Authorization", "Bearer abc"}, {"Content-Type", "application/json"}};
    request.body =
        std::string(2 * 1024 * 1024, 'x');  // large enough for curl to consider 100-continue
    auto result = await(queue, pool.send(request));
    ASSERT_TRUE(result && result->response);
    const RecordedRequest recorded = server.requests().at(0);
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.header("Authorization"), "Bearer abc");
    EXPECT_EQ(recorded.header("Content-Type"), "application/json");
    EXPECT_EQ(recorded.header("Expect"), "");
    EXPECT_EQ(recorded.body.size(), request.body.size());
}

TEST(HttpClientTest, TransportFailuresHaveDistinctCodes) {
    ManualMainQueue queue;
    ConnectionPool pool;
    std::string closedPort;
    {
        ScriptedServer gone;
        closedPort = gone.url("/");
    }
    struct Case {
        std::string url;
        long code;
    };
    for (const Case& c : {Case{closedPort, urlerror::kCannotConnectToHost},
                          Case{"http://nonexistent.invalid/", urlerror::kCannotFindHost}}) {
        auto result = await(queue, pool.send(get(c.url)));
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->response) << c.url;
        EXPECT_EQ(result->response.error().domain, urlerror::kDomain);
        EXPECT_EQ(result->response.error().code, c.code) << c.url;
        ASSERT_TRUE(result->metrics);
        EXPECT_FALSE(result->metrics->reusedConnection) << "no connection was ever made";
    }
}

TEST(HttpClientTest, AStalledServerTimesOut) {
    ManualMainQueue queue;
    ScriptedServer server;
    server.enqueue({.stall = true});
    ConnectionPool pool;
    auto result = await(queue, pool.send(get(server.url("/slow"), 0.2)));
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->response);
    EXPECT_EQ(result->response.error().code, urlerror::kTimedOut);
    EXPECT_EQ(result->response.error().description, "The request timed out.");
    EXPECT_TRUE(result->metrics && result->metrics->errored);
}

TEST(HttpClientTest, TheTimeoutIsAnIdleIntervalNotACapOnTheWholeTransfer) {
    ManualMainQueue queue;
    ScriptedServer server;
    // About 1.5 s in all, never more than 0.15 s without a byte: a long answer that keeps coming.
    const std::string body(40, 'x');
    server.enqueue({.body = body, .dribble = std::chrono::milliseconds(150)});
    ConnectionPool pool;
    auto result = await(queue, pool.send(get(server.url("/slow-but-moving"), 1.0)));
    ASSERT_TRUE(result && result->response) << result->response.error().description;
    EXPECT_EQ(result->response->body, body);
}

TEST(HttpClientTest, RedirectsAreFollowedOnlyWhereNothingTravelsInTheClear) {
    ManualMainQueue queue;
    ScriptedServer server;
    ConnectionPool pool;
    HttpRequest post = get(server.url("/start"));
    post.method = "POST";
    post.body = "recording";
    post.headers = {{"Authorization", "Bearer secret"}};

    // Plain http to another machine: refused before anything is sent there.
    server.enqueue({307, "", "text/plain", {{"Location", "http://192.0.2.1:9/elsewhere"}}});
    auto refused = await(queue, pool.send(post));
    ASSERT_TRUE(refused);
    ASSERT_FALSE(refused->response);
    EXPECT_EQ(refused->response.error().code, urlerror::kInsecureRedirect);

    // Plain http on this machine is followed: 307 keeps the method and the body, and the token
    // does not go to another host name.
    const std::string sameHost = server.url("/kept");
    std::string otherHost = server.url("/other");
    otherHost.replace(otherHost.find("127.0.0.1"), 9, "localhost");
    server.enqueue({307, "", "text/plain", {{"Location", sameHost}}});
    server.enqueue({308, "", "text/plain", {{"Location", otherHost}}});
    server.enqueue({200, "done"});
    auto followed = await(queue, pool.send(post));
    ASSERT_TRUE(followed && followed->response) << followed->response.error().description;
    EXPECT_EQ(followed->response->body, "done");
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].body, "recording");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer secret");
    EXPECT_EQ(requests[3].body, "recording");
    EXPECT_EQ(requests[3].header("Authorization"), "") << "another host gets no token";

    // 303 continues as GET without the body.
    server.enqueue({303, "", "text/plain", {{"Location", sameHost}}});
    auto seeOther = await(queue, pool.send(post));
    ASSERT_TRUE(seeOther && seeOther->response);
    EXPECT_EQ(server.requests().back().method, "GET");
    EXPECT_EQ(server.requests().back().body, "");

    // A password or token in the body stays with its host: 307 and 308 elsewhere end there.
    HttpRequest signIn = post;
    signIn.body = R"({"password":"correct horse"})";
    signIn.bodyIsSecret = true;
    for (const int status : {307, 308}) {
        const std::size_t before = server.requests().size();
        server.enqueue({status, "", "text/plain", {{"Location", otherHost}}});
        auto kept = await(queue, pool.send(signIn));
        ASSERT_TRUE(kept && kept->response) << status;
        EXPECT_EQ(kept->response->status, status);
        EXPECT_EQ(server.requests().size(), before + 1) << "nothing went to the other host";
    }
    server.enqueue({307, "", "text/plain", {{"Location", sameHost}}});
    server.enqueue({200, "signed in"});
    auto sameHostFollowed = await(queue, pool.send(signIn));
    ASSERT_TRUE(sameHostFollowed && sameHostFollowed->response);
    EXPECT_EQ(sameHostFollowed->response->body, "signed in");
    EXPECT_EQ(server.requests().back().body, signIn.body);
}

TEST(HttpClientTest, AnAnswerOverTheLimitFails) {
    ManualMainQueue queue;
    ScriptedServer server;
    ConnectionPool pool;
    server.enqueue({200, std::string(256 * 1024, 'x')});
    HttpRequest request = get(server.url("/big"));
    request.maxResponseBytes = 64 * 1024;
    auto result = await(queue, pool.send(request));
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->response);
    EXPECT_EQ(result->response.error().code, urlerror::kDataLengthExceedsMaximum);
}

TEST(HttpClientTest, CancellingTheTaskOrInvalidatingThePoolFailsTransfersInFlight) {
    ManualMainQueue queue;
    ScriptedServer server;
    server.enqueue({.stall = true});
    server.enqueue({.stall = true});
    ConnectionPool pool;

    std::optional<HttpResult> cancelled;
    auto run = [&](ContinuationAwaiter<HttpResult> send, std::optional<HttpResult>& out) -> Task<> {
        out.emplace(co_await std::move(send));
    };
    TaskHandle handle = spawn(queue, run(pool.send(get(server.url("/1"), 30)), cancelled));
    queue.runUntilIdle();
    server.waitForRequests(1);
    handle.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return cancelled.has_value(); }));
    EXPECT_EQ(cancelled->response.error().code, urlerror::kCancelled);

    std::optional<HttpResult> invalidated;
    spawn(queue, run(pool.send(get(server.url("/2"), 30)), invalidated));
    queue.runUntilIdle();
    server.waitForRequests(2);
    pool.invalidateAndCancel();
    ASSERT_TRUE(queue.runUntil([&] { return invalidated.has_value(); }));
    EXPECT_EQ(invalidated->response.error().code, urlerror::kCancelled);

    auto later = await(queue, pool.send(get(server.url("/3"))));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->response.error().code, urlerror::kCancelled);
    EXPECT_EQ(server.requests().size(), 2U) << "nothing more reached the server";
}

TEST(HttpClientTest, AStreamedBodyIsSentAsWrittenAndAnAbortedOneNeverEnds) {
    ManualMainQueue queue;
    ScriptedServer server;
    ConnectionPool pool;
    const auto streamed = [&](std::shared_ptr<BodyStream> body) {
        HttpRequest request = get(server.url("/stream"));
        request.method = "POST";
        request.bodyStream = std::move(body);
        return request;
    };

    auto whole = std::make_shared<BodyStream>();
    std::optional<HttpResult> sent;
    auto run = [&](ContinuationAwaiter<HttpResult> send, std::optional<HttpResult>& out) -> Task<> {
        out.emplace(co_await std::move(send));
    };
    spawn(queue, run(pool.send(streamed(whole)), sent));
    whole->write("first ");
    queue.runUntilIdle();
    whole->write("second");
    whole->end();
    ASSERT_TRUE(queue.runUntil([&] { return sent.has_value(); }));
    ASSERT_TRUE(sent->response) << sent->response.error().description;
    EXPECT_EQ(server.requests().at(0).body, "first second");

    // Given up with bytes still unsent: the transfer fails, and the server never sees a body
    // that ends, so never takes part of one for the whole.
    auto dropped = std::make_shared<BodyStream>();
    dropped->write("never sent whole");
    dropped->abort();
    dropped->write("nor this");
    auto aborted = await(queue, pool.send(streamed(dropped)));
    ASSERT_TRUE(aborted);
    EXPECT_FALSE(aborted->response);
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST(HttpClientTest, ResultsArriveOnTheMainQueue) {
    ManualMainQueue queue;
    ScriptedServer server;
    ConnectionPool pool;
    std::thread::id resumedOn;
    auto run = [&]() -> Task<> {
        co_await pool.send(get(server.url("/")));
        resumedOn = std::this_thread::get_id();
    };
    spawn(queue, run());
    ASSERT_TRUE(queue.runUntil([&] { return resumedOn != std::thread::id(); }));
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TEST(HttpTextTest, BodyTextAndTrimming) {
    EXPECT_EQ(bodyText("plain"), "plain");
    EXPECT_EQ(bodyText("caf\xC3\xA9"), "caf\xC3\xA9");
    for (const char* binary : {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "ok\xF5\x80\x80\x80"}) {
        EXPECT_EQ(bodyText(binary), "<binary>") << binary;
    }
    const std::vector<std::pair<std::string, std::string>> trims = {
        {"  hello world \n", "hello world"},
        {"\n\t ", ""},
        {"", ""},
        {"\xC2\xA0no-break\xE2\x80\x89", "no-break"},
        {"caf\xC3\xA9 ", "caf\xC3\xA9"},
        {" inner  spaces stay ", "inner  spaces stay"},
    };
    for (const auto& [in, out] : trims) {
        EXPECT_EQ(trimmed(in), out) << in;
    }
}

TEST(HttpTextTest, ExcerptsCutAtACharacterBoundary) {
    EXPECT_EQ(excerpt("short"), "short");
    EXPECT_EQ(excerpt(std::string(300, 'a')), std::string(200, 'a') + "…");
    // "é" is two bytes; a cut that would split it keeps it out whole.
    EXPECT_EQ(excerpt("ab\xC3\xA9", 3), "ab…");
}

}  // namespace
}  // namespace talvo::testing
