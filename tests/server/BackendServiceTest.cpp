/*
 * Checks over HTTP how the server takes in usage events, exports a user's data and passes assist
 * requests on to a language model. The fixture signs up two users, and its helpers turn a session
 * into an Authorization header, so a test chooses who is speaking by the session it passes. For
 * the assist tests a small HTTP server on a local port plays the model. Its address goes into the
 * settings, restart() applies them, and what it received is read back under a mutex, because it
 * answers on threads of its own.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ServerFixture.h"

namespace talvo::server {
namespace {

class BackendServiceTest : public ServerTest {
  protected:
    // The base class is constructed before this body runs, so signUp() can be used here.
    // GoogleTest builds a new fixture for each test, so sessions are not carried over between
    // tests.
    BackendServiceTest() {
        ana = signUp("ana@example.com");
        ben = signUp("ben@example.com");
    }
    // The session must hold access_token, since operator[] on a const json cannot add a missing
    // key.
    httplib::Headers bearer(const json& session) {
        return {{"Authorization", "Bearer " + session["access_token"].get<std::string>()}};
    }
    // Takes the body as raw text rather than json, so that a test can also send broken JSON or
    // another content type.
    httplib::Result report(const json& session, const std::string& body,
                           const std::string& contentType = "application/json") {
        return client->Post("/v1/events", bearer(session), body, contentType.c_str());
    }
    json exported(const json& session) {
        auto response = client->Get("/v1/me/export", bearer(session));
        EXPECT_EQ(response->status, 200) << response->body;
        return json::parse(response->body);
    }

    json ana;
    json ben;
};

TEST_F(BackendServiceTest, EventsAreStoredForTheTokensUserAndExportedToThemAlone) {
    // The event names ben as its user but is sent with ana's token. If the body decided the owner,
    // it would turn up in ben's export and be missing from ana's.
    const json event = {
        {"event_type", "session_start"}, {"user_id", ben["user"]["id"]}, {"platform", "linux"}};
    auto accepted = report(ana, event.dump());
    EXPECT_EQ(accepted->status, 202);
    EXPECT_EQ(accepted->body, "{}");
    EXPECT_EQ(report(ben, R"({"event_type":"dictation_blocked"})")->status, 202);
    // Neither this row nor the next names a user_id, so finding them in ana's export shows that
    // the owner came from her token.
    client->Post(
        "/rest/v1/commands",
        {{"apikey", kKey}, {"Authorization", "Bearer " + ana["access_token"].get<std::string>()}},
        json::array({{{"name", "Email"}, {"letter", "e"}, {"sort_order", 0}}}).dump(),
        "application/json");
    client->Post(
        "/rest/v1/vocabulary",
        {{"apikey", kKey}, {"Authorization", "Bearer " + ana["access_token"].get<std::string>()}},
        json::array({{{"kind", "replacement"}, {"phrase", "marry him"}, {"replacement", "Maria"}}})
            .dump(),
        "application/json");

    const json mine = exported(ana);
    EXPECT_EQ(mine["account"]["id"], ana["user"]["id"]);
    EXPECT_EQ(mine["account"]["email"], "ana@example.com");
    // Stops the test here on a wrong count, because the checks after it index element 0.
    ASSERT_EQ(mine["events"].size(), 1U) << "the body's user_id is not trusted";
    // The stored event equals the sent one in full, ben's id included: the body is kept as it came
    // and ownership is recorded apart from it.
    EXPECT_EQ(mine["events"][0]["event"], event);
    EXPECT_TRUE(mine["events"][0]["received_at"].is_string());
    ASSERT_EQ(mine["commands"].size(), 1U);
    EXPECT_EQ(mine["commands"][0]["name"], "Email");
    ASSERT_EQ(mine["vocabulary"].size(), 1U);
    EXPECT_EQ(mine["vocabulary"][0]["phrase"], "marry him");
    EXPECT_EQ(mine["vocabulary"][0]["replacement"], "Maria");

    const json theirs = exported(ben);
    // This is the one event ben reported himself; had ana's reached him through its user_id, there
    // would be two.
    EXPECT_EQ(theirs["events"].size(), 1U);
    EXPECT_TRUE(theirs["commands"].empty());
    EXPECT_TRUE(theirs["vocabulary"].empty());
}

TEST_F(BackendServiceTest, BadRequestsStoreNothing) {
    struct Case {
        std::string what;
        httplib::Result response;
        int status;
    };
    // An httplib::Result can be moved but not copied, so the cases are pushed one by one instead
    // of being given as an initializer list. Each request is sent while its case is being built.
    std::vector<Case> cases;
    cases.push_back({"no token", client->Post("/v1/events", "{}", "application/json"), 401});
    cases.push_back(
        {"forged token",
         client->Post("/v1/events", {{"Authorization", "Bearer a.b.c"}}, "{}", "application/json"),
         401});
    cases.push_back({"not an object", report(ana, "[1, 2]"), 400});
    cases.push_back({"not JSON", report(ana, "{oops"), 400});
    cases.push_back({"wrong type", report(ana, "{}", "text/plain"), 415});
    // The padding alone is 70 * 1024 = 71680 bytes, above the limit of 64 * 1024 = 65536.
    cases.push_back(
        {"over 64 KiB", report(ana, json{{"padding", std::string(70 * 1024, 'x')}}.dump()), 413});
    cases.push_back({"export without token", client->Get("/v1/me/export"), 401});
    for (const Case& c : cases) {
        // A Result without a response converts to false; stopping here keeps the next lines from
        // dereferencing it.
        ASSERT_TRUE(c.response) << c.what;
        EXPECT_EQ(c.response->status, c.status) << c.what;
        EXPECT_TRUE(json::parse(c.response->body).contains("error")) << c.what;
    }
    // Has to run before the clock moves, because the export needs ana's token to be still valid.
    EXPECT_TRUE(exported(ana)["events"].empty());

    clock += 7200;
    EXPECT_EQ(report(ana, "{}")->status, 401) << "expired";
}

// A scripted OpenAI-compatible model server that records what it was asked.
class ScriptedModel {
  public:
    // The route is set before the thread starts, and the port is bound in this thread, so url() is
    // right as soon as the constructor returns.
    ScriptedModel() {
        server_.Post("/v1/chat/completions",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         std::lock_guard lock(mutex_);
                         requests.push_back(json::parse(request.body));
                         authorization = request.get_header_value("Authorization");
                         response.status = status;
                         response.set_content(answer, "application/json");
                     });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() has no effect on a server that is not running yet, so without this wait a quick
        // destructor could block in join() for good.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~ScriptedModel() {
        // stop() makes listen_after_bind() return, which lets join() finish. A thread destroyed
        // while still joinable would end the program.
        server_.stop();
        thread_.join();
    }
    // Ends in /v1, so the caller has to append /chat/completions to reach the handler.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    // Returns a copy, which the test can read without the lock while further requests come in.
    std::vector<json> seen() {
        std::lock_guard lock(mutex_);
        return requests;
    }
    std::string seenAuthorization() {
        std::lock_guard lock(mutex_);
        return authorization;
    }
    void script(int newStatus, std::string newAnswer) {
        std::lock_guard lock(mutex_);
        status = newStatus;
        answer = std::move(newAnswer);
    }

  private:
    // Guards requests, authorization, status and answer, which the handler and the test use from
    // different threads.
    std::mutex mutex_;
    std::vector<json> requests;
    std::string authorization;
    int status = 200;
    std::string answer = R"({"choices":[{"message":{"role":"assistant","content":"Done."}}]})";
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(BackendServiceTest, AssistWithoutAModelAnswers503) {
    auto response =
        client->Post("/v1/assist", bearer(ana), R"({"transcript":"hi"})", "application/json");
    EXPECT_EQ(response->status, 503);
    EXPECT_EQ(json::parse(response->body)["error"], "no_model");
}

TEST_F(BackendServiceTest, AssistForwardsToTheConfiguredModel) {
    ScriptedModel model;
    settings.assistURL = model.url();
    settings.assistModel = "tiny";
    settings.assistKey = "model-secret";
    restart();
    ana = signUp("cy@example.com");
    const auto assist = [&](const json& body) {
        return client->Post("/v1/assist", bearer(ana), body.dump(), "application/json");
    };

    auto withPrompt = assist({{"transcript", "send it"}, {"prompt", "Rewrite politely"}});
    EXPECT_EQ(withPrompt->status, 200);
    EXPECT_EQ(json::parse(withPrompt->body)["text"], "Done.");
    auto plain = assist({{"transcript", "send it"}});
    EXPECT_EQ(plain->status, 200);
    // The calls were made one after the other, so index 0 is the request with a prompt and index 1
    // the plain one, which gets the default instruction instead.
    const std::vector<json> requests = model.seen();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0]["model"], "tiny");
    EXPECT_EQ(requests[0]["messages"][0]["content"], "Rewrite politely");
    EXPECT_EQ(requests[0]["messages"][1]["content"], "send it");
    EXPECT_EQ(requests[1]["messages"][0]["content"], BackendService::kDefaultInstruction);
    // The model sees the configured key, not the token ana sent to the server.
    EXPECT_EQ(model.seenAuthorization(), "Bearer model-secret");

    model.script(500, "{}");
    EXPECT_EQ(assist({{"transcript", "x"}})->status, 502);
    model.script(200, "not json");
    EXPECT_EQ(assist({{"transcript", "x"}})->status, 502);
    // The model is still scripted to answer with text that is not JSON, so a forwarded request
    // would give 502; the 400 shows that the missing transcript is caught first.
    EXPECT_EQ(assist({{"prompt", "no transcript"}})->status, 400);
}

}  // namespace
}  // namespace talvo::server
