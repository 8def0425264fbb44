/*
 * Checks what UsageReporter sends for an event and that its failures stay quiet. report() gives no
 * result back, so the tests judge it from outside: by the requests the scripted server records,
 * the captured log lines and the state of the session source. A fake AppInfo supplies fixed values
 * for the envelope that the event is merged into, and the manual main queue has to be run before
 * any effect of a report can be checked.
 */
#include <gtest/gtest.h>

#include "backend/UsageReporter.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/FakeSessionSource.h"
#include "support/ScriptedServer.h"

namespace talvo::testing {
namespace {

// Gives fixed answers, so a whole request body can be compared; info is public so that a test can
// take entries away.
class FakeAppInfo final : public AppInfo {
  public:
    std::map<std::string, std::string> info = {{"CFBundleShortVersionString", "1.4.0"},
                                               {"CFBundleVersion", "140"}};
    std::optional<std::string> infoString(const std::string& key) override {
        auto found = info.find(key);
        // The explicit std::optional gives both branches a common type; std::nullopt and a plain
        // string have none.
        return found == info.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> bundleIdentifier() override { return "app.talvo.desktop"; }
    std::string platformName() override { return "linux"; }
    std::string osVersion() override { return "6.1.0"; }
    std::string localeIdentifier() override { return "en_GB"; }
    std::optional<std::string> languageCode() override { return "en"; }
    std::string timeZoneIdentifier() override { return "Europe/Helsinki"; }
};

class UsageReporterTest : public ::testing::Test {
  protected:
    UsageReporterTest() { sessions.signIn("token-3"); }

    // Reports one event and waits until the server has it.
    RecordedRequest reportAndReceive(Json event) {
        // The count is taken before reporting, so the wait ends on a new request and back() is
        // this event's, provided events are reported one at a time.
        const std::size_t before = server.requests().size();
        reporter.report(std::move(event));
        EXPECT_TRUE(queue.runUntil([&] { return server.requests().size() > before; }));
        return server.requests().back();
    }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    ScriptedServer server;
    FakeSessionSource sessions;
    FakeAppInfo appInfo;
    ServiceConfiguration configuration = localConfiguration(server);
    UsageReporter reporter{queue, sessions, appInfo, configuration};
};

// The event names its own platform, which must replace "linux" in the body, while the other
// envelope entries stay and event_type is added.
TEST_F(UsageReporterTest, TheEventIsLaidOverTheEnvelope) {
    const RecordedRequest request =
        reportAndReceive({{"event_type", "dictation_blocked"}, {"platform", "custom"}});
    EXPECT_EQ(request.path, "/v1/events");
    EXPECT_EQ(request.header("Authorization"), "Bearer token-3");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(request.body), (Json{{"app_version", "1.4.0"},
                                               {"app_build", "140"},
                                               {"app_bundle_id", "app.talvo.desktop"},
                                               {"platform", "custom"},
                                               {"os_version", "6.1.0"},
                                               {"locale", "en_GB"},
                                               {"language", "en"},
                                               {"timezone", "Europe/Helsinki"},
                                               {"event_type", "dictation_blocked"}}));
    // The merge must leave the envelope itself alone, or one event's values would leak into the
    // next.
    EXPECT_EQ(reporter.baseEnvelope()["platform"], "linux");
}

TEST(UsageReporterEnvelopeTest, MissingVersionEntriesAreLeftOut) {
    ManualMainQueue queue;
    FakeSessionSource sessions;
    FakeAppInfo appInfo;
    // Cleared before the reporter is built, so the result is the same whether the entries are read
    // at construction or later. The bundle identifier comes from its own method and stays.
    appInfo.info.clear();
    UsageReporter reporter(queue, sessions, appInfo, ServiceConfiguration{});
    EXPECT_FALSE(reporter.baseEnvelope().contains("app_version"));
    EXPECT_FALSE(reporter.baseEnvelope().contains("app_build"));
    EXPECT_EQ(reporter.baseEnvelope()["app_bundle_id"], "app.talvo.desktop");
}

TEST_F(UsageReporterTest, ErrorResponsesCauseNothing) {
    server.enqueue({500, "down"});
    server.enqueue({401, "expired"});
    reportAndReceive({{"event_type", "a"}});
    reportAndReceive({{"event_type", "b"}});
    // reportAndReceive() stops once the request has arrived, so work still queued for the answer
    // has to run before the silence means anything.
    queue.runUntilIdle();
    EXPECT_TRUE(logs->messages("UsageReporter").empty());
    // A 401 on telemetry must not end the user's session.
    EXPECT_EQ(sessions.session.has_value(), true) << "no sign-out";
}

TEST_F(UsageReporterTest, SignedOutDropsTheReportWithADebugLine) {
    sessions.signOut();
    reporter.report({{"event_type", "session_start"}});
    queue.runUntilIdle();
    EXPECT_TRUE(logs->contains("UsageReporter", LogLevel::debug,
                               "no session, telemetry dropped: Auth session missing!"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UsageReporterTest, AnUnserialisableEventIsLoggedAndDropped) {
    reporter.report({{"event_type", "bad"}, {"text", "\xFF"}});
    queue.runUntilIdle();
    EXPECT_TRUE(logs->contains("UsageReporter", LogLevel::error, "could not serialize event"));
    // No session was asked for, which shows that the event is serialised first and a bad one is
    // dropped before that step.
    EXPECT_EQ(sessions.queries, 0);
}

}  // namespace
}  // namespace talvo::testing
