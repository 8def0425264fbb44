/*
 * Drives the app controller through startup on fakes and checks its side effects: session_start
 * events, the onboarding window, the hotkey listener, the prewarmed HUD and teardown. A test sets
 * the fakes' values, calls startUp, then moves on with advance for the clock or runUntilIdle for
 * queued work. Where a check stands relative to that step matters, since some effects are expected
 * at once and others a queue turn later. The closing test goes through the delegate instead.
 */
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "support/ControllerHarness.h"

namespace talvo::testing {
namespace {

// Builds the whole expected event, so a comparison fails on a missing or extra member as well as
// on a wrong value. The defaults are what these tests expect while the harness's permissions are
// left alone; a denied microphone is expected as 2 rather than 3.
Json heartbeat(bool signedIn, bool hotkeyInstalled, const std::string& providerStatus,
               int microphone = 3, bool accessibility = true, bool inputMonitoring = true) {
    return Json{{"event_type", "session_start"},
                {"permissions_mic", microphone},
                {"permissions_accessibility", accessibility},
                {"permissions_input_monitoring", inputMonitoring},
                {"signed_in", signedIn},
                {"provider_id", "backend"},
                {"provider_status", providerStatus},
                {"hotkey_installed", hotkeyInstalled}};
}

TEST(AppStartupTest, NoHeartbeatOrOnboardingUntilTheAccountStateIsKnown) {
    ControllerHarness h;
    h.auth->sessionValue = std::nullopt;
    h.auth->statusValue = AuthStatus::unknown();
    h.backend->statusValue = ProviderStatus::notReady("Sign in to use Talvo");
    h.startUp();
    h.advance(3);
    EXPECT_TRUE(h.usage->events.empty());
    EXPECT_EQ(h.onboarding->shows, 0);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::providerNotReady("Sign in to use Talvo"));

    h.auth->statusValue = AuthStatus::signedOut();
    EXPECT_EQ(h.onboarding->shows, 0) << "delivered on the next turn";
    h.queue.runUntilIdle();
    EXPECT_EQ(h.onboarding->shows, 1);

    // The status change itself reports nothing; the next refresh of the HUD does.
    h.backend->statusValue = ProviderStatus::notReady("Sign in to use Talvo");
    // The provider status just written equals the one set before startUp, so writing it counts as
    // a refresh even without a change of value. The event is expected straight away, with no queue
    // turn in between.
    EXPECT_EQ(h.usage->ofType("session_start"),
              (std::vector<Json>{heartbeat(false, true, "not_ready")}));
}

TEST(AppStartupTest, OnboardingOpensAtMostOncePerLaunch) {
    ControllerHarness h;
    h.auth->sessionValue = std::nullopt;
    h.auth->statusValue = AuthStatus::unknown();
    h.startUp();
    h.auth->statusValue = AuthStatus::signedOut();
    h.queue.runUntilIdle();
    h.auth->signIn(h.user);
    h.queue.runUntilIdle();
    // Signing out a second time repeats the transition that opened the window, which would raise
    // the count to 2 without a once-per-launch guard.
    h.auth->sessionValue = std::nullopt;
    h.auth->statusValue = AuthStatus::signedOut();
    h.queue.runUntilIdle();
    EXPECT_EQ(h.onboarding->shows, 1);
}

TEST(AppStartupTest, OnboardingIsSkippedWhenNothingIsMissing) {
    ControllerHarness h;
    h.auth->statusValue = AuthStatus::unknown();
    h.startUp();
    h.auth->statusValue = AuthStatus::signedIn();
    h.queue.runUntilIdle();
    EXPECT_EQ(h.onboarding->shows, 0);
    EXPECT_FALSE(h.controller->needsOnboarding());
}

// The first row has everything in place; each later row takes away a single item, so a check that
// ignored one of the four would fail on its own row.
TEST(AppStartupTest, NeedsOnboardingWhenAnythingIsMissing) {
    struct Case {
        bool signedIn;
        MicrophoneAuthorization microphone;
        bool accessibility;
        bool inputMonitoring;
        bool needed;
    };
    const auto ok = MicrophoneAuthorization::authorized;
    for (const Case& c : {Case{true, ok, true, true, false}, Case{false, ok, true, true, true},
                          Case{true, MicrophoneAuthorization::denied, true, true, true},
                          Case{true, ok, false, true, true}, Case{true, ok, true, false, true}}) {
        ControllerHarness h;
        if (!c.signedIn) {
            h.auth->sessionValue = std::nullopt;
        }
        h.permissions->systemMicrophone = c.microphone;
        h.permissions->systemAccessibility = c.accessibility;
        h.permissions->systemInputMonitoring = c.inputMonitoring;
        h.startUp();
        EXPECT_EQ(h.controller->needsOnboarding(), c.needed);
    }
}

TEST(AppStartupTest, HeartbeatsAreSentOnlyWhenSomethingChanged) {
    ControllerHarness h;
    h.startUp();
    // Two events come out of startup because the first is built before the hotkey listener is in
    // and the second after; they differ in hotkey_installed alone.
    EXPECT_EQ(h.usage->ofType("session_start"),
              (std::vector<Json>{heartbeat(true, false, "ready"), heartbeat(true, true, "ready")}));
    EXPECT_EQ(h.controller->lastHeartbeat(), heartbeat(true, true, "ready"));

    // Every tick refreshes the permissions; nothing changes, nothing is sent.
    h.advance(5);
    EXPECT_EQ(h.usage->ofType("session_start").size(), 2U);

    h.permissions->systemInputMonitoring = false;
    h.advance(1);
    EXPECT_EQ(h.usage->ofType("session_start").back(),
              heartbeat(true, true, "ready", 3, true, false));
    EXPECT_EQ(h.usage->ofType("session_start").size(), 3U);
}

TEST(AppStartupTest, NoHeartbeatWhileTheProviderIsBusyAndOneAfterwards) {
    ControllerHarness h;
    h.startUp();
    h.usage->events.clear();
    h.backend->statusValue = ProviderStatus::busy();
    h.permissions->systemInputMonitoring = false;
    // The ticks pass with a permission change already pending, so silence here shows that the busy
    // status holds the report back, not that there was nothing to report.
    h.advance(2);
    EXPECT_TRUE(h.usage->events.empty());
    h.backend->statusValue = ProviderStatus::ready();
    EXPECT_EQ(h.usage->events, (std::vector<Json>{heartbeat(true, true, "ready", 3, true, false)}));
}

TEST(AppStartupTest, ANewUserReportsAHeartbeatButARefreshedTokenDoesNot) {
    ControllerHarness h;
    h.startUp();
    h.usage->events.clear();
    // Same user, different token: none of the heartbeat's members depends on the token, so an
    // event here would be a duplicate.
    h.auth->sessionValue = Session{"refreshed", h.user, "user@example.com"};
    h.queue.runUntilIdle();
    EXPECT_TRUE(h.usage->events.empty());
    h.auth->sessionValue = std::nullopt;
    EXPECT_EQ(h.usage->events, (std::vector<Json>{heartbeat(false, true, "ready")}));
}

TEST(AppStartupTest, TrustArrivingInstallsTheListenerWithinASecond) {
    ControllerHarness h;
    h.permissions->systemAccessibility = false;
    h.hotkey->trusted = false;
    h.startUp();
    EXPECT_FALSE(h.controller->hotkeyActive.get());
    EXPECT_TRUE(
        h.logs->contains("Controller", LogLevel::error,
                         "hotkey could not be installed — Accessibility permission missing"));
    // The half second puts the clock between whole seconds, so the later advance from 3.5 to 4.5
    // crosses the mark at 4 once.
    h.advance(3.5);
    // installs counts attempts, including the one that failed during startup, hence 1 here and 2
    // after the successful one.
    EXPECT_EQ(h.hotkey->installs, 1) << "no retries while trust is missing";

    h.permissions->systemAccessibility = true;
    h.hotkey->trusted = true;
    h.advance(1.0);
    EXPECT_TRUE(h.controller->hotkeyActive.get());
    EXPECT_EQ(h.hotkey->installs, 2);
    EXPECT_EQ(h.usage->ofType("session_start").back()["hotkey_installed"], true);

    h.advance(3);
    EXPECT_EQ(h.hotkey->installs, 2) << "installed listeners are left alone";
}

TEST(AppStartupTest, StartWiresPrewarmsAndSyncsLetters) {
    ControllerHarness h;
    h.pendingCommands = {command("Email", "e"), command("Digits", "7"), command("None", "")};
    // create and start are called separately here in place of startUp, so that the state before
    // the first queue turn can be seen.
    h.create();
    EXPECT_EQ(h.hud, nullptr) << "the HUD is created on first use";
    h.controller->start();
    // The letters become key codes, e to 14 and 7 to 26; the command with an empty letter adds
    // nothing to the set.
    EXPECT_EQ(h.hotkey->activeLetters(), (std::set<KeyCode>{14, 26}));
    EXPECT_EQ(h.hud, nullptr) << "prewarmed on the next turn";
    h.queue.runUntilIdle();
    ASSERT_NE(h.hud, nullptr);
    EXPECT_EQ(h.hud->prewarms, 1);

    // A new command reaches the key tap on the next turn.
    auto list = h.commands->list.get();
    list.push_back(command("Quote", "q"));
    // list is a copy, so the push_back above reaches nobody until the whole value is assigned
    // back.
    h.commands->list = list;
    EXPECT_EQ(h.hotkey->activeLetters().count(12), 0U);
    h.queue.runUntilIdle();
    EXPECT_EQ(h.hotkey->activeLetters().count(12), 1U);
}

TEST(AppStartupTest, BecomingActiveRefreshesReportsAndRefetches) {
    ControllerHarness h;
    h.startUp();
    const int refreshes = h.permissions->refreshes;
    h.permissions->systemMicrophone = MicrophoneAuthorization::denied;
    h.didBecomeActive.emit();
    h.queue.runUntilIdle();
    // The clock has not moved since the signal, so the extra refresh comes from becoming active
    // and not from a tick.
    EXPECT_EQ(h.permissions->refreshes, refreshes + 1);
    EXPECT_EQ(h.commands->refetches, 1);
    EXPECT_EQ(h.usage->ofType("session_start").back()["permissions_mic"], 2);
}

TEST(AppStartupTest, AReloadInFlightDoesNotKeepTheControllerAlive) {
    ControllerHarness h;
    h.startUp();
    h.commands->holdRefetches = true;
    h.didBecomeActive.emit();
    h.queue.runUntilIdle();
    ASSERT_EQ(h.commands->refetches, 1);
    std::weak_ptr<AppController> weak = h.controller;
    // The fake dictation holds its own reference to the controller and must let go too, or the
    // weak pointer could not expire whatever the held reload does.
    h.dictation->controller.reset();
    h.controller.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(AppStartupTest, ClosuresDoNothingOnceTheControllerIsGone) {
    ControllerHarness h;
    // A press that ran would report "dictation_blocked" to the reporter, which outlives it.
    h.permissions->systemMicrophone = MicrophoneAuthorization::denied;
    h.startUp();
    HotkeyCallbacks callbacks = h.hotkey->callbacks;
    h.usage->events.clear();
    std::weak_ptr<AppController> weak = h.controller;
    h.dictation->controller.reset();
    h.controller.reset();
    ASSERT_TRUE(weak.expired());
    callbacks.onPress(h.now());
    callbacks.onCancelKey();
    callbacks.onAccessibilityLost();
    h.didBecomeActive.emit();
    h.advance(5);
    EXPECT_TRUE(h.usage->events.empty());
}

// Keeps the arguments of the latest beginActivity call for the test to read, and hands back a
// non-null handle with nothing behind it.
class RecordingActivity final : public ProcessActivity {
  public:
    std::uint64_t options = 0;
    std::string reason;
    std::shared_ptr<void> beginActivity(std::uint64_t o, const std::string& r) override {
        options = o;
        reason = r;
        return std::make_shared<int>(1);
    }
};

TEST(AppDelegateTest, LaunchBeginsTheKeepAliveActivityThenStarts) {
    ControllerHarness h;
    // Taken before h.components is moved into the delegate, because the test goes on reading the
    // fake while the delegate is alive.
    auto* hotkey = h.hotkey;
    RecordingActivity activity;
    AppDelegate delegate({h.queue, h.wallClock, h.didBecomeActive}, std::move(h.components),
                         activity);
    EXPECT_FALSE(delegate.napInhibited());
    EXPECT_EQ(hotkey->installs, 0);
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(activity.options, 0x00EFFFFFU);
    EXPECT_EQ(activity.reason, "Listening for dictation hotkey");
    EXPECT_TRUE(delegate.napInhibited());
    EXPECT_EQ(hotkey->installs, 1);
}

}  // namespace
}  // namespace talvo::testing
