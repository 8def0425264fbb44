/*
 * Checks the step that sees whether the local server answers and, if not, has the user's service
 * manager start its unit. One test covers which configured URLs count as the local server. The
 * others go through StartRun, which runs startLocalServerIfNeeded on a manual queue against real
 * loopback ports and a fake service manager. The fake notes what it was asked and told to start,
 * and a log sink catches what was said, since a failed start is expected to show up in the log.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "app/LocalServerStart.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/ScriptedHttpServer.h"

namespace talvo::testing {
namespace {

// Both callbacks run before the call returns, so a test sets unitInstalled and startOutcome before
// the run. The two lists tell a unit merely asked about from one told to start.
class FakeUserServices final : public UserServices {
  public:
    bool unitInstalled = true;
    Expected<Done> startOutcome = Done{};
    std::vector<std::string> asked;
    std::vector<std::string> startedUnits;

    void isInstalled(const std::string& unit, std::function<void(bool)> done) override {
        asked.push_back(unit);
        done(unitInstalled);
    }
    void start(const std::string& unit, std::function<void(Expected<Done>)> done) override {
        startedUnits.push_back(unit);
        done(startOutcome);
    }
};

// The lock lets records be written from one thread while the test searches them from another; it
// is mutable so that the const search can take it.
class RecordingSink final : public LogSink {
  public:
    void write(const LogRecord& record) override {
        const std::lock_guard lock(mutex_);
        lines_.push_back(record.message);
    }
    bool mayBlock() const override { return false; }
    bool saw(const std::string& text) const {
        const std::lock_guard lock(mutex_);
        for (const std::string& line : lines_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A loopback port that refuses connections: a server's, once it has stopped.
std::string closedPort() {
    // The server lives just long enough to be given a port; destroying it frees that port, so
    // connections there are refused.
    auto server = std::make_unique<ScriptedServer>();
    const std::string url = server->url();
    server.reset();
    // The last colon is the one before the port; the first belongs to the scheme.
    return url.substr(url.rfind(':') + 1);
}

TEST(LocalServerStartTest, OnlyPlainLoopbackURLsOnTheUnitsPortAreTheLocalServer) {
    struct Case {
        const char* backend;
        const char* hosted;
        std::vector<std::string> origins;
    };
    // The same URL twice gives one origin, and a path such as /api is cut off. Https, another port
    // and a host that is not loopback each rule a URL out.
    for (const Case& c : {
             Case{"http://127.0.0.1:8787", "http://127.0.0.1:8787", {"http://127.0.0.1:8787"}},
             Case{"http://localhost:8787/api",
                  "http://[::1]:8787",
                  {"http://localhost:8787", "http://[::1]:8787"}},
             Case{"https://127.0.0.1:8787", "http://127.0.0.1:9000", {}},
             Case{"https://api.talvo.app", "http://192.168.1.2:8787", {}},
         }) {
        ServiceConfiguration configuration;
        configuration.backendURL = c.backend;
        configuration.hostedServiceURL = c.hosted;
        EXPECT_EQ(servicesOfLocalServer(configuration, {}), c.origins) << c.backend;
    }
}

// Swaps the process-wide log sink for its own and puts the former one back at the end. sink must
// be declared before previous, whose initialiser installs it.
struct StartRun {
    ManualMainQueue queue;
    FakeUserServices services;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<LogSink> previous = setLogSink(sink);

    ~StartRun() { setLogSink(previous); }

    void run(const std::string& port) {
        ServiceConfiguration configuration;
        configuration.backendURL = "http://127.0.0.1:" + port;
        configuration.hostedServiceURL = configuration.backendURL;
        TaskHandle task = spawn(queue, startLocalServerIfNeeded(services, configuration,
                                                                {"talvo-server.service", port}));
        ASSERT_TRUE(queue.runUntil([&] { return task.isDone(); }, 10));
    }
};

TEST(LocalServerStartTest, AServerThatAnswersIsLeftAlone) {
    ScriptedServer server;
    // Even a 404 counts as an answer: something is listening, so the service manager is not so
    // much as asked.
    server.enqueue({404, "not here"});
    const std::string url = server.url();
    StartRun run;
    run.run(url.substr(url.rfind(':') + 1));
    EXPECT_TRUE(run.services.asked.empty());
    EXPECT_TRUE(run.services.startedUnits.empty());
}

TEST(LocalServerStartTest, NothingListeningStartsTheInstalledUnitOnceAndSaysSo) {
    StartRun run;
    run.run(closedPort());
    EXPECT_EQ(run.services.startedUnits, std::vector<std::string>{"talvo-server.service"});
    EXPECT_TRUE(run.sink->saw("starting talvo-server.service through the user's service manager"));
    EXPECT_TRUE(run.sink->saw("the user's service manager started talvo-server.service"));
}

TEST(LocalServerStartTest, AMissingUnitOrARefusedStartIsOnlyLogged) {
    StartRun missing;
    missing.services.unitInstalled = false;
    missing.run(closedPort());
    EXPECT_EQ(missing.services.asked, std::vector<std::string>{"talvo-server.service"});
    EXPECT_TRUE(missing.services.startedUnits.empty());
    EXPECT_TRUE(missing.sink->saw("has no talvo-server.service to start"));

    // Created while the first run is still alive, so its previous sink is that run's. Destruction
    // in reverse order unwinds the two correctly.
    StartRun refused;
    refused.services.startOutcome = fail("UserServices", 1, "Access denied");
    refused.run(closedPort());
    EXPECT_EQ(refused.services.startedUnits.size(), 1U);
    EXPECT_TRUE(refused.sink->saw("could not start talvo-server.service: Access denied"));
}

}  // namespace
}  // namespace talvo::testing
