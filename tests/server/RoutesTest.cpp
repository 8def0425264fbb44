// What the route table answers before any handler runs: the caller's key or token, a method the
// path does not take, a path no one serves, and the routes only a test server has.

#include "ServerFixture.h"

namespace talvo::server {
namespace {

class RoutesTest : public ServerTest {};

TEST_F(RoutesTest, RefusalsComeInTheShapeOfTheCallersAPI) {
    const std::string token = signUp("ana@example.com")["access_token"];
    const httplib::Headers withKey = {{"apikey", kKey}};
    const httplib::Headers withToken = {{"apikey", kKey}, {"Authorization", "Bearer " + token}};
    struct Case {
        std::string method, path;
        httplib::Headers headers;
        int status;
        std::vector<std::string> members;  // of the error body
    };
    const Case cases[] = {
        // The backend: its own 401 without a token, its own 405 for another method.
        {"POST", "/v1/events", {}, 401, {"error", "message"}},
        {"GET", "/v1/events", withToken, 405, {"error", "message"}},
        {"DELETE", "/v1/me/export", withToken, 405, {"error", "message"}},
        // The account service: a key, and its 404 for what it does not serve, any method.
        {"POST", "/auth/v1/signup", {}, 401, {"message", "hint"}},
        {"GET", "/auth/v1/signup", withKey, 404, {"code", "error_code", "msg"}},
        {"GET", "/auth/v1/no-such", withKey, 404, {"code", "error_code", "msg"}},
        // A browser page needs no key: the link is looked at, and refused.
        {"GET", "/auth/v1/verify", {}, 403, {"code", "error_code", "msg"}},
        // PostgREST's own: a key, then its table lookup and its method refusal.
        {"GET", "/rest/v1/commands", {}, 401, {"message", "hint"}},
        {"GET", "/rest/v1/nothing", withKey, 404, {"code", "details", "hint", "message"}},
        {"PUT", "/rest/v1/commands", withToken, 405, {"code", "details", "hint", "message"}},
        {"GET", "/v2/anything", {}, 404, {"error", "message"}},
    };
    for (const Case& c : cases) {
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.headers = c.headers;
        if (c.method != "GET") {
            request.body = "{}";
            request.set_header("Content-Type", "application/json");
        }
        auto response = client->send(request);
        ASSERT_TRUE(response) << c.method << " " << c.path;
        EXPECT_EQ(response->status, c.status)
            << c.method << " " << c.path << ": " << response->body;
        const json body = json::parse(response->body, nullptr, false);
        std::vector<std::string> members;
        for (const auto& [name, value] : body.items()) {
            members.push_back(name);
        }
        std::vector<std::string> expected = c.members;
        std::sort(expected.begin(), expected.end());
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, expected) << c.method << " " << c.path << ": " << response->body;
    }
}

TEST_F(RoutesTest, TheFaultRoutesExistOnlyOnATestServer) {
    EXPECT_EQ(client->Post("/_test/realtime/drop")->status, 404);
    settings.testHooks = true;
    restart();
    EXPECT_EQ(client->Post("/_test/realtime/drop")->status, 204);
    EXPECT_EQ(client->Post("/_test/realtime/no-such-fault")->status, 404);
    EXPECT_EQ(client->Get("/_test/realtime/drop")->status, 405);
}

}  // namespace
}  // namespace talvo::server
