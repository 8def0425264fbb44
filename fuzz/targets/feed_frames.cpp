// What a client sends the server's change feed: any text frames, one per line of the input, on
// either wire format (the first byte chooses), are answered or ignored; the server never falls
// over. A frame may name the bearer "TOKEN" to join with a live user's access token, so that the
// fuzzer reaches the signed-in channels too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "AuthService.h"
#include "Database.h"
#include "FeedChannels.h"
#include "RestService.h"
#include "Routes.h"
#include "Settings.h"

namespace {

using talvo::server::Request;

struct Fixture {
    talvo::server::Settings settings;
    std::unique_ptr<talvo::server::Database> database;
    std::unique_ptr<talvo::server::AuthService> auth;
    std::string accessToken;
    std::string userId;

    Fixture() {
        const auto folder = std::filesystem::temp_directory_path() /
                            ("talvo-fuzz-feed-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);  // a folder left by an earlier run of this number
        std::filesystem::create_directories(folder);
        settings.cheapPasswordHashes = true;
        database = std::make_unique<talvo::server::Database>((folder / "talvo.sqlite3").string());
        talvo::server::AuthService::migrate(*database);
        talvo::server::RestService::migrate(*database);
        auth = std::make_unique<talvo::server::AuthService>(
            *database, settings, "fuzzing secret of thirty-two bytes!", "http://127.0.0.1:1",
            [] { return 1'800'000'000LL; });
        Request signUp;
        signUp.method = "POST";
        signUp.path = "/auth/v1/signup";
        signUp.headers["content-type"] = "application/json";
        signUp.body = R"({"email":"fuzz@example.com","password":"fuzz-password-1"})";
        talvo::server::RouteTable routes;
        auth->addRoutes(routes);
        const auto* route = routes.find(signUp).route;
        const auto session = nlohmann::json::parse(
            route ? route->handler(signUp, nullptr).body : "", nullptr, false);
        if (!session.is_object() || !session["access_token"].is_string()) {
            std::abort();
        }
        accessToken = session["access_token"];
        userId = session["user"]["id"];
    }
};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    if (size == 0) {
        return 0;
    }
    const auto wire = data[0] % 2 == 0 ? talvo::server::Wire::objects : talvo::server::Wire::arrays;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    replaceAll(input, "\"TOKEN\"", "\"" + fixture.accessToken + "\"");
    // What is sent back is built with the JSON library, which throws rather than send bad JSON:
    // a throw is the fault this looks for.
    talvo::server::FeedChannels channels(*fixture.auth, wire, [](const std::string&) {});
    std::size_t at = 0;
    while (at <= input.size()) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        channels.receive(input.substr(at, end - at), true);
        at = end + 1;
    }
    // A change to the user's rows reaches whichever channels the frames left subscribed.
    talvo::server::RowChange change;
    change.type = "INSERT";
    change.ownerId = fixture.userId;
    change.record = {{"id", "6f1c2a3e-0000-4000-8000-000000000002"},
                     {"user_id", fixture.userId},
                     {"name", "Email"},
                     {"prompt", "Write it"},
                     {"letter", "e"},
                     {"sort_order", 1}};
    change.row = change.record;
    channels.deliver(change);
    channels.crash();
    return 0;
}
