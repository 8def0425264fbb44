/*
 * Runs RealtimeClient against a scripted WebSocket service and checks how its channels join, fail,
 * rejoin, take new tokens and leave. A Follower holds one client with one channel and counts what
 * reaches the handlers; the tests push messages from the server side and compare those counts and
 * the frames the server received. Timers run on virtual time while messages come over a
 * connection, so a test waits for a state with runUntil before it advances the clock. Messages are
 * read in the order pushed, so a change pushed last marks that everything before it has been read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "account/RealtimeClient.h"
#include "net/ServiceURL.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/Await.h"
#include "support/ScriptedFeedServer.h"

namespace talvo {
namespace {

using testing::ScriptedFeedServer;

constexpr const char* kTopic = "realtime:feed";

ServiceURL serviceURL(const std::string& url) {
    Expected<ServiceURL> parsed = parseServiceURL(url);
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. The empty URL
    // lets the caller go on after the failure is noted.
    EXPECT_TRUE(parsed) << url;
    return parsed ? *parsed : ServiceURL{};
}

// A row change for the scripted service's bindings (101: inserts, 102: updates).
std::string change(const std::string& type, long long bindingId) {
    // The ids pick the binding a change is for: type INSERT with 101 gives ids [101]. The record
    // is empty because the handlers take no row.
    return R"({"topic":"realtime:feed","event":"postgres_changes","ref":null,"payload":{"ids":[)" +
           std::to_string(bindingId) + R"(],"data":{"type":")" + type + R"(","record":{}}}})";
}

// A client of the service with one channel following inserts and updates, counting what reaches
// its handlers.
struct Follower {
    // Sets up the token and handlers but does not subscribe, so the counters are in place before
    // the first join. The handlers capture this, so a Follower must stay where it was built.
    Follower(ManualMainQueue& queue, const std::string& url)
        : client(queue, serviceURL(url), "sb_publishable_test"),
          channel(client.channel("feed", "commands", "user_id=eq.7")) {
        client.setAccessToken("token-1");
        subscriptions.push_back(channel->onChange(ChangeKind::insert, [this] { ++inserts; }));
        subscriptions.push_back(channel->onChange(ChangeKind::update, [this] { ++updates; }));
        subscriptions.push_back(channel->onJoined([this] { ++joins; }));
    }

    // Declared before the channel, which is made from it. The subscriptions come last and are thus
    // destroyed first, before the counters that the handlers write to.
    RealtimeClient client;
    std::unique_ptr<ChangeChannel> channel;
    int inserts = 0;
    int updates = 0;
    int joins = 0;
    SubscriptionSet subscriptions;
};

class RealtimeClientTest : public ::testing::Test {
  protected:
    Expected<Done> subscribe(ChangeChannel& channel) {
        // Two results are nested: the outer one is false when the call did not return, and that
        // becomes an ordinary failure here.
        auto result = testing::await(queue, channel.subscribe());
        return result ? *result : fail("test", 0, "subscribe did not return");
    }
    // Starts a subscribe whose outcome lands in `result`.
    void startSubscribe(ChangeChannel& channel, std::optional<Expected<Done>>& result) {
        // Both references must outlive the spawned task. An empty result means that subscribe is
        // still running.
        spawn(queue, [](ChangeChannel& subscribing, std::optional<Expected<Done>>& out) -> Task<> {
            out.emplace(co_await subscribing.subscribe());
        }(channel, result));
    }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    ScriptedFeedServer server;
};

// Each bad message must add one log line and reach no handler. The cases spoil different parts,
// such as the topic, the event, the payload or the ids. A binding id has to be a JSON integer, so
// a quoted 101, 101.5 and 101.0 are each ignored.
TEST_F(RealtimeClientTest, MessagesThatDoNotReadAreIgnoredAndNeverLogged) {
    // Each case carries this, to show that no log line quotes a message.
    const std::string marker = "s3cr3t";
    // Answers to the join (under its ref) that come before the real answer.
    const std::vector<std::string> joinReplies = {
        R"({"topic":"realtime:feed","event":"phx_reply","ref":"$ref","payload":{"status":3,"response":{"s3cr3t":1}}})",
        R"({"topic":"realtime:feed","event":"phx_reply","ref":"$ref","payload":{"status":"ok","response":"s3cr3t"}})",
        R"({"topic":"realtime:feed","event":"phx_reply","ref":"$ref","payload":{"status":"ok","response":{"postgres_changes":{"s3cr3t":1}}}})",
        R"({"topic":"realtime:feed","event":"phx_reply","ref":"$ref","payload":{"status":"ok","response":{"postgres_changes":["s3cr3t",{"id":102}]}}})",
        R"({"topic":"realtime:feed","event":"phx_reply","ref":"$ref","payload":{"status":"ok","response":{"postgres_changes":[{"id":"101","s3cr3t":1},{"id":102}]}}})",
        R"({"topic":"realtime:feed","event":"phx_reply","ref":"$ref","payload":{"status":"ok","response":{"postgres_changes":[{"id":101.5,"s3cr3t":1},{"id":102}]}}})",
        R"({"topic":"realtime:feed","event":"phx_reply","ref":"$ref","payload":{"status":"ok","response":{"postgres_changes":[{"s3cr3t":1},{"id":102}]}}})",
    };
    // Messages once joined.
    const std::vector<std::string> messages = {
        "not json s3cr3t",
        R"(["s3cr3t"])",
        R"({"topic":"realtime:feed","ref":null,"payload":{"s3cr3t":1}})",
        R"({"topic":5,"event":"phx_reply","ref":null,"payload":{"status":"ok","response":{"s3cr3t":1}}})",
        R"({"topic":"realtime:feed","event":7,"ref":null,"payload":{"s3cr3t":1}})",
        R"({"topic":"realtime:feed","event":"postgres_changes","ref":null,"payload":["s3cr3t"]})",
        R"({"topic":"phoenix","event":"phx_reply","ref":7,"payload":{"status":"ok","response":{"s3cr3t":1}}})",
        R"({"topic":"realtime:feed","event":"postgres_changes","ref":null,"payload":{"ids":[101],"data":[],"s3cr3t":1}})",
        R"({"topic":"realtime:feed","event":"postgres_changes","ref":null,"payload":{"ids":[101],"data":{"type":4,"record":{"name":"s3cr3t"}}}})",
        R"({"topic":"realtime:feed","event":"postgres_changes","ref":null,"payload":{"ids":"s3cr3t","data":{"type":"INSERT"}}})",
        R"({"topic":"realtime:feed","event":"postgres_changes","ref":null,"payload":{"ids":["101"],"data":{"type":"INSERT","record":{"name":"s3cr3t"}}}})",
        R"({"topic":"realtime:feed","event":"postgres_changes","ref":null,"payload":{"ids":[101.0],"data":{"type":"INSERT","record":{"name":"s3cr3t"}}}})",
        R"({"topic":"realtime:feed","event":"postgres_changes","ref":null,"payload":{"data":{"type":"INSERT","record":{"name":"s3cr3t"}}}})",
    };
    // Counts over the whole capture, so the loop below compares with a count taken just before
    // each push.
    const auto ignored = [&] {
        const auto records = logs->records();
        return static_cast<std::size_t>(
            std::count_if(records.begin(), records.end(), [](const LogRecord& record) {
                return record.category == "Realtime" && record.level == LogLevel::defaultLevel &&
                       record.message.starts_with("ignored a malformed message");
            }));
    };

    Follower follower(queue, server.url());
    // Set before subscribing, because the replies go out under the ref of the join they precede.
    // The join has to survive them: none settles it, and the real answer still does.
    server.precedeNextJoinReply(joinReplies);
    ASSERT_TRUE(subscribe(*follower.channel));
    EXPECT_EQ(ignored(), joinReplies.size());
    for (const std::string& message : messages) {
        const std::size_t before = ignored();
        server.push(message);
        EXPECT_TRUE(queue.runUntil([&] { return ignored() == before + 1; })) << message;
    }

    // The feed still works, and nothing above was taken for a change.
    server.push(change("INSERT", 101));
    server.push(change("UPDATE", 102));
    // The update was pushed last, so once it is in, the insert has been read too. An insert count
    // of one then shows that no bad message with 101 was taken for a change.
    ASSERT_TRUE(queue.runUntil([&] { return follower.updates == 1; }));
    EXPECT_EQ(follower.inserts, 1);
    for (const LogRecord& record : logs->records()) {
        EXPECT_EQ(record.message.find(marker), std::string::npos) << record.message;
    }
}

TEST_F(RealtimeClientTest, AnHttpsServiceIsNeverJoinedInTheClear) {
    // The scripted service speaks plain WebSocket only, so a client that honours the upper-case
    // scheme fails its TLS handshake before sending anything.
    const std::string plain = server.url();
    Follower follower(queue, "HTTPS://" + plain.substr(plain.find("://") + 3));
    EXPECT_FALSE(subscribe(*follower.channel));
    // The join would carry the access token, so a failed subscribe is not enough: no frame may
    // have been sent.
    EXPECT_EQ(server.frameCount(), 0U);
}

TEST_F(RealtimeClientTest, AChannelTheServiceClosesOrLosesIsRejoined) {
    Follower follower(queue, server.url());
    ASSERT_TRUE(subscribe(*follower.channel));
    ASSERT_EQ(follower.joins, 1);
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "phx_error" : "phx_close");
        const int joinsBefore = follower.joins;
        if (lost) {
            server.crashChannel(kTopic);
        } else {
            server.closeChannel(kTopic);
        }
        // Waits for the loss to be noticed first; the rejoin timer is not set before that, and
        // time advanced too early would not count towards it.
        ASSERT_TRUE(queue.runUntil([&] { return follower.client.joinedChannels() == 0; }));
        // The first backoff step is enough in the second pass too, so a successful rejoin starts
        // the backoff over.
        queue.advance(RealtimeClient::kBackoffSeconds[0]);
        ASSERT_TRUE(queue.runUntil([&] {
            return follower.joins == joinsBefore + 1 && follower.client.joinedChannels() == 1;
        }));
    }
    // The first join and one rejoin per pass make three, with no extra attempts.
    EXPECT_EQ(server.frames("phx_join", kTopic).size(), 3U);
    server.push(change("INSERT", 101));
    EXPECT_TRUE(queue.runUntil([&] { return follower.inserts == 1; }));
}

TEST_F(RealtimeClientTest, FollowersReloadOnceMoreWhenTheServiceSaysChangesFlow) {
    Follower follower(queue, server.url());
    ASSERT_TRUE(subscribe(*follower.channel));
    // The join itself calls the handler once. Of the notes below, the fourth is the first to fit
    // in topic, extension and status, so it brings the count to 2; the fifth repeats it within the
    // same join and adds nothing.
    ASSERT_EQ(follower.joins, 1);
    const auto note = [](const std::string& topic, const std::string& extension,
                         const std::string& status) {
        return Json{
            {"topic", topic},
            {"event", "system"},
            {"ref", nullptr},
            {"payload", {{"extension", extension}, {"status", status}, {"message", "anything"}}}}
            .dump();
    };
    // Notes that say nothing of this channel's changes flowing, then the one that does.
    server.push(note("realtime:other", "postgres_changes", "ok"));
    server.push(note(kTopic, "postgres_changes", "error"));
    server.push(note(kTopic, "system", "ok"));
    server.push(note(kTopic, "postgres_changes", "ok"));
    // Said again after a new token: once per join is enough.
    server.push(note(kTopic, "postgres_changes", "ok"));
    server.push(change("INSERT", 101));  // after them all, in order
    ASSERT_TRUE(queue.runUntil([&] { return follower.inserts == 1; }));
    EXPECT_EQ(follower.joins, 2);
}

TEST_F(RealtimeClientTest, AFailedFirstJoinIsReportedAndRetriedUntilTheChannelJoins) {
    struct Case {
        const char* failure;
        std::function<void()> provoke;
        std::function<void()> mend;
        // Set when the failure comes only from the push timeout, so the test has to advance the
        // clock.
        bool unanswered = false;
    };
    const Case cases[] = {
        {"the service is down", [&] { server.stop(); }, [&] { server.start(); }},
        {"the join is refused", [&] { server.answerJoins(ScriptedFeedServer::Joins::refuse); },
         [&] { server.answerJoins(ScriptedFeedServer::Joins::accept); }},
        {"the join is not answered", [&] { server.answerJoins(ScriptedFeedServer::Joins::ignore); },
         [&] { server.answerJoins(ScriptedFeedServer::Joins::accept); }, true},
    };
    for (const Case& failing : cases) {
        SCOPED_TRACE(failing.failure);
        // The server is shared by the cases and keeps its frames, so the wait below asks for one
        // join more than were there.
        const std::size_t joinsSent = server.frames("phx_join", kTopic).size();
        failing.provoke();
        Follower follower(queue, server.url());
        std::optional<Expected<Done>> first;
        startSubscribe(*follower.channel, first);
        if (failing.unanswered) {
            // Time may only move once the join is out, because an earlier advance would not use up
            // its timeout.
            ASSERT_TRUE(queue.runUntil([&] { return follower.client.connected(); }));
            ASSERT_TRUE(server.waitFor("phx_join", kTopic, joinsSent + 1));
            queue.advance(RealtimeClient::kPushTimeoutSeconds);
        }
        ASSERT_TRUE(queue.runUntil([&] { return first.has_value(); }));
        // The call reports the failure, yet the client keeps trying: after the mend, the channel
        // joins with no second subscribe.
        EXPECT_FALSE(*first);
        EXPECT_EQ(follower.joins, 0);

        failing.mend();
        queue.advance(RealtimeClient::kBackoffSeconds[0]);
        ASSERT_TRUE(queue.runUntil([&] { return follower.joins == 1; }));
        EXPECT_EQ(follower.client.joinedChannels(), 1U);
    }
}

TEST_F(RealtimeClientTest, ANewTokenReachesTheJoinedChannelAndHurriesItsRejoin) {
    Follower follower(queue, server.url());
    ASSERT_TRUE(subscribe(*follower.channel));
    // A joined channel passes the new token on in a message of its own; the first token travelled
    // in the join, so frame 0 here is token-2.
    follower.client.setAccessToken("token-2");
    ASSERT_TRUE(server.waitFor("access_token", kTopic, 1));
    EXPECT_EQ(server.frames("access_token", kTopic)[0]
                  .message.at("payload")
                  .at("access_token")
                  .get<std::string>(),
              "token-2");

    server.closeChannel(kTopic);  // as when a token expires
    ASSERT_TRUE(queue.runUntil([&] { return follower.client.joinedChannels() == 0; }));
    follower.client.setAccessToken("token-3");
    // No time passes: the rejoin does not wait for its backoff.
    ASSERT_TRUE(queue.runUntil([&] { return follower.joins == 2; }));
    EXPECT_EQ(server.frames("phx_join", kTopic)
                  .back()
                  .message.at("payload")
                  .at("access_token")
                  .get<std::string>(),
              "token-3");
}

TEST_F(RealtimeClientTest, ATokenTheServiceCallsExpiredIsReportedOnceAndOnlyWhileCurrent) {
    Follower follower(queue, server.url());
    std::vector<std::string> reported;
    follower.client.setTokenExpiredHandler(
        [&](const std::string& token) { reported.push_back(token); });
    ASSERT_TRUE(subscribe(*follower.channel));
    const auto error = [](const std::string& message) {
        return Json{
            {"topic", kTopic},
            {"event", "system"},
            {"ref", nullptr},
            {"payload", {{"extension", "system"}, {"status", "error"}, {"message", message}}}}
            .dump();
    };
    // Takes the total number of inserts pushed so far, not the number since the last call, hence 1
    // and then 2.
    const auto sent = [&](std::size_t count) {
        server.push(change("INSERT", 101));  // a marker: everything before it has been read
        return queue.runUntil([&] { return follower.inserts == static_cast<int>(count); });
    };
    server.push(error("Token has expired 5 seconds ago"));
    server.push(error("Token has expired 6 seconds ago"));
    ASSERT_TRUE(sent(1));
    EXPECT_EQ(reported, std::vector<std::string>{"token-1"}) << "once per token";

    follower.client.setAccessToken("token-2");
    // The errors must come after the service has the new token, so that they are about token-2.
    ASSERT_TRUE(server.waitFor("access_token", kTopic, 1));
    server.push(error("Too many messages per second"));
    // The phrase counts even after a prefix; the rate error before it names no expiry and is not
    // reported.
    server.push(error("InvalidJWTToken: Token has expired 1 seconds ago"));
    ASSERT_TRUE(sent(2));
    EXPECT_EQ(reported, (std::vector<std::string>{"token-1", "token-2"}))
        << "only what says expired, about the token the channel holds";
}

TEST_F(RealtimeClientTest, AChannelSubscribedRightAfterTheLastOneLeftJoinsOnAFreshSocket) {
    Follower follower(queue, server.url());
    ASSERT_TRUE(subscribe(*follower.channel));
    auto next = follower.client.channel("next", "commands", "user_id=eq.8");
    int nextJoins = 0;
    const Subscription joined = next->onJoined([&] { ++nextJoins; });

    // As on an account switch: the old user's channel is left, and the new user's subscribed
    // as soon as that returns, while the socket the leave emptied is closing.
    std::optional<Expected<Done>> subscribed;
    // One coroutine makes both calls, so subscribe follows the leave directly. Split over two
    // waits, the old socket could finish closing first and the case would be missed.
    spawn(
        queue,
        [](ChangeChannel& old, ChangeChannel& fresh, std::optional<Expected<Done>>& out) -> Task<> {
            co_await old.unsubscribe();
            out.emplace(co_await fresh.subscribe());
        }(*follower.channel, *next, subscribed));
    ASSERT_TRUE(queue.runUntil([&] { return subscribed.has_value(); }));
    ASSERT_TRUE(*subscribed) << subscribed->error().description;
    EXPECT_EQ(nextJoins, 1);
    EXPECT_EQ(follower.client.joinedChannels(), 1U);

    const auto oldJoins = server.frames("phx_join", kTopic);
    const auto newJoins = server.frames("phx_join", "realtime:next");
    ASSERT_EQ(oldJoins.size(), 1U);
    ASSERT_EQ(newJoins.size(), 1U);
    // Different connections show that the new channel was not joined on the closing socket.
    EXPECT_NE(newJoins[0].connection, oldJoins[0].connection);
    EXPECT_EQ(server.frames("phx_leave", kTopic).size(), 1U);
}

}  // namespace
}  // namespace talvo
