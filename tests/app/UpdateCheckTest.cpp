/*
 * Checks the update check from its parts up: comparing version numbers, reading the release feed,
 * wording the alert, and then FeedUpdater doing these in turn against a local scripted server. The
 * parts return plain values and are tested without a queue; for the updater, the test runs a
 * manual queue until the alert it waits for is shown.
 */
#include <gtest/gtest.h>

#include "app/UpdateCheck.h"
#include "runtime/ManualMainQueue.h"
#include "support/InjectionFakes.h"
#include "support/ScriptedHttpServer.h"

namespace talvo::testing {
namespace {

TEST(UpdateCheckTest, VersionsCompareByNumberPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    // Parts compare as numbers, so 0.10.0 is newer than 0.9.9 where a text comparison would say
    // otherwise, and a missing part counts as zero. An empty part, a sign or a suffix makes the
    // order unknown instead of guessed.
    for (const Case& c : {Case{"0.1.0", "0.2.0", -1}, Case{"0.10.0", "0.9.9", 1},
                          Case{"1.2", "1.2.0", 0}, Case{"2", "10", -1}, Case{"1.0.1", "1.0", 1},
                          Case{"1.0-beta", "1.0", std::nullopt}, Case{"", "1", std::nullopt},
                          Case{"1..2", "1.2", std::nullopt}, Case{"1.-2", "1.2", std::nullopt}}) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
}

TEST(UpdateCheckTest, TheFeedNamesAVersionNumberAndMayNameWhereToGetIt) {
    EXPECT_EQ(parseReleaseFeed(R"({"version":"0.2.0","url":"https://talvo.app/download"})").value(),
              (Release{"0.2.0", "https://talvo.app/download"}));
    // The address is optional, so one of the wrong type is dropped and the release still stands.
    // The version is not: without a usable one the whole feed is refused.
    EXPECT_EQ(parseReleaseFeed(R"({"version":"0.2.0","url":7})").value(), (Release{"0.2.0", {}}));
    for (const char* bad : {"", "[]", "{}", R"({"version":2})", R"({"version":"latest"})",
                            "<html>Not found</html>"}) {
        EXPECT_FALSE(parseReleaseFeed(bad)) << bad;
    }
}

TEST(UpdateCheckTest, TheAlertSaysWhatTheCheckFound) {
    const std::string feed = "https://talvo.app/releases.json";
    // With no feed set up, that is what the user is told, even if a newer release is passed in.
    EXPECT_EQ(updateCheckAlert(std::nullopt, Release{"9.9.9", {}}, "0.1.0").messageText,
              "Updates are not set up");
    const Alert newer =
        updateCheckAlert(feed, Release{"0.2.0", "https://talvo.app/download"}, "0.1.0");
    EXPECT_EQ(newer.messageText, "Talvo 0.2.0 is available");
    EXPECT_EQ(newer.informativeText,
              "You have version 0.1.0. Get it from https://talvo.app/download.");
    // An older release in the feed reads the same as an equal one, so nobody is offered a
    // downgrade.
    for (const char* same : {"0.1.0", "0.0.9"}) {
        EXPECT_EQ(updateCheckAlert(feed, Release{same, {}}, "0.1.0").messageText,
                  "Talvo is up to date")
            << same;
    }
    const Alert failed = updateCheckAlert(
        feed, fail("Updates", 1, "The release feed does not name a version."), "0.1.0");
    EXPECT_EQ(failed.messageText, "Could not check for updates");
    EXPECT_EQ(failed.informativeText, "The release feed does not name a version.");
    EXPECT_EQ(failed.style, Alert::Style::warning);
}

TEST(UpdateCheckTest, CheckingFetchesTheFeedAndShowsOneAlertPerAnswer) {
    ManualMainQueue queue;
    FakeAlerts alerts;
    ScriptedServer server;
    server.enqueue({200, R"({"version":"0.2.0"})"});
    server.enqueue({404, "<html>Not found</html>", "text/html"});
    FeedUpdater updater(queue, alerts, server.url("/releases.json"), "0.1.0");

    updater.checkForUpdates();
    // Must be swallowed: the alert count of one below and the total of two requests at the end
    // both depend on it.
    updater.checkForUpdates();  // while the first is under way
    queue.runUntil([&] { return !alerts.shown.empty(); }, 10);
    ASSERT_EQ(alerts.shown.size(), 1U);
    EXPECT_EQ(alerts.shown[0].messageText, "Talvo 0.2.0 is available");

    // Allowed again once the first check has answered. The error status is reported as such, and
    // the HTML body is not treated as a malformed feed.
    updater.checkForUpdates();
    queue.runUntil([&] { return alerts.shown.size() == 2; }, 10);
    ASSERT_EQ(alerts.shown.size(), 2U);
    EXPECT_EQ(alerts.shown[1].informativeText, "The release feed answered with HTTP status 404.");
    EXPECT_EQ(server.requests().size(), 2U);
}

}  // namespace
}  // namespace talvo::testing
