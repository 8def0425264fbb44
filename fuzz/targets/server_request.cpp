// Any bytes a client sends the server as one HTTP request: parsed as the server parses them, then
// routed through every service (auth bodies, the REST query and its filters, rows, events, the
// backend's bodies). Bad input is answered with a client error, never a crash or a 500.
//
// A request whose Authorization header says "Bearer TOKEN" is sent with a live user's access
// token, so that the fuzzer reaches the signed-in routes too.
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "HttpServer.h"
#include "Server.h"

namespace {

namespace http = boost::beast::http;
using talvo::server::Request;
using talvo::server::Response;

const std::string kKey = "sb_publishable_TalvoLocalDevelopmentKey0000000";

struct Fixture {
    std::unique_ptr<talvo::server::Server> server;
    std::string accessToken;

    Fixture() {
        talvo::server::Settings settings;
        settings.port = 0;
        settings.dataDirectory = (std::filesystem::temp_directory_path() /
                                  ("talvo-fuzz-server-" + std::to_string(::getpid())))
                                     .string();
        settings.databasePath = settings.dataDirectory + "/talvo.sqlite3";
        std::filesystem::remove_all(settings.dataDirectory);  // left by an earlier run
        settings.jwtSecret = "fuzzing secret of thirty-two bytes!";
        settings.transcribeWorkers = 1;
        settings.cheapPasswordHashes = true;
        // A fixed clock: the access token stays valid, and an input does the same at every run.
        server = std::make_unique<talvo::server::Server>(settings, [] { return 1'800'000'000LL; });
        server->start();
        Request signUp =
            post("/auth/v1/signup", R"({"email":"fuzz@example.com","password":"fuzz-password-1"})");
        if (server->handle(signUp).status != 200) {
            std::abort();
        }
        signIn();
    }

    static Request post(const std::string& path, const std::string& body) {
        Request request;
        request.method = "POST";
        request.path = path;
        request.headers["apikey"] = kKey;
        request.headers["content-type"] = "application/json";
        request.body = body;
        return request;
    }

    // Signs in afresh: an input may have signed the session out.
    void signIn() {
        Request grant =
            post("/auth/v1/token", R"({"email":"fuzz@example.com","password":"fuzz-password-1"})");
        grant.rawQuery = "grant_type=password";
        grant.query.emplace("grant_type", "password");
        const Response answer = server->handle(grant);
        const auto session = nlohmann::json::parse(answer.body, nullptr, false);
        if (answer.status != 200 || !session.is_object() || !session["access_token"].is_string()) {
            std::abort();
        }
        accessToken = session["access_token"];
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(1024 * 1024);
    boost::beast::error_code error;
    boost::asio::const_buffer rest(data, size);
    while (!parser.is_done()) {
        const std::size_t used = parser.put(rest, error);
        rest += used;
        if (error && error != http::error::need_more) {
            return 0;  // the server answers 400 before any route sees it
        }
        error = {};
        if (used == 0 || rest.size() == 0) {
            // No more bytes will come: the client has stopped sending.
            if (!parser.is_done() && parser.got_some()) {
                parser.put_eof(error);
            }
            break;
        }
    }
    if (error || !parser.is_done()) {
        return 0;  // the server answers 400 before any route sees it
    }
    Request request = talvo::server::requestFrom(parser.get(), "127.0.0.1");
    if (auto bearer = request.headers.find("authorization");
        bearer != request.headers.end() && bearer->second == "Bearer TOKEN") {
        bearer->second = "Bearer " + fixture.accessToken;
    }
    const Response response = fixture.server->handle(request);
    if (response.status == 500) {
        std::abort();
    }
    if (request.path.find("logout") != std::string::npos) {
        fixture.signIn();
    }
    return 0;
}
