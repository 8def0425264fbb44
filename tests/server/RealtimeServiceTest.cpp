/*
 * Drives the change feed, a WebSocket that speaks the Phoenix channel protocol, against a running
 * server. FeedClient connects, joins a channel and reads one message at a time, while the tests
 * change rows over the REST interface and expect the matching messages on the socket. Reads block,
 * so messages must be read in the order they are due: a successful join brings its reply and then
 * a system message, which has to be read off before anything later is seen. To show that nothing
 * came, a test sends a heartbeat and expects its answer to be the very next message.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "ServerFixture.h"
#include "Text.h"

namespace talvo::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// One change-feed socket, driven the way the official clients drive it.
class FeedClient {
  public:
    // A failed connection throws, but a refused handshake does not: the overload with error_
    // records it, and response_ keeps the HTTP answer for handshakeStatus().
    FeedClient(unsigned short port, const std::string& query) : ws_(io_) {
        tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        ws_.handshake(response_, "127.0.0.1", "/realtime/v1/websocket?" + query, error_);
    }

    // Tells only how the handshake went. send() and next() do not update error_, so this stays
    // true after the server drops the socket.
    bool open() const { return !error_; }
    int handshakeStatus() const { return response_.result_int(); }

    void send(const std::string& topic, const std::string& event, const json& payload,
              const std::string& ref) {
        ws_.write(asio::buffer(
            json{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}}.dump()));
    }
    // Blocks until a whole message has arrived and has no timeout, so waiting for one that is
    // never sent hangs the test. It throws once the connection is gone.
    json next() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    }
    // Proves that nothing else is queued: the next message is the answer to this heartbeat.
    void expectNothingPending() {
        // An earlier message would be read first and give itself away by its ref, which is null
        // for a row change.
        send("phoenix", "heartbeat", json::object(), "hb");
        const json answer = next();
        EXPECT_EQ(answer["ref"], "hb") << answer;
    }
    // Sends one binding for each kind of change and returns the first message that follows,
    // normally the reply, be it ok or error. The topic comes from the table, as in
    // "realtime:commands-sync", and a later message for the channel has to repeat it exactly.
    json join(const std::string& token, const std::string& filter, const std::string& ref = "1",
              const std::string& table = "commands") {
        json changes = json::array();
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            changes.push_back(
                {{"event", event}, {"schema", "public"}, {"table", table}, {"filter", filter}});
        }
        send("realtime:" + table + "-sync", "phx_join",
             {{"config", {{"postgres_changes", changes}, {"private", false}}},
              {"access_token", token}},
             ref);
        return next();
    }

  private:
    // Must stay declared before ws_, which is built on it and has to be destroyed first.
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
    websocket::response_type response_;
    beast::error_code error_;
};

class RealtimeServiceTest : public ServerTest {
  protected:
    RealtimeServiceTest() {
        ana = signUp("ana@example.com");
        ben = signUp("ben@example.com");
    }
    unsigned short port() {
        return static_cast<unsigned short>(std::stoi(server->url().substr(17)));
    }
    std::string keyQuery() { return std::string("apikey=") + kKey + "&vsn=1.0.0"; }
    // The query is appended as it is, so it must bring its own question mark. An empty prefer
    // leaves the header out altogether.
    httplib::Result write(const json& session, const json& body, const std::string& query = "",
                          const std::string& prefer = "", const std::string& table = "commands") {
        httplib::Headers headers = {
            {"apikey", kKey},
            {"Authorization", "Bearer " + session["access_token"].get<std::string>()}};
        if (!prefer.empty()) {
            headers.emplace("Prefer", prefer);
        }
        return client->Post("/rest/v1/" + table + query, headers, body.dump(), "application/json");
    }

    json ana;
    json ben;
};

TEST_F(RealtimeServiceTest, TheKeyIsRequiredForTheSocket) {
    FeedClient missing(port(), "vsn=1.0.0");
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.handshakeStatus(), 401);
    FeedClient wrong(port(), "apikey=sb_publishable_nope");
    EXPECT_FALSE(wrong.open());
    FeedClient good(port(), keyQuery());
    EXPECT_TRUE(good.open());
}

TEST_F(RealtimeServiceTest, OwnersReceiveTheirChangesAndNobodyElseDoes) {
    // The filter carries the id in upper case, so the inserts below arrive only if the feed
    // matches ids whatever their case.
    const std::string anaId = uppercase(ana["user"]["id"]);
    FeedClient anaFeed(port(), keyQuery());
    const json joined = anaFeed.join(ana["access_token"], "user_id=eq." + anaId);
    ASSERT_EQ(joined["payload"]["status"], "ok") << joined;
    const json bindings = joined["payload"]["response"]["postgres_changes"];
    // One binding comes back for each of the three events join() asked for, in the order sent, so
    // index 0 is the INSERT.
    ASSERT_EQ(bindings.size(), 3U);
    EXPECT_EQ(bindings[0]["filter"], "user_id=eq." + anaId);
    EXPECT_TRUE(bindings[0]["id"].is_number_integer());
    EXPECT_EQ(anaFeed.next()["payload"]["message"], "Subscribed to PostgreSQL");

    // Another user asks for the first user's rows by name.
    FeedClient benFeed(port(), keyQuery());
    // The join is accepted although the filter names ana's rows. What protects them is that
    // nothing is delivered, which the end of the test checks.
    ASSERT_EQ(benFeed.join(ben["access_token"], "user_id=eq." + anaId)["payload"]["status"], "ok");
    benFeed.next();

    const std::string id = "0D6CBE5A-1111-4D8E-9A4B-1C2D3E4F5A01";
    const json row = {{"id", id},      {"user_id", anaId}, {"name", "Email"},
                      {"prompt", "p"}, {"letter", "e"},    {"sort_order", 0}};
    ASSERT_EQ(write(ana, json::array({row}))->status, 201);
    json inserted = anaFeed.next();
    EXPECT_EQ(inserted["event"], "postgres_changes");
    // A null ref marks a message the server sent by itself rather than in reply to a request.
    EXPECT_EQ(inserted["ref"], nullptr);
    // Only the INSERT binding's id is listed, although all three bindings have the same table and
    // filter.
    EXPECT_EQ(inserted["payload"]["ids"], json::array({bindings[0]["id"]}));
    EXPECT_EQ(inserted["payload"]["data"]["type"], "INSERT");
    EXPECT_EQ(inserted["payload"]["data"]["record"]["name"], "Email");
    EXPECT_FALSE(inserted["payload"]["data"].contains("old_record"));

    json edited = row;
    edited["name"] = "Email (edited)";
    // The row has the same id, so the upsert changes it instead of adding one: the status is 200
    // rather than 201, and the feed reports an UPDATE.
    ASSERT_EQ(
        write(ana, json::array({edited}), "?on_conflict=id", "resolution=merge-duplicates")->status,
        200);
    const json updated = anaFeed.next();
    EXPECT_EQ(updated["payload"]["data"]["type"], "UPDATE");
    EXPECT_EQ(updated["payload"]["data"]["record"]["name"], "Email (edited)");

    ASSERT_EQ(client
                  ->Delete("/rest/v1/commands?id=eq." + id,
                           {{"apikey", kKey},
                            {"Authorization", "Bearer " + ana["access_token"].get<std::string>()}})
                  ->status,
              204);
    const json deleted = anaFeed.next();
    EXPECT_EQ(deleted["payload"]["data"]["type"], "DELETE");
    // A DELETE carries only the id of the lost row, not its contents, and in lower case although
    // it was written in upper case.
    EXPECT_EQ(deleted["payload"]["data"]["old_record"],
              (json{{"id", "0d6cbe5a-1111-4d8e-9a4b-1c2d3e4f5a01"}}));
    EXPECT_FALSE(deleted["payload"]["data"].contains("record"));

    // Three changes to ana's rows have been made by now; had one leaked to ben, it would be read
    // here ahead of the heartbeat's answer.
    benFeed.expectNothingPending();
    anaFeed.expectNothingPending();

    // Leaving brings two messages: a reply with the ref of this request, "9", and then a close
    // with the ref the channel was joined with.
    anaFeed.send("realtime:commands-sync", "phx_leave", json::object(), "9");
    const json left = anaFeed.next();
    EXPECT_EQ(left["ref"], "9");
    EXPECT_EQ(left["payload"]["status"], "ok");
    const json closed = anaFeed.next();
    EXPECT_EQ(closed["event"], "phx_close");
    EXPECT_EQ(closed["ref"], "1") << "the join's ref";
}

TEST_F(RealtimeServiceTest, EachTablesChangesReachOnlyItsOwnersChannelsOnIt) {
    const std::string anaId = uppercase(ana["user"]["id"]);
    FeedClient anaFeed(port(), keyQuery());
    const json joined = anaFeed.join(ana["access_token"], "user_id=eq." + anaId, "1", "vocabulary");
    ASSERT_EQ(joined["payload"]["status"], "ok") << joined;
    anaFeed.next();
    FeedClient benFeed(port(), keyQuery());
    ASSERT_EQ(benFeed.join(ben["access_token"], "user_id=eq." + anaId, "1",
                           "vocabulary")["payload"]["status"],
              "ok");
    benFeed.next();

    // A shortcut is not a vocabulary change.
    ASSERT_EQ(write(ana, json::array({{{"user_id", anaId}, {"name", "Email"}}}))->status, 201);
    const json word = {{"user_id", anaId}, {"kind", "word"}, {"phrase", "Kubernetes"}};
    ASSERT_EQ(write(ana, json::array({word}), "", "", "vocabulary")->status, 201);
    // The shortcut was written first, so if it had reached this channel it would be read here,
    // with "commands" as its table.
    const json inserted = anaFeed.next();
    EXPECT_EQ(inserted["payload"]["data"]["table"], "vocabulary");
    EXPECT_EQ(inserted["payload"]["data"]["type"], "INSERT");
    EXPECT_EQ(inserted["payload"]["data"]["record"]["phrase"], "Kubernetes");
    // Searches the serialized column list as text, so the check does not depend on the column's
    // position.
    EXPECT_TRUE(inserted["payload"]["data"]["columns"].dump().find("created_at") !=
                std::string::npos);
    anaFeed.expectNothingPending();
    benFeed.expectNothingPending();
}

TEST_F(RealtimeServiceTest, AChannelWhoseTokenRunsOutIsClosedAndARefreshedOneStays) {
    FeedClient feed(port(), keyQuery());
    // The filter matches no real user id, which does no harm: this test is about the channel's
    // life and writes no rows.
    ASSERT_EQ(feed.join(ana["access_token"], "user_id=eq.x")["payload"]["status"], "ok");
    feed.next();

    // A fresh token keeps the channel: it is confirmed again, without a reply.
    clock += 3000;
    auto refreshed =
        client->Post("/auth/v1/token?grant_type=refresh_token", {{"apikey", kKey}},
                     json{{"refresh_token", ana["refresh_token"]}}.dump(), "application/json");
    const std::string token = json::parse(refreshed->body)["access_token"];
    feed.send("realtime:commands-sync", "access_token", {{"access_token", token}}, "6");
    EXPECT_EQ(feed.next()["payload"]["message"], "Subscribed to PostgreSQL");
    // The first token is now 4000 seconds old and the refreshed one 1000, so the channel lives on
    // the second.
    clock += 1000;
    feed.expectNothingPending();

    // Brings the refreshed token to an age of 4600 seconds, past its end.
    clock += 3600;
    feed.send("phoenix", "heartbeat", json::object(), "7");
    // The order matters: the error and the close of the channel come ahead of the heartbeat's
    // answer. That answer still comes, so only the channel has ended and not the socket.
    const json expired = feed.next();
    EXPECT_EQ(expired["event"], "system");
    EXPECT_EQ(expired["payload"]["status"], "error");
    EXPECT_NE(expired["payload"]["message"].get<std::string>().find("Token has expired"),
              std::string::npos);
    const json closed = feed.next();
    EXPECT_EQ(closed["event"], "phx_close");
    EXPECT_EQ(closed["ref"], "1");
    EXPECT_EQ(feed.next()["ref"], "7");
}

TEST_F(RealtimeServiceTest, TestHooksInjectFaultsOnlyWhenEnabled) {
    EXPECT_EQ(client->Post("/_test/realtime/crash", "", "application/json")->status, 404)
        << "off by default";
    settings.testHooks = true;
    restart();
    ana = signUp("ana2@example.com");
    FeedClient feed(port(), keyQuery());
    // Joined with ref "3" instead of the default, so that the crash message can be tied to this
    // join.
    ASSERT_EQ(feed.join(ana["access_token"], "user_id=eq.x", "3")["payload"]["status"], "ok");
    feed.next();

    EXPECT_EQ(client->Post("/_test/realtime/crash", "", "application/json")->status, 204);
    // The crash ends the channel but not the connection, which goes on carrying the messages
    // below.
    const json crashed = feed.next();
    EXPECT_EQ(crashed["event"], "phx_error");
    EXPECT_EQ(crashed["ref"], "3");

    ASSERT_EQ(client->Post("/_test/realtime/mute-heartbeats", "", "application/json")->status, 204);
    feed.send("phoenix", "heartbeat", json::object(), "8");
    // Messages are handled in order: the answer to this stray one comes first if 8 got none.
    feed.send("realtime:nothing-joined", "phx_leave", json::object(), "probe");
    EXPECT_EQ(feed.next()["ref"], "probe") << "the muted heartbeat went unanswered";
    ASSERT_EQ(client->Post("/_test/realtime/unmute-heartbeats", "", "application/json")->status,
              204);
    // The next answer read is for 9, so the muted heartbeat 8 is not answered late either.
    feed.send("phoenix", "heartbeat", json::object(), "9");
    EXPECT_EQ(feed.next()["ref"], "9");

    ASSERT_EQ(client->Post("/_test/realtime/drop", "", "application/json")->status, 204);
    // The hook was called over HTTP, on another connection, so its 204 arrives although the socket
    // is cut; the read then fails by throwing.
    EXPECT_THROW(feed.next(), boost::system::system_error);
}

TEST_F(RealtimeServiceTest, BadJoinsAndStrayMessagesAreAnswered) {
    FeedClient feed(port(), keyQuery());
    // No channel has been joined on this socket yet, so there is none the token could belong to.
    feed.send("realtime:commands-sync", "access_token", {{"access_token", "x"}}, "3");
    EXPECT_EQ(feed.next()["payload"]["response"]["reason"], "unmatched topic");
    feed.send("elsewhere", "phx_join", json::object(), "4");
    EXPECT_EQ(feed.next()["payload"]["status"], "error");

    // The socket was opened with the key alone, so ana's expired token is noticed only at the
    // join, which answers with an error.
    clock += 7200;
    const json expired = feed.join(ana["access_token"], "user_id=eq.x", "5");
    EXPECT_EQ(expired["payload"]["status"], "error");
    EXPECT_NE(expired["payload"]["response"]["reason"].get<std::string>().find("expired"),
              std::string::npos);
}

TEST_F(RealtimeServiceTest, MessagesOfAnyShapeLeaveTheFeedServing) {
    FeedClient feed(port(), keyQuery());
    const json changes = json::array({{{"event", "*"}, {"schema", "public"}}});
    // The braces decide what json builds: a list made up of pairs that start with a string becomes
    // an object, other lists become arrays. So the third entry sends an object where the list of
    // changes belongs, and the fourth a list of a text and a number.
    const std::vector<std::pair<std::string, json>> messages = {
        {"phx_join", "a payload that is text"},
        {"phx_join", {{"config", "text"}}},
        {"phx_join", {{"config", {{"postgres_changes", {{"event", "*"}}}}}}},
        {"phx_join", {{"config", {{"postgres_changes", {"an entry that is text", 7}}}}}},
        {"phx_join", {{"config", {{"postgres_changes", {{{"event", 1}, {"table", false}}}}}}}},
        {"phx_join", {{"access_token", 42}, {"config", {{"postgres_changes", changes}}}}},
        {"access_token", "a payload that is text"},
        {"access_token", {{"access_token", {{"nested", true}}}}},
        {"phx_leave", nullptr},
    };
    for (const auto& [event, payload] : messages) {
        feed.send("realtime:commands-sync", event, payload, "m");
        // Whatever was answered, the heartbeat after it is answered too.
        json answer;
        // Reads up to four messages, which leaves room for three others before the heartbeat's
        // answer. The heartbeat is sent only in the first round. answer starts as null, and
        // looking up "ref" in it gives null, so the loop is entered.
        for (int read = 0; read < 4 && answer["ref"] != "hb"; ++read) {
            if (read == 0) {
                feed.send("phoenix", "heartbeat", json::object(), "hb");
            }
            answer = feed.next();
        }
        EXPECT_EQ(answer["ref"], "hb") << event << " " << payload;
    }
    // A proper join on the same socket succeeds after all of these, so none of them left the
    // connection unusable.
    EXPECT_EQ(feed.join(ana["access_token"], "user_id=eq." + ana["user"]["id"].get<std::string>(),
                        "9")["payload"]["status"],
              "ok");
}

}  // namespace
}  // namespace talvo::server
