/*
 * Drives the app controller through fake hotkey callbacks and a clock the tests move by hand, then
 * checks what it did to the recording session, the HUD, the usage events, the log and the
 * dictation jobs it handed over. Most tests follow one path: a press starts a recording, modifiers
 * mark its route, and a release turns the samples into a job or reports why there is none.
 * Settings read at start-up, such as permissions and sound components, must be in place before
 * startUp is called. Fakes keep their counts across loops, so looping tests clear them, compare
 * differences or build a fresh harness.
 */
#include <gtest/gtest.h>

#include "runtime/PlatformWords.h"
#include "support/ControllerHarness.h"
#include "support/CueSweep.h"
#include "support/MemoryPreferences.h"

namespace talvo::testing {
namespace {

// Key codes, not characters, reach the controller. The fixture's commands are bound to "e" and
// "Q", so the tests using these two also show that the case of the bound letter does not matter.
constexpr KeyCode kKeyE = 14;
constexpr KeyCode kKeyQ = 12;

// Starts a controller with two custom commands. They are set before startUp, so the controller has
// them from its first press.
class AppControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        h.pendingCommands = {command("Email", "e", "Rewrite as an email"),
                             command("Quote", "Q", "Quote it")};
        h.startUp();
    }

    ControllerHarness h;
};

// --- Routing with the grace window -------------------------------------------------------------

enum class Modifier { shift, letter };

// One way of letting go of a modifier before the chord: which modifier, how long before the
// release, and whether the job should still carry the route.
struct RouteCase {
    Modifier modifier;
    double releasedBeforeChordSeconds;
    bool routed;
};

// Joins the fixture with the parameter, so each case runs against a controller of its own.
class RouteGraceTest : public AppControllerTest, public ::testing::WithParamInterface<RouteCase> {};

// Separates two things a modifier sets: the flavor held, which ends as the key goes up, and the
// route of the recording, which outlasts it by the grace window. Both modifiers run through the
// same steps.
TEST_P(RouteGraceTest, ReleaseWithinTheGraceWindowKeepsTheRoute) {
    const RouteCase c = GetParam();
    h.press();
    h.advance(1.0);
    if (c.modifier == Modifier::shift) {
        h.hotkey->callbacks.onToolUseActivated();
    } else {
        h.hotkey->callbacks.onCustomCommandActivated(kKeyE);
    }
    h.advance(0.5);
    if (c.modifier == Modifier::shift) {
        h.hotkey->callbacks.onToolUseDeactivated();
        EXPECT_FALSE(h.controller->toolUseFlavorHeld.get()) << "the flavor drops at once";
    } else {
        h.hotkey->callbacks.onCustomCommandDeactivated();
        EXPECT_FALSE(h.controller->customCommandFlavorHeld.get()) << "the flavor drops at once";
    }
    // The one step that differs by time: 0.1 seconds leaves the route in place, 0.3 lets it run
    // out before the release.
    h.advance(c.releasedBeforeChordSeconds);
    h.release();

    // An assertion that stops the test, since the next line indexes the first job.
    ASSERT_EQ(h.dictation->jobs.size(), 1U);
    const DictationJob& job = h.dictation->jobs[0];
    if (c.modifier == Modifier::shift) {
        EXPECT_EQ(job.toolUse, c.routed);
        EXPECT_FALSE(job.command);
    } else {
        EXPECT_EQ(job.command.has_value(), c.routed);
        EXPECT_FALSE(job.toolUse);
        // The event names a command only when one travels with the job; without a route the member
        // is absent, not null.
        EXPECT_EQ(job.event.contains("custom_command"), c.routed);
    }
    // Holds for both modifiers: what is reported must agree with what the job will do.
    EXPECT_EQ(job.event["tool_use"], job.toolUse);
}

// Test names may hold only letters, digits and underscores, so the seconds are written as whole
// milliseconds: 0.1 with shift gives ShiftReleased100msBefore.
std::string routeCaseName(const ::testing::TestParamInfo<RouteCase>& info) {
    const RouteCase& c = info.param;
    return std::string(c.modifier == Modifier::shift ? "Shift" : "Letter") + "Released" +
           std::to_string(static_cast<int>(c.releasedBeforeChordSeconds * 1000)) + "msBefore";
}

// Each modifier is tried on both sides of the window of about 0.2 seconds that the next test pins
// down.
INSTANTIATE_TEST_SUITE_P(Cases, RouteGraceTest,
                         ::testing::Values(RouteCase{Modifier::shift, 0.1, true},
                                           RouteCase{Modifier::shift, 0.3, false},
                                           RouteCase{Modifier::letter, 0.1, true},
                                           RouteCase{Modifier::letter, 0.3, false}),
                         routeCaseName);

TEST_F(AppControllerTest, TheRouteExpiresAfterTheGraceWindowWithItsLogLine) {
    h.press();
    h.hotkey->callbacks.onToolUseActivated();
    h.hotkey->callbacks.onToolUseDeactivated();
    // The two steps bracket the window: at 0.199 seconds the route still stands, at 0.201 it is
    // gone.
    h.advance(0.199);
    EXPECT_TRUE(h.controller->toolUseModeForCurrentRecording.get());
    h.advance(0.002);
    EXPECT_FALSE(h.controller->toolUseModeForCurrentRecording.get());
    EXPECT_TRUE(h.logs->contains("Controller", LogLevel::info,
                                 "tool-use route cleared (grace window expired)"));
}

// The first letter's release starts a pending clear, and the second letter is marked 0.1 seconds
// later. If that clear were left running, it would take away the new command during the long wait
// that follows.
TEST_F(AppControllerTest, MarkingAgainWithinTheGraceWindowCancelsThePendingClear) {
    h.press();
    h.hotkey->callbacks.onCustomCommandActivated(kKeyE);
    h.hotkey->callbacks.onCustomCommandDeactivated();
    h.advance(0.1);
    h.hotkey->callbacks.onCustomCommandActivated(kKeyQ);
    h.advance(1.0);
    ASSERT_TRUE(h.controller->customCommandForCurrentRecording.get());
    EXPECT_EQ(h.controller->customCommandForCurrentRecording.get()->name, "Quote");
    // The mark is logged once, though the key stays held for a second.
    EXPECT_EQ(h.count("custom command marked: Quote"), 1U);
}

// Modifiers reported before the press belong to no recording. The press must reset both flavors,
// or the next dictation would be routed by keys pressed for something else.
TEST_F(AppControllerTest, LettersReportedBeforeThePressAreWiped) {
    h.hotkey->callbacks.onCustomCommandActivated(kKeyE);
    h.hotkey->callbacks.onToolUseActivated();
    h.press();
    EXPECT_FALSE(h.controller->customCommandFlavorHeld.get());
    EXPECT_FALSE(h.controller->toolUseFlavorHeld.get());
    h.release();
    ASSERT_EQ(h.dictation->jobs.size(), 1U);
    EXPECT_FALSE(h.dictation->jobs[0].command);
    EXPECT_FALSE(h.dictation->jobs[0].toolUse);
}

// The two routes are independent: a letter does not replace shift, and the job carries both the
// command's prompt and the tool-use flag.
TEST_F(AppControllerTest, ACommandAndShiftBothTravelAndTheCommandIsNamedInTheEvent) {
    h.press();
    h.hotkey->callbacks.onToolUseActivated();
    h.hotkey->callbacks.onCustomCommandActivated(kKeyE);
    h.release();
    ASSERT_EQ(h.dictation->jobs.size(), 1U);
    const DictationJob& job = h.dictation->jobs[0];
    ASSERT_TRUE(job.command);
    EXPECT_EQ(job.command->prompt, "Rewrite as an email");
    EXPECT_TRUE(job.toolUse);
    EXPECT_EQ(job.event["custom_command"], "Email");
}

// The order matters: shift goes up while the letter is still down, and the tool-use flavor stays
// on. The route does not follow it: 0.3 seconds later, past the grace window, it has been cleared.
TEST_F(AppControllerTest, ShiftReleasedWhileALetterIsHeldKeepsTheToolUseFlavor) {
    h.press();
    h.hotkey->callbacks.onToolUseActivated();
    h.hotkey->callbacks.onCustomCommandActivated(kKeyE);
    h.hotkey->callbacks.onToolUseDeactivated();
    EXPECT_TRUE(h.controller->toolUseFlavorHeld.get());
    h.advance(0.3);
    EXPECT_FALSE(h.controller->toolUseModeForCurrentRecording.get());
}

TEST_F(AppControllerTest, ALetterWithoutACommandChangesNothing) {
    h.press();
    // The press writes log lines of its own; clearing them lets the last check demand that the
    // letter wrote none.
    h.logs->clear();
    h.hotkey->callbacks.onCustomCommandActivated(/* z */ 6);
    EXPECT_FALSE(h.controller->customCommandFlavorHeld.get());
    EXPECT_FALSE(h.controller->customCommandForCurrentRecording.get());
    EXPECT_TRUE(h.logs->messages("Controller").empty());
}

// --- Press and release --------------------------------------------------------------------------

TEST_F(AppControllerTest, APressRecordsAndAReleaseHandsTheSamplesToTheTask) {
    // Time passes before the press so that durations measured from start-up instead of the press
    // would show up as wrong numbers.
    h.advance(5);
    h.press();
    EXPECT_EQ(h.session->starts, 1);
    EXPECT_TRUE(h.hotkey->dictationActive());
    EXPECT_TRUE(h.hud->visible);
    EXPECT_EQ(h.controller->activeDictationID(), 1);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::listening());

    h.advance(1.5);
    h.release();
    EXPECT_FALSE(h.hotkey->dictationActive());
    ASSERT_EQ(h.dictation->jobs.size(), 1U);
    const DictationJob& job = h.dictation->jobs[0];
    // The fake session hands over 16000 samples whatever the length of the press. The audio length
    // follows from the samples, 16000 at 16 kHz being 1.0 second, while the press and recording
    // durations come from the clock, 1500 ms.
    EXPECT_EQ(job.samples.size(), 16000U);
    EXPECT_EQ(job.myID, 1);
    const Json& event = job.event;
    EXPECT_EQ(event["audio_seconds"], 1.0);
    EXPECT_EQ(event["sample_count"], 16000);
    EXPECT_EQ(event["provider"], "backend");
    EXPECT_EQ(event["press_to_release_ms"], 1500);
    EXPECT_EQ(event["record_duration_ms"], 1500);
    EXPECT_EQ(event["release_to_end_ms"], 0);
    EXPECT_EQ(event["ts"], iso8601UTC(h.now()));
    // At this point the dictation has only been handed over, so its event must not claim an
    // outcome yet.
    EXPECT_FALSE(event.contains("success"));
    EXPECT_TRUE(h.logs->contains(
        "Controller", LogLevel::defaultLevel,
        "endDictation: collected 16000 samples release_to_end=0ms stop_and_collect=0ms "
        "record_duration=1500ms audio_seconds=1.00 toolUse=false customCommand=nil"));
    EXPECT_TRUE(h.logs->contains("Controller", LogLevel::defaultLevel,
                                 "beginDictation: press_to_entry=0ms micPerm=authorized "
                                 "provider=backend"));
}

TEST_F(AppControllerTest, AReleaseWithNoSamplesReportsEmptyAndHidesTheHUD) {
    // The microphone ran but delivered nothing. This must end in one failed outcome and a hidden
    // HUD, with the route cleared so that it does not leak into the next recording.
    h.session->nextSamples.clear();
    h.press();
    h.hotkey->callbacks.onToolUseActivated();
    h.release();
    EXPECT_TRUE(h.dictation->jobs.empty());
    ASSERT_EQ(h.usage->outcomes().size(), 1U);
    const Json event = h.usage->outcomes()[0];
    EXPECT_EQ(event["success"], false);
    EXPECT_EQ(event["error"], "empty");
    EXPECT_FALSE(h.controller->toolUseModeForCurrentRecording.get());
    EXPECT_FALSE(h.hud->visible);
}

// Tries both sides of the limit. At 16 samples a millisecond, 4800 samples are 300 ms and are
// sent; 4799 are just under, logged as 299 ms, and are reported as too short.
TEST_F(AppControllerTest, ARecordingShorterThanAThirdOfASecondIsNotSent) {
    struct Case {
        std::size_t samples;
        bool sent;
    };
    for (const Case& c : {Case{4799, false}, Case{4800, true}}) {
        SCOPED_TRACE(c.samples);
        h.session->nextSamples.assign(c.samples, 0.1F);
        // The cases share one harness, so events are cleared and jobs are compared with the count
        // taken before the press.
        h.usage->events.clear();
        const std::size_t jobs = h.dictation->jobs.size();
        h.press();
        h.release();
        EXPECT_EQ(h.dictation->jobs.size() - jobs, c.sent ? 1U : 0U);
        if (!c.sent) {
            ASSERT_EQ(h.usage->outcomes().size(), 1U);
            EXPECT_EQ(h.usage->outcomes()[0]["error"], "too_short");
            EXPECT_EQ(h.usage->outcomes()[0]["success"], false);
            EXPECT_FALSE(h.hud->visible);
            EXPECT_EQ(h.count("endDictation: 299ms of audio is too short to be speech — not sent"),
                      1U);
        }
    }
}

// A release can come without a recording, for example after a cancel. It must not stop the session
// or report an outcome; a log line is its only trace.
TEST_F(AppControllerTest, AReleaseWithoutARecordingIsIgnoredWithItsLogLine) {
    h.release();
    EXPECT_EQ(h.count("endDictation: ignoring release — session not recording"), 1U);
    EXPECT_EQ(h.session->stops, 0);
    EXPECT_TRUE(h.usage->outcomes().empty());
}

// Runs the two ways a microphone can fail through the same checks: an error at the start, and a
// loss once recording is under way. Both must look the same to the user and in the usage events.
TEST_F(AppControllerTest, AMicrophoneThatFailsToStartOrIsLostEndsTheRecordingAsAFailure) {
    for (const bool lostWhileRecording : {false, true}) {
        SCOPED_TRACE(lostWhileRecording ? "lost while recording" : "failed to start");
        // The second round starts with the counts of the first, so the checks below ask for one
        // more, not for a fixed number.
        const int stops = h.session->stops;
        const std::size_t outcomes = h.usage->outcomes().size();
        h.session->startError = lostWhileRecording ? "" : "No input device";
        h.press();
        if (lostWhileRecording) {
            ASSERT_TRUE(h.session->state().get().isRecording());
            h.session->loseMicrophone("Audio capture ended: the device was removed");
            // The loss is reported through the queue, so the controller learns of it only once the
            // queue has run.
            h.queue.runUntilIdle();
        }
        EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::error("Microphone unavailable"));
        EXPECT_TRUE(h.hud->visible);
        EXPECT_FALSE(h.hotkey->dictationActive()) << "Escape is not held back for nothing";
        EXPECT_EQ(h.session->stops, stops + 1) << "the failed microphone is released at once";
        ASSERT_EQ(h.usage->outcomes().size(), outcomes + 1);
        EXPECT_EQ(h.usage->outcomes().back()["success"], false);
        EXPECT_EQ(h.usage->outcomes().back()["error"], "microphone_unavailable");

        // The user still holds the chord when the microphone fails. The release that follows must
        // neither report a second outcome nor cut the error message short.
        h.release();
        EXPECT_TRUE(h.dictation->jobs.empty()) << "nothing is transcribed or pasted";
        EXPECT_EQ(h.usage->outcomes().size(), outcomes + 1) << "reported once";
        EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::error("Microphone unavailable"))
            << "the failure stays on the HUD for a moment after the release";
        // After its time the notice goes and the status is worked out anew from the provider, so
        // the old error does not come back at the next press.
        h.advance(AppController::kMicrophoneNoticeSeconds);
        EXPECT_FALSE(h.hud->visible);
        EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::listening()) << "the ready provider";
    }
}

// The callbacks are called directly and the queue runs only after the release, so the controller
// sees the release before it hears that the recording began.
TEST_F(AppControllerTest, AReleaseBeforeTheRecordingCameThroughStopsItAndGivesEscapeBack) {
    h.hotkey->callbacks.onPress(h.now());  // the session has not reported yet
    EXPECT_TRUE(h.hotkey->dictationActive());
    h.hotkey->callbacks.onRelease(h.now());
    h.queue.runUntilIdle();
    EXPECT_FALSE(h.hotkey->dictationActive());
    EXPECT_EQ(h.session->stops, 1) << "no recording is left running with nobody to stop it";
    EXPECT_FALSE(h.session->state().get().isRecording());
    EXPECT_FALSE(h.hud->visible);
}

// While the prompt shows, changes of the provider must not replace it; when it ends, the status is
// computed from whatever the provider says by then.
TEST_F(AppControllerTest, SignedOutPressHoldsTheSignInPromptForTwoSeconds) {
    h.auth->sessionValue = std::nullopt;
    h.auth->statusValue = AuthStatus::signedOut();
    h.backend->statusValue = ProviderStatus::notReady("Sign in to use Talvo");
    h.press();
    EXPECT_EQ(h.session->starts, 0);
    EXPECT_TRUE(h.hud->visible);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::signInRequired());
    EXPECT_EQ(h.count("chord pressed but signed out — prompting sign-in"), 1U);

    // A change during the prompt. Without the hold it would turn the HUD to loading at once; it
    // appears only after the two seconds.
    h.backend->statusValue = ProviderStatus::preparing();
    h.advance(1.99);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::signInRequired()) << "observers suppressed";
    // 1.99 and 0.02 add up to 2.01 seconds, just past the prompt's end.
    h.advance(0.02);
    EXPECT_FALSE(h.hud->visible);
    EXPECT_FALSE(h.controller->showingSignInPrompt());
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::loadingProvider()) << "recomputed";
}

// A refused microphone and one not yet asked for are treated alike: the press is reported as
// blocked, logged as an error, and neither starts the session nor shows the HUD.
TEST_F(AppControllerTest, MicrophoneNotAuthorizedGivesOneBlockedEventAndNoHUD) {
    for (auto denied : {MicrophoneAuthorization::denied, MicrophoneAuthorization::notDetermined}) {
        // The permission has to be set before startUp, and the fixture's own controller has
        // already started, so each case builds another.
        ControllerHarness fresh;
        fresh.permissions->systemMicrophone = denied;
        fresh.startUp();
        fresh.usage->events.clear();
        fresh.press();
        EXPECT_EQ(fresh.usage->ofType("dictation_blocked").size(), 1U);
        // The two counts together say that there is one event and that it is the blocked one;
        // nothing else is reported beside it.
        EXPECT_EQ(fresh.usage->events.size(), 1U);
        EXPECT_EQ(fresh.usage->events[0],
                  (Json{{"event_type", "dictation_blocked"}, {"reason", "no_mic_permission"}}));
        EXPECT_EQ(fresh.hud->shows, 0);
        EXPECT_EQ(fresh.session->starts, 0);
        EXPECT_TRUE(fresh.logs->contains("Controller", LogLevel::error,
                                         "press detected but mic permission not granted"));
    }
}

// Not a fixture test, because the restriction must be there before startUp. Unlike a missing
// permission, it is shown on the HUD, and the event gives a different reason.
TEST(AppControllerNoMicrophoneTest, TheHUDSaysSoForAMoment) {
    ControllerHarness h;
    h.permissions->systemMicrophone = MicrophoneAuthorization::restricted;
    h.startUp();
    h.usage->events.clear();
    h.press();
    EXPECT_EQ(
        h.usage->events,
        (std::vector<Json>{{{"event_type", "dictation_blocked"}, {"reason", "no_microphone"}}}));
    EXPECT_EQ(h.session->starts, 0);
    EXPECT_TRUE(h.hud->visible);
    EXPECT_EQ(h.controller->hudStatus.get(),
              HUDStatus::error(PlatformWords::mac().microphoneUnavailable));
    h.release();
    // Neither the release nor a refresh may replace the message before its time is up.
    h.controller->refreshHUDStatus();
    EXPECT_EQ(h.controller->hudStatus.get(),
              HUDStatus::error(PlatformWords::mac().microphoneUnavailable))
        << "held for its moment";
    h.advance(AppController::kMicrophoneNoticeSeconds);
    EXPECT_FALSE(h.hud->visible);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::listening());
}

// A notice holds the HUD against a refresh but has a lower rank than a recording: it yields to a
// press, and is not shown while a dictation is recording.
TEST(AppControllerNoticeTest, ANoticeShowsForAMomentAndGivesWayToARecording) {
    ControllerHarness h;
    h.startUp();
    h.controller->showNotice("Text copied — press Control+V to paste");
    EXPECT_TRUE(h.hud->visible);
    EXPECT_EQ(h.controller->hudStatus.get(),
              HUDStatus::error("Text copied — press Control+V to paste"));
    h.controller->refreshHUDStatus();
    EXPECT_EQ(h.controller->hudStatus.get(),
              HUDStatus::error("Text copied — press Control+V to paste"))
        << "held for its moment";
    h.advance(AppController::kNoticeSeconds);
    EXPECT_FALSE(h.hud->visible);

    // A press ends it at once, and its end does not take the HUD from the recording.
    h.controller->showNotice("Couldn't paste the text");
    h.press();
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::listening());
    // Enough time for the notice's own timer to have fired. If the press had left it running, it
    // would hide the HUD in the middle of the recording.
    h.advance(AppController::kNoticeSeconds);
    EXPECT_TRUE(h.hud->visible);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::listening());

    // Nor does one come during a dictation.
    h.controller->showNotice("Couldn't paste the text");
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::listening());
    h.release();
}

// Opening the microphone early, at the chord, makes sense only if the press may record. Without
// permission or an account the session must not be prepared at all.
TEST_F(AppControllerTest, TheChordGoingDownOpensTheMicrophoneOnlyWhereARecordingMayFollow) {
    struct Case {
        const char* name;
        MicrophoneAuthorization microphone;
        bool signedIn;
        int prepares;
    };
    for (const Case& c : {Case{"ready", MicrophoneAuthorization::authorized, true, 1},
                          Case{"microphone refused", MicrophoneAuthorization::denied, true, 0},
                          Case{"signed out", MicrophoneAuthorization::authorized, false, 0}}) {
        // Permission and account are set before startUp, so each case needs its own controller.
        ControllerHarness fresh;
        fresh.permissions->systemMicrophone = c.microphone;
        if (!c.signedIn) {
            fresh.auth->sessionValue = std::nullopt;
            fresh.auth->statusValue = AuthStatus::signedOut();
        }
        fresh.startUp();
        fresh.hotkey->callbacks.onChordDown();
        EXPECT_EQ(fresh.session->prepares, c.prepares) << c.name;
        fresh.hotkey->callbacks.onChordAbandoned();
        // The abandoned chord reaches the session in the cases without a prepare too; the
        // controller passes it on without asking whether anything was opened.
        EXPECT_EQ(fresh.session->abandoned, 1) << c.name << ": let go early, it closes again";
    }

    // Once the press has started the recording, the chord's end is the release's business.
    h.hotkey->callbacks.onChordDown();
    // Here the press comes before the chord is reported abandoned. Passing that on now would close
    // the microphone under a running recording.
    h.press();
    h.hotkey->callbacks.onChordAbandoned();
    EXPECT_EQ(h.session->abandoned, 0);
    EXPECT_EQ(h.session->starts, 1);
}

// --- Cancellation -------------------------------------------------------------------------------

TEST_F(AppControllerTest, EscapeWhileRecordingCancelsAndTheLaterReleaseIsIgnored) {
    h.press();
    h.hotkey->callbacks.onToolUseActivated();
    // Cleared after the press, so that the whole list can be compared and any extra event would
    // fail the test.
    h.usage->events.clear();
    h.hotkey->callbacks.onCancelKey();
    EXPECT_EQ(h.usage->events,
              (std::vector<Json>{{{"event_type", "dictation_cancelled"}, {"phase", "recording"}}}));
    EXPECT_EQ(h.session->stops, 1);
    EXPECT_FALSE(h.hotkey->dictationActive());
    EXPECT_FALSE(h.controller->toolUseModeForCurrentRecording.get());
    EXPECT_FALSE(h.hud->visible);
    EXPECT_EQ(h.count("dictation cancelled by user (recording=true transcribing=false)"), 1U);

    // The chord is still down when Escape is pressed, so its release arrives later. It is treated
    // as one without a recording: logged, with no job and no further event.
    h.release();
    EXPECT_EQ(h.count("endDictation: ignoring release — session not recording"), 1U);
    EXPECT_TRUE(h.dictation->jobs.empty());
    EXPECT_EQ(h.usage->events.size(), 1U);
}

// Escape comes between the press and the session's first report. The controller goes by the
// recording it asked for, which is why the log line already says recording=true.
TEST_F(AppControllerTest, EscapeBeforeTheRecordingCameThroughStillCancelsIt) {
    h.hotkey->callbacks.onPress(h.now());  // the session has not reported yet
    h.usage->events.clear();
    h.hotkey->callbacks.onCancelKey();
    // Lets the late report of the session arrive; the recording must still end up stopped.
    h.queue.runUntilIdle();
    EXPECT_EQ(h.count("dictation cancelled by user (recording=true transcribing=false)"), 1U);
    EXPECT_EQ(h.usage->events,
              (std::vector<Json>{{{"event_type", "dictation_cancelled"}, {"phase", "recording"}}}));
    EXPECT_FALSE(h.session->state().get().isRecording()) << "the microphone is not left open";
    EXPECT_FALSE(h.hotkey->dictationActive());
    EXPECT_FALSE(h.hud->visible);
    h.release();
    EXPECT_TRUE(h.dictation->jobs.empty());
}

// When the chord turns out to be part of another shortcut, the recording is dropped as with Escape
// and counted as cancelled, but the user sees no message.
TEST_F(AppControllerTest, AChordPartOfAnotherShortcutDropsItsRecordingWithoutAWord) {
    h.press();
    h.hotkey->callbacks.onToolUseActivated();
    h.usage->events.clear();
    h.hotkey->callbacks.onChordInterrupted();
    EXPECT_EQ(h.usage->events,
              (std::vector<Json>{{{"event_type", "dictation_cancelled"}, {"phase", "recording"}}}));
    EXPECT_EQ(h.session->stops, 1);
    EXPECT_FALSE(h.hotkey->dictationActive());
    EXPECT_FALSE(h.controller->toolUseModeForCurrentRecording.get());
    EXPECT_FALSE(h.hud->visible);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::listening()) << "no error is shown";
    EXPECT_TRUE(h.dictation->jobs.empty());

    // With an earlier dictation still processing, its HUD stays and its task runs on.
    h.press();
    h.advance(1);
    h.release();
    // The second recording is interrupted while the first is being transcribed. Only the second
    // goes: the HUD returns to transcribing, and the count of jobs stays at one.
    h.press();
    h.hotkey->callbacks.onChordInterrupted();
    EXPECT_TRUE(h.hud->visible);
    EXPECT_FALSE(h.dictation->handles[0].isCancelled());
    EXPECT_EQ(h.dictation->jobs.size(), 1U);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::transcribing());
}

// With neither a recording nor a task there is nothing to report, so a cancel sends no event.
TEST_F(AppControllerTest, CancelWithNothingRunningDoesNothing) {
    h.usage->events.clear();
    h.controller->cancelDictation();
    EXPECT_TRUE(h.usage->events.empty());
}

// Losing the accessibility permission takes the hotkey away, so no key could end the dictation any
// more. The running task is cancelled, and the event names the transcribing phase, not the
// recording one.
TEST_F(AppControllerTest, AccessibilityLostWhileProcessingCancelsTheTask) {
    h.press();
    h.release();
    // The task starts through the queue; until that has run, there is nothing in progress to
    // cancel.
    h.queue.runUntilIdle();
    ASSERT_TRUE(h.controller->isTranscribing.get());
    ASSERT_TRUE(h.controller->hotkeyActive.get());
    h.usage->events.clear();

    h.hotkey->callbacks.onAccessibilityLost();
    h.queue.runUntilIdle();
    EXPECT_EQ(
        h.usage->ofType("dictation_cancelled"),
        (std::vector<Json>{{{"event_type", "dictation_cancelled"}, {"phase", "transcribing"}}}));
    // Two separate checks: the handle was told to cancel, and the fake task noticed and ended.
    EXPECT_TRUE(h.dictation->handles[0].isCancelled());
    EXPECT_EQ(h.dictation->cancelledRuns, 1);
    EXPECT_FALSE(h.controller->hotkeyActive.get());
    EXPECT_TRUE(h.usage->outcomes().empty()) << "a cancelled task reports no outcome";
    EXPECT_FALSE(h.controller->isTranscribing.get());
    EXPECT_TRUE(h.logs->contains("Controller", LogLevel::error,
                                 "Accessibility revoked — hotkey down, resetting dictation state"));
}

// Recordings and transcriptions may overlap. The new recording starts at once with the next
// number, while the HUD goes on showing the earlier work.
TEST_F(AppControllerTest, ASecondPressWhileTranscribingRecordsAtOnceAndShowsTranscribing) {
    h.press();
    h.release();
    h.queue.runUntilIdle();
    ASSERT_TRUE(h.controller->isTranscribing.get());

    h.press();
    EXPECT_EQ(h.session->starts, 2);
    EXPECT_TRUE(h.session->state().get().isRecording());
    EXPECT_EQ(h.controller->activeDictationID(), 2);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::transcribing());
    EXPECT_FALSE(h.dictation->handles[0].isCancelled()) << "the first task runs on";

    h.release();
    ASSERT_EQ(h.dictation->jobs.size(), 2U);
    EXPECT_EQ(h.dictation->jobs[1].myID, 2);
    // The controller now keeps the newest task as the current one; the first still runs but is no
    // longer the one pointed to.
    EXPECT_EQ(*h.controller->currentDictationTask(), h.dictation->handles[1]);
}

// With a task and a recording both under way, Escape picks the recording. The single event, with
// the recording phase, shows that the earlier task was not touched.
TEST_F(AppControllerTest, EscapeOnANewRecordingCancelsOnlyThatRecording) {
    h.press();
    h.release();
    ASSERT_TRUE(h.controller->isTranscribing.get());
    h.press();
    h.usage->events.clear();
    h.hotkey->callbacks.onCancelKey();
    h.queue.runUntilIdle();
    EXPECT_EQ(h.usage->events,
              (std::vector<Json>{{{"event_type", "dictation_cancelled"}, {"phase", "recording"}}}));
    EXPECT_FALSE(h.dictation->handles[0].isCancelled()) << "the earlier task runs on";
    EXPECT_TRUE(h.controller->isTranscribing.get());
}

// --- HUD status ---------------------------------------------------------------------------------

// --- Hands-free and the length limit ----------------------------------------------------------

TEST_F(AppControllerTest, ALockedRecordingKeepsItsRouteAndShowsItsTimeUntilTheChordFinishesIt) {
    // The text set here is what the locked status shows, telling the user which keys finish the
    // recording.
    h.controller->setChordText("Right Ctrl or Control+Alt");
    h.press();
    h.hotkey->callbacks.onToolUseActivated();
    h.hotkey->callbacks.onLocked();
    EXPECT_TRUE(h.controller->recordingLocked());
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::locked("Right Ctrl or Control+Alt", 0));
    // The keys are let go on purpose: the route stays past its grace window.
    h.hotkey->callbacks.onToolUseDeactivated();
    // Far beyond the grace window, so a clear started by letting go of shift would have happened
    // by now. The time shown is in whole seconds, rounded down: 61.5 gives 61.
    h.advance(61.5);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::locked("Right Ctrl or Control+Alt", 61));
    h.release();

    ASSERT_EQ(h.dictation->jobs.size(), 1U);
    EXPECT_TRUE(h.dictation->jobs[0].toolUse);
    EXPECT_EQ(h.dictation->jobs[0].event["locked"], true);
    // The lock ends with its recording, or the next held dictation would not stop on release.
    EXPECT_FALSE(h.controller->recordingLocked());
    EXPECT_EQ(h.count("recording locked: hands-free until the chord is pressed again"), 1U);

    // The next dictation is held, not locked, and a lock with nothing recording does nothing.
    h.hotkey->callbacks.onLocked();
    EXPECT_FALSE(h.controller->recordingLocked());
    h.advance(5);
    h.press();
    h.advance(1);
    h.release();
    ASSERT_EQ(h.dictation->jobs.size(), 2U);
    EXPECT_EQ(h.dictation->jobs[1].event["locked"], false);
}

// A lock must not outlive a cancel, and neither must the timer for the length limit: waiting the
// full limit afterwards produces no job.
TEST_F(AppControllerTest, EscapeCancelsALockedRecording) {
    h.press();
    h.hotkey->callbacks.onLocked();
    h.advance(3);
    h.hotkey->callbacks.onCancelKey();
    EXPECT_FALSE(h.controller->recordingLocked());
    EXPECT_FALSE(h.hotkey->dictationActive());
    EXPECT_FALSE(h.hud->visible);
    h.advance(AppController::kMaximumRecordingSeconds);
    EXPECT_TRUE(h.dictation->jobs.empty()) << "the limit's timer went with the recording";
}

// The limit ends a recording the way a release does, with a job. It runs locked and held, since
// the two show different statuses but must stop at the same moment.
TEST_F(AppControllerTest, ARecordingStopsAtTheLimitAndIsTranscribedCountingDownTheLastStretch) {
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "held");
        const std::size_t before = h.dictation->jobs.size();
        h.press();
        if (locked) {
            h.hotkey->callbacks.onLocked();
        }
        // Gives the status for this round: a locked one shows the elapsed time and, near the end,
        // the time left; a held one shows only the time left.
        const auto expected = [&](int elapsed, std::optional<int> left) {
            return locked ? HUDStatus::locked("Control+Alt", elapsed, left)
                          : HUDStatus::listening(left);
        };
        // The limit is 600 seconds, so this is second 569, the last one without a countdown. One
        // second later 30 are left and the countdown appears.
        h.advance(AppController::kMaximumRecordingSeconds - 31);
        EXPECT_EQ(h.controller->hudStatus.get(), expected(569, std::nullopt));
        h.advance(1);
        EXPECT_EQ(h.controller->hudStatus.get(), expected(570, 30));
        h.advance(20);
        EXPECT_EQ(h.controller->hudStatus.get(), expected(590, 10));
        h.advance(9.9);
        // At 599.9 seconds nothing has been handed over yet; the last tenth brings the job.
        EXPECT_EQ(h.dictation->jobs.size(), before);
        h.advance(0.1);
        ASSERT_EQ(h.dictation->jobs.size(), before + 1) << "transcribed, not dropped";
        EXPECT_EQ(h.dictation->jobs.back().event["locked"], locked);
        EXPECT_EQ(h.dictation->jobs.back().event["record_duration_ms"], 600000);
        EXPECT_FALSE(h.hotkey->dictationActive());
        // The user's release later, when held, finds nothing recording.
        h.release();
        EXPECT_EQ(h.dictation->jobs.size(), before + 1);
        // The task, which the fake holds for an hour, ends before the next round.
        h.advance(3600);
    }
    // Once for each of the two rounds.
    EXPECT_EQ(h.count("recording reached its limit of 10 minutes — transcribing it"), 2U);
}

// --- The microphone, the cues and the media ----------------------------------------------------

struct CueLog final : CuePlayer {
    // Keeps the cues in the order they were played, so a test can compare the whole list or look
    // at the last one.
    std::vector<Cue> played;
    void play(Cue cue, double) override { played.push_back(cue); }
};

// One player, playing until paused; lists and pauses answered at once.
struct PausingPlayers final : MediaPlayers {
    // The state that pause and play change and list reports, so a player that has been paused is
    // also listed as paused.
    Status status = Status::playing;
    int pauses = 0;
    int plays = 0;
    void list(std::function<void(std::vector<Player>)> answer) override {
        answer({{"org.mpris.MediaPlayer2.music", status}});
    }
    void pause(const std::string&, std::function<void(bool)> answer) override {
        ++pauses;
        status = Status::paused;
        answer(true);
    }
    void play(const std::string&) override {
        ++plays;
        status = Status::playing;
    }
};
// Gives the controller real microphone, cue and media components on top of fake devices: a list of
// sources, a log of cues and one playing media player. They are put into the harness before
// startUp, which hands them to the controller.
class AppControllerSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        microphones = std::make_shared<MicrophoneChoice>(preferences, sources);
        cues = std::make_shared<SoundCues>(preferences, &cueLog, cueSweep());
        h.components.microphones = microphones;
        h.components.cues = cues;
        auto media = std::make_shared<MediaPause>(preferences, &players);
        // Switched on here, so the tests can count on media being paused while recording.
        media->setEnabled(true);
        h.components.media = media;
        h.startUp();
    }

    MemoryPreferences preferences;
    Observable<std::vector<CaptureSource>> sources{
        std::vector<CaptureSource>{{"builtin", "Built-in"}, {"usb", "USB Microphone"}}};
    CueLog cueLog;
    PausingPlayers players;
    std::shared_ptr<MicrophoneChoice> microphones;
    std::shared_ptr<SoundCues> cues;
    // Declared last and so destroyed first: the components it holds point at the preferences, the
    // cue log and the players above, which must still be there.
    ControllerHarness h;
};

// Follows one choice of microphone while the device goes away and comes back. The choice itself is
// kept, so the device is used again once it returns.
TEST_F(AppControllerSoundTest, TheChosenMicrophoneRecordsAndTheDefaultStandsInSayingSoOnce) {
    // Index 2 is the USB microphone, though it is the second source: one option stands before the
    // sources.
    microphones->choose(microphones->options()[2]);
    h.hotkey->callbacks.onChordDown();
    EXPECT_EQ(h.session->sources.back(), "usb") << "the microphone opened at the chord is it";
    h.press();
    h.advance(1);
    h.release();

    // The chosen device disappears between two dictations, which changes only the next recording.
    sources = std::vector<CaptureSource>{{"builtin", "Built-in"}};
    // The fake task holds each dictation for an hour.
    h.advance(3600);
    h.press();
    EXPECT_EQ(h.session->sources.back(), "");
    EXPECT_EQ(h.controller->hudStatus.get(),
              HUDStatus::listening(std::nullopt, "Using the default microphone"));
    h.advance(AppController::kMicrophoneNoticeSeconds);
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::listening()) << "said for a moment";
    h.release();
    h.advance(3600);
    h.press();
    // The device is still missing, but the user has been told already, so the third recording
    // starts with the plain status.
    EXPECT_EQ(h.controller->hudStatus.get(), HUDStatus::listening()) << "said once";
    h.release();

    sources = std::vector<CaptureSource>{{"builtin", "Built-in"}, {"usb", "USB Microphone"}};
    h.press();
    EXPECT_EQ(h.session->sources.back(), "usb") << "back, and used again";
    h.release();
}

// The start cue is mixed into the fake microphone's samples, and both ways out, the live stream
// and the finished job, must have it silenced while later sound stays. At 16 kHz, 0.2 seconds is
// sample 3200. The end of the test checks the cue for each way a recording can finish.
TEST_F(AppControllerSoundTest,
       TheStartCuesEchoIsSilencedInWhatIsStreamedAndSentAndCuesTellEachEnd) {
    h.backend->streams = true;
    // The microphone heard the cue 0.2 s into the recording.
    std::vector<float> heard(32000, 0.0F);
    const std::vector<float> cue = cueSweep();
    for (std::size_t i = 0; i < cue.size(); ++i) {
        // Quieter than it was played, as a microphone would hear it, so the search cannot rely on
        // equal loudness.
        heard[3200 + i] = 0.4F * cue[i];
    }
    heard[20000] = 0.5F;  // a word after it
    h.session->nextSamples = heard;
    h.press();
    EXPECT_EQ(cueLog.played, std::vector<Cue>{Cue::start});
    EXPECT_EQ(players.pauses, 1);
    // Until it is known where the cue is, nothing goes.
    h.session->heardSoFar = 8000;
    h.advance(0.3);
    // The stream is open already, but the samples heard so far are held back.
    ASSERT_EQ(h.backend->streamed.size(), 1U);
    EXPECT_TRUE(h.backend->streamed[0].heard.empty());
    // With 24000 samples, 1.5 seconds, the cue has been placed, and what was held back goes out in
    // one piece together with the new samples.
    h.session->heardSoFar = 24000;
    h.advance(0.15);
    const std::vector<float>& streamed = h.backend->streamed[0].heard;
    ASSERT_EQ(streamed.size(), 24000U);
    // The samples around the cue are zero to begin with, so this stretch is where silencing shows;
    // the lone sample at 20000 shows that it goes no further.
    for (std::size_t i = 3200; i < 3200 + cue.size(); ++i) {
        ASSERT_EQ(streamed[i], 0.0F) << i;
    }
    EXPECT_EQ(streamed[20000], 0.5F);
    EXPECT_EQ(h.count("start cue heard at 170ms of the recording: kept out of it"), 1U);

    h.session->heardSoFar = heard.size();
    h.advance(1);
    h.release();
    ASSERT_EQ(h.dictation->jobs.size(), 1U);
    const std::vector<float>& sent = h.dictation->jobs[0].samples;
    // The finished job is checked apart from the stream: the 1760 samples from 3200, 110 ms, must
    // all be zero.
    EXPECT_EQ(std::count(sent.begin() + 3200, sent.begin() + 3200 + 1760, 0.0F), 1760);
    EXPECT_EQ(sent[20000], 0.5F);
    EXPECT_EQ(cueLog.played, (std::vector<Cue>{Cue::start, Cue::end}));
    EXPECT_EQ(players.plays, 1) << "what was paused plays on";

    // Cancelled: its cue. A microphone that fails: the failure's.
    h.advance(5);
    h.press();
    h.hotkey->callbacks.onCancelKey();
    EXPECT_EQ(cueLog.played.back(), Cue::cancel);
    // A cancelled recording lets the media play on as well, not only a finished one.
    EXPECT_EQ(players.plays, 2);
    h.session->startError = "gone";
    h.press();
    EXPECT_EQ(cueLog.played.back(), Cue::failure);
    // The fake task, which holds the stream, ends before the fake service goes with the test.
    h.advance(3600);
}

// Without a start cue there is nothing to look for, so the stream need not wait: the 2400 samples
// heard, 0.15 seconds, are all passed on at the first chance.
TEST_F(AppControllerSoundTest, WithCuesOffNothingPlaysAndNothingIsHeldBack) {
    cues->setEnabled(false);
    h.backend->streams = true;
    h.press();
    h.session->heardSoFar = 2400;
    h.advance(0.15);
    ASSERT_EQ(h.backend->streamed.size(), 1U);
    EXPECT_EQ(h.backend->streamed[0].heard.size(), 2400U);
    h.release();
    EXPECT_TRUE(cueLog.played.empty());
    h.advance(3600);
}

// With no recording, task or notice in the way, each status of the provider maps to one on the
// HUD. The changes arrive without a press, so the controller must be watching the provider.
TEST_F(AppControllerTest, HUDStatusFollowsTheProviderWhenIdle) {
    const std::vector<std::pair<ProviderStatus, HUDStatus>> cases = {
        {ProviderStatus::notReady("Sign in"), HUDStatus::providerNotReady("Sign in")},
        {ProviderStatus::preparing(0.5), HUDStatus::loadingProvider()},
        {ProviderStatus::ready(), HUDStatus::listening()},
        {ProviderStatus::busy(), HUDStatus::transcribing()},
        {ProviderStatus::error("Broken"), HUDStatus::error("Broken")},
    };
    for (const auto& [provider, expected] : cases) {
        // Setting the value is enough; no refresh is called before the check.
        h.backend->statusValue = provider;
        EXPECT_EQ(h.controller->hudStatus.get(), expected);
    }
}

}  // namespace
}  // namespace talvo::testing
