/*
 * Runs a real server on loopback for each test, with an HTTP client and helpers that sign up,
 * refresh a session and read the user. A test changes settings and calls restart(), which replaces
 * server, port and client together while the data folder stays, so accounts outlast it. The server
 * takes its time from an atomic, which a test may move while server threads read it. The folder is
 * named after the process and the test, and goes once the server has.
 */
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "Server.h"

namespace talvo::server {

using nlohmann::json;

inline constexpr const char* kKey = "sb_publishable_TalvoLocalDevelopmentKey0000000";

// A server on a free loopback port with its own data folder.
class ServerTest : public ::testing::Test {
  protected:
    ServerTest() {
        settings.port = 0;
        settings.dataDirectory = directory.string();
        settings.databasePath = (directory / "talvo.sqlite3").string();
        settings.refreshTokenReuseIntervalSeconds = 0;
        // Two decoders, not one per processor: each holds its own model, and tests run side by
        // side.
        settings.transcribeWorkers = 2;
        restart();
    }
    ~ServerTest() override {
        server.reset();
        std::filesystem::remove_all(directory);
    }

    void restart() {
        // Without this line make_unique would build the new server while the old one still had the
        // same store open.
        server.reset();
        server = std::make_unique<Server>(settings, [this] { return clock.load(); });
        // With port 0 in the settings the system picks a free port, and start() tells which.
        port = server->start();
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
    }

    httplib::Result post(const std::string& path, const json& body, httplib::Headers headers = {}) {
        headers.emplace("apikey", kKey);
        return client->Post(path, headers, body.dump(), "application/json");
    }
    httplib::Result getUser(const std::string& token) {
        return client->Get("/auth/v1/user",
                           {{"apikey", kKey}, {"Authorization", "Bearer " + token}});
    }
    json signUp(const std::string& email, const std::string& password = "correct horse 42") {
        auto response = post("/auth/v1/signup", {{"email", email}, {"password", password}});
        EXPECT_EQ(response->status, 200) << response->body;
        return json::parse(response->body);
    }
    // A refused refresh is parsed and returned too, so a test can pass the status it expects and
    // look at the error body.
    json refresh(const std::string& token, int expectedStatus = 200) {
        auto response = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", token}},
                             {{"X-Supabase-Api-Version", "2024-01-01"}});
        EXPECT_EQ(response->status, expectedStatus) << response->body;
        return json::parse(response->body);
    }

    std::filesystem::path directory =
        std::filesystem::path(::testing::TempDir()) /
        ("talvo-server-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Settings settings;
    // The server's clock, in Unix seconds; tests move it forward instead of waiting.
    std::atomic<long long> clock{1'800'000'000};
    std::unique_ptr<Server> server;
    unsigned short port = 0;
    std::unique_ptr<httplib::Client> client;
};

}  // namespace talvo::server
