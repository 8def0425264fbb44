#include <gtest/gtest.h>

#include "ServerFixture.h"

namespace talvo::server {
namespace {

class BackendServiceTest : public ServerTest {
  protected:
    BackendServiceTest() {
        ana = signUp("ana@example.com");
        ben = signUp("ben@example.com");
    }
    httplib::Headers bearer(const json& session) {
        return {{"Authorization", "Bearer " + session["access_token"].get<std::string>()}};
    }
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
    const json event = {
        {"event_type", "session_start"}, {"user_id", ben["user"]["id"]}, {"platform", "linux"}};
    auto accepted = report(ana, event.dump());
    EXPECT_EQ(accepted->status, 202);
    EXPECT_EQ(accepted->body, "{}");
    EXPECT_EQ(report(ben, R"({"event_type":"dictation_blocked"})")->status, 202);
    client->Post(
        "/rest/v1/commands",
        {{"apikey", kKey}, {"Authorization", "Bearer " + ana["access_token"].get<std::string>()}},
        json::array({{{"name", "Email"}, {"letter", "e"}, {"sort_order", 0}}}).dump(),
        "application/json");

    const json mine = exported(ana);
    EXPECT_EQ(mine["account"]["id"], ana["user"]["id"]);
    EXPECT_EQ(mine["account"]["email"], "ana@example.com");
    ASSERT_EQ(mine["events"].size(), 1U) << "the body's user_id is not trusted";
    EXPECT_EQ(mine["events"][0]["event"], event);
    EXPECT_TRUE(mine["events"][0]["received_at"].is_string());
    ASSERT_EQ(mine["commands"].size(), 1U);
    EXPECT_EQ(mine["commands"][0]["name"], "Email");

    const json theirs = exported(ben);
    EXPECT_EQ(theirs["events"].size(), 1U);
    EXPECT_TRUE(theirs["commands"].empty());
}

TEST_F(BackendServiceTest, BadRequestsStoreNothing) {
    struct Case {
        std::string what;
        httplib::Result response;
        int status;
    };
    std::vector<Case> cases;
    cases.push_back({"no token", client->Post("/v1/events", "{}", "application/json"), 401});
    cases.push_back(
        {"forged token",
         client->Post("/v1/events", {{"Authorization", "Bearer a.b.c"}}, "{}", "application/json"),
         401});
    cases.push_back({"not an object", report(ana, "[1, 2]"), 400});
    cases.push_back({"not JSON", report(ana, "{oops"), 400});
    cases.push_back({"wrong type", report(ana, "{}", "text/plain"), 415});
    cases.push_back(
        {"over 64 KiB", report(ana, json{{"padding", std::string(70 * 1024, 'x')}}.dump()), 413});
    cases.push_back({"export without token", client->Get("/v1/me/export"), 401});
    for (const Case& c : cases) {
        ASSERT_TRUE(c.response) << c.what;
        EXPECT_EQ(c.response->status, c.status) << c.what;
        EXPECT_TRUE(json::parse(c.response->body).contains("error")) << c.what;
    }
    EXPECT_TRUE(exported(ana)["events"].empty());

    clock += 7200;
    EXPECT_EQ(report(ana, "{}")->status, 401) << "expired";
}

}  // namespace
}  // namespace talvo::server
