#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "Server.h"
#include "account/SecretStore.h"
#include "account/WebAuthSession.h"
#include "commands/Preferences.h"
#include "net/ServiceConfiguration.h"
#include "runtime/Clock.h"
#include "support/MemoryPreferences.h"

namespace talvo::testing {

// A talvo-server on a loopback port in a folder of its own, whose clock is the test's (virtual)
// wall clock. Restarting keeps the port and the data.
class LocalServer {
  public:
    explicit LocalServer(const Clock& wallClock) : wallClock_(wallClock) {
        settings.port = 0;
        settings.dataDirectory = directory.string();
        settings.databasePath = (directory / "talvo.sqlite3").string();
        // Two decoders, not one per processor: each holds its own model, and tests run side by
        // side.
        settings.transcribeWorkers = 2;
    }
    ~LocalServer() {
        server.reset();
        std::filesystem::remove_all(directory);
    }

    void start() {
        server.reset();
        server = std::make_unique<server::Server>(
            settings, [this] { return static_cast<long long>(wallClock_.now()); });
        settings.port = server->start();
        configuration.hostedServiceURL = "http://127.0.0.1:" + std::to_string(settings.port);
        configuration.backendURL = configuration.hostedServiceURL;
    }
    void stop() { server.reset(); }

    std::filesystem::path directory =
        std::filesystem::path(::testing::TempDir()) /
        ("talvo-local-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    server::Settings settings;
    std::unique_ptr<server::Server> server;
    ServiceConfiguration configuration;

  private:
    const Clock& wallClock_;
};

class MemorySecretStore final : public SecretStore {
  public:
    std::map<std::string, std::string> values;
    // A keyring slow to answer, on the queue's clock: what it read comes back that much later.
    double readDelaySeconds = 0;
    Task<Expected<std::optional<std::string>>> read(std::string key) override {
        auto found = values.find(key);
        const std::optional<std::string> value =
            found == values.end() ? std::optional<std::string>() : std::optional(found->second);
        if (readDelaySeconds > 0) {
            const bool slept = co_await sleepFor(readDelaySeconds);
            (void)slept;
        }
        co_return value;
    }
    Task<Expected<Done>> write(std::string key, std::string value) override {
        values[key] = value;
        co_return Done{};
    }
    Task<Expected<Done>> erase(std::string key) override {
        values.erase(key);
        co_return Done{};
    }
};

// A browser the user always closes.
class NoBrowser final : public WebAuthSession {
  public:
    Task<Expected<std::string>> authenticate(std::string, std::string, std::string) override {
        co_return fail(kErrorDomain, kCanceledLogin, "no browser");
    }
    void cancel() override {}
};

}  // namespace talvo::testing
