/*
 * Runs a DictationPipeline inside the controller harness, with a scripted backend and language
 * model and with fake clipboard, keystrokes and alerts, and checks what is pasted, shown and
 * reported. The fixture puts its own pipeline among the harness's components before start-up, so a
 * key press travels through the controller into it and on to a TextInjector. Tests script the
 * transcript and reply first, call dictate(), then move the harness's time and queue along until
 * the effect under test is due. Tests that loop over cases share one fixture, so what the fakes
 * have recorded must be cleared or allowed for between cases.
 */
#include <gtest/gtest.h>

#include "app/DictationPipeline.h"
#include "runtime/PlatformWords.h"
#include "support/ControllerHarness.h"
#include "support/InjectionFakes.h"

namespace talvo::testing {
namespace {

// The key code that goes with the letter "e" of the Email command in SetUp(). The hotkey callback
// takes the code while the command holds the letter, so the two must be changed together.
constexpr KeyCode kKeyE = 14;

class DictationPipelineTest : public ::testing::Test {
  protected:
    // The command and the pipeline are both in place before startUp(), so every test begins with
    // them at work in the controller.
    void SetUp() override {
        h.pendingCommands = {command("Email", "e", "Rewrite as an email")};
        // Ports is filled by position, so the order here must follow its declaration. The keys'
        // state and the text rules go in by address, which lets a test change them after start-up
        // and have the running pipeline see it.
        h.components.dictation =
            std::make_unique<DictationPipeline>(DictationPipeline::Ports{h.queue,
                                                                         h.wallClock,
                                                                         injector,
                                                                         alerts,
                                                                         *h.backend,
                                                                         *h.llm,
                                                                         *h.auth,
                                                                         {},
                                                                         nullptr,
                                                                         &keysDown,
                                                                         &dictationText});
        // The assignment above has destroyed whatever pipeline the harness had put there, so its
        // pointer is cleared rather than left to dangle.
        h.dictation = nullptr;
        h.startUp();
    }
    // One press and release; `during` runs while the chord is held.
    void dictate(const std::function<void()>& during = [] {}) {
        // The callback runs right after the press, so any key it reports falls within the second
        // the chord is held. Work still queued after the release is left to the caller, who runs
        // the queue or advances the time.
        h.press();
        during();
        h.advance(1);
        h.release();
    }
    // This list grows over all the dictations of a test. A test that dictates twice either clears
    // clipboard.strings in between or counts the earlier text too.
    const std::vector<std::string>& pasted() const { return clipboard.strings; }

    ControllerHarness h;
    FakeClipboard clipboard;
    FakeKeystrokes keystrokes;
    // Shares the harness's queue, so its waits move with h.advance(). It must stay below h,
    // clipboard and keystrokes, because members are initialised in the order they are declared.
    TextInjector injector{h.queue, clipboard, keystrokes};
    FakeAlerts alerts;
    // A key of the chord still down, as the hotkey tells it.
    Observable<bool> keysDown{false};
    // Replacements and spoken punctuation for the pipeline. A change made through the setters
    // holds for the dictations that follow, without a new start-up.
    DictationText dictationText;
};

// Two dictations cover the two ways the wait ends: in the first the keys go up within 0.05 s, in
// the second they stay down and the time limit ends it.
TEST_F(DictationPipelineTest, ThePasteWaitsForTheChordsKeysToGoUpButNotForTheNextChord) {
    h.backend->result = std::string("hello world");
    keysDown = true;  // Control went up, Alt is on its way
    dictate();
    EXPECT_TRUE(pasted().empty()) << "the words wait for the hands";
    h.advance(0.05);
    keysDown = false;
    h.queue.runUntilIdle();
    EXPECT_EQ(pasted(), (std::vector<std::string>{"hello world"}));

    // The next chord already held: the paste goes after a moment, with the keys let go around it.
    h.advance(5);
    keysDown = true;
    dictate();
    // The two steps bracket the limit: 0.01 s before it the count is still the 1 of the first
    // dictation, and 0.01 s after it the second paste has gone out.
    h.advance(DictationPipeline::kKeysLetGoSeconds - 0.01);
    EXPECT_EQ(pasted().size(), 1U);
    h.advance(0.02);
    EXPECT_EQ(pasted().size(), 2U);
}

TEST_F(DictationPipelineTest, TheFinalTextOfEveryRouteGetsSpokenPunctuationThenReplacements) {
    // The last rule has the full stop in its key, so it fits the reply "Hello." but not the bare
    // "hello" in the assistant's case.
    dictationText.setReplacements({{"talvo", "Talvo"}, {"um", ""}, {"Hello.", "Hi!"}});
    struct Case {
        const char* what;
        bool spokenPunctuation;
        bool toolUse;
        bool letter;
        std::string transcript;
        std::string reply;
        std::vector<std::string> pasted;
    };
    // With punctuation on, "talvo works period" is pasted as "Talvo works."; with it off the word
    // "period" stays, but the name is still replaced. "um" shrinks to nothing, and then no paste
    // happens at all, rather than a paste of an empty string.
    const std::vector<Case> cases = {
        {"dictation", true, false, false, "talvo works period", "", {"Talvo works."}},
        {"punctuation off", false, false, false, "talvo works period", "", {"Talvo works period"}},
        {"the assistant's reply",
         true,
         true,
         false,
         "write",
         "talvo says comma hello",
         {"Talvo says, hello"}},
        {"a shortcut's reply", false, true, true, "hi", "Hello.", {"Hi!"}},
        {"a text replaced by nothing", true, false, false, "um", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dictationText.setSpokenPunctuation(c.spokenPunctuation);
        h.backend->result = c.transcript;
        // Set for the plain routes too, where the reply is empty. If a plain dictation went
        // through the assistant by mistake, its text would be lost and the first two cases would
        // fail.
        h.llm->result = std::optional<Expected<std::string, AssistFailure>>(c.reply);
        clipboard.strings.clear();
        // The keys arrive as the hotkey would report them in mid-recording, Shift before the
        // letter. Both flags may be set, and the route is then settled by the letter.
        dictate([&] {
            if (c.toolUse) {
                h.hotkey->callbacks.onToolUseActivated();
            }
            if (c.letter) {
                h.hotkey->callbacks.onCustomCommandActivated(kKeyE);
            }
        });
        h.queue.runUntilIdle();
        EXPECT_EQ(pasted(), c.pasted);
        h.advance(5);
    }
}

TEST_F(DictationPipelineTest, ARecordingIsStreamedAsItIsMadeAndACancelAbortsIt) {
    h.backend->streams = true;
    h.backend->result = std::string("hello world");
    // What the session hands over when the recording ends. It is longer than the last amount heard
    // below, so a remainder is left for the end of the stream.
    h.session->nextSamples = std::vector<float>(16000, 0.1F);
    h.press();
    ASSERT_TRUE(h.controller->streaming());
    // What the microphone has given so far goes out every 150 ms, and nothing twice.
    for (const std::size_t heard : {2400U, 4800U, 4800U, 9000U}) {
        h.session->heardSoFar = heard;
        h.advance(AppController::kStreamFeedSeconds);
    }
    h.release();
    h.queue.runUntilIdle();
    ASSERT_EQ(h.backend->streamed.size(), 1U);
    const auto& first = h.backend->streamed[0];
    // The amounts heard are running totals and each append is the difference: 2400, then 4800 -
    // 2400 = 2400, then 4800 - 4800 = 0, which sends nothing, then 9000 - 4800 = 4200.
    EXPECT_EQ(first.appended, (std::vector<std::size_t>{2400, 2400, 4200}));
    EXPECT_TRUE(first.finished);
    EXPECT_EQ(first.finishedWith, 16000U) << "the whole recording, to send what is left";
    EXPECT_EQ(h.backend->calls, 0) << "not sent whole as well";
    EXPECT_EQ(pasted(), (std::vector<std::string>{"hello world"}));
    ASSERT_FALSE(h.usage->outcomes().empty());
    EXPECT_EQ(h.usage->outcomes().back()["streamed"], true);

    // Escape while speaking: the stream is aborted, nothing is sent or pasted.
    h.advance(5);
    // The total starts again with each recording. Left at 9000, it would pass for sound already
    // heard in the new one.
    h.session->heardSoFar = 0;
    h.press();
    h.hotkey->callbacks.onCancelKey();
    h.queue.runUntilIdle();
    // The press alone has opened the second stream, so there is an entry to look at although no
    // sound was ever sent on it.
    ASSERT_EQ(h.backend->streamed.size(), 2U);
    EXPECT_TRUE(h.backend->streamed[1].cancelled);
    EXPECT_FALSE(h.backend->streamed[1].finished);
    EXPECT_FALSE(h.controller->streaming());
    EXPECT_EQ(pasted().size(), 1U);

    // Without a stream, the recording goes whole and the event says so.
    h.backend->streams = false;
    h.advance(5);
    dictate();
    h.queue.runUntilIdle();
    // The count was 0 after the first streamed dictation, so this 1 is the recording that has just
    // gone whole.
    EXPECT_EQ(h.backend->calls, 1);
    EXPECT_EQ(h.usage->outcomes().back()["streamed"], false);
}

TEST_F(DictationPipelineTest, EachOutcomeHasItsEventAndItsEffect) {
    // Kept in a variable because the case below expects the event's error to be this error's own
    // description, whatever its wording.
    const LLMError serverError = LLMError::http(500, R"({"error":"model_failed"})");
    struct Case {
        const char* what;
        Expected<std::string> transcript;
        bool toolUse;
        bool letter;
        // No value where the case never gets as far as the assistant; otherwise the text or the
        // failure it answers with.
        std::optional<Expected<std::string, AssistFailure>> reply;
        std::vector<std::string> pasted;
        Json expected;  // members the outcome event must have
        // Members the event must not have. A missing llm_ms, for example, shows that no time was
        // spent on the assistant.
        std::vector<std::string> absent;
        std::optional<Alert> alert;
        // Set where the failure appears in the HUD instead of an alert, which also puts off the
        // event until the message has been shown.
        bool hudError;
    };
    // Lengths are those of the texts: "hello world" has 11 characters. In tool use pasted_length
    // counts the reply, so "Dear team," gives 10 and not the 14 of "make it formal". An empty
    // transcript or an empty reply is still a success, only without a paste.
    const std::vector<Case> cases = {
        {"plain",
         std::string("hello world"),
         false,
         false,
         std::nullopt,
         {"hello world"},
         {{"success", true}, {"transcribed_length", 11}, {"pasted_length", 11}},
         {"llm_ms", "error"},
         std::nullopt,
         false},
        {"empty transcript in tool use",
         std::string(""),
         true,
         false,
         std::nullopt,
         {},
         {{"success", true}, {"empty_transcript", true}, {"transcribed_length", 0}},
         {"llm_ms", "paste_ms"},
         std::nullopt,
         false},
        {"tool use",
         std::string("make it formal"),
         true,
         false,
         std::string("Dear team,"),
         {"Dear team,"},
         {{"success", true}, {"tool_use", true}, {"pasted_length", 10}},
         {"custom_command"},
         std::nullopt,
         false},
        {"command and shift",
         std::string("hi"),
         true,
         true,
         std::string("Hello."),
         {"Hello."},
         {{"success", true}, {"tool_use", true}, {"custom_command", "Email"}},
         {},
         std::nullopt,
         false},
        {"empty assist reply",
         std::string("hi"),
         true,
         false,
         std::string(""),
         {},
         {{"success", true}},
         {"paste_ms", "pasted_length"},
         std::nullopt,
         false},
        {"401 from the backend",
         fail("BackendProvider", 401, "Not signed in"),
         false,
         false,
         std::nullopt,
         {},
         {{"success", false}, {"error", "session_expired"}},
         {},
         DictationPipeline::sessionExpiredAlert(PlatformWords::mac()),
         false},
        {"assist server error",
         std::string("hi"),
         true,
         false,
         Unexpected<AssistFailure>{AssistFailure(serverError)},
         {},
         {{"success", false}, {"error", serverError.description()}},
         {},
         DictationPipeline::assistFailedAlert(),
         false},
        {"assist transport error",
         std::string("hi"),
         true,
         false,
         Unexpected<AssistFailure>{
             AssistFailure(Error{"NSURLErrorDomain", -1004, "Could not connect to the server."})},
         {},
         {{"success", false}, {"error", "Could not connect to the server."}},
         {},
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.backend->result = c.transcript;
        h.llm->result = c.reply;
        // The recorders are emptied for each case, so the sizes checked below speak of this
        // dictation alone.
        h.llm->calls.clear();
        h.usage->events.clear();
        alerts.shown.clear();
        clipboard.strings.clear();
        // The sign-out count runs on through all the cases, so only its growth during this one is
        // compared.
        const int signOutsBefore = h.auth->signOuts;
        dictate([&] {
            if (c.toolUse) {
                h.hotkey->callbacks.onToolUseActivated();
            }
            if (c.letter) {
                h.hotkey->callbacks.onCustomCommandActivated(kKeyE);
            }
        });
        EXPECT_EQ(pasted(), c.pasted);
        // This must come before the shared checks: the event is held back for
        // kErrorDisplaySeconds, and without the advance there would be no outcome to read below.
        if (c.hudError) {
            EXPECT_EQ(h.controller->hudStatus(), HUDStatus::error("Transcribe failed"));
            EXPECT_TRUE(h.usage->outcomes().empty()) << "reported after the error display";
            h.advance(DictationPipeline::kErrorDisplaySeconds);
        }
        h.queue.runUntilIdle();
        ASSERT_EQ(h.usage->outcomes().size(), 1U);
        const Json event = h.usage->outcomes()[0];
        for (const auto& [key, value] : c.expected.items()) {
            // value() gives null for a member that is missing, so the check fails under that
            // member's name instead of reading something that is not there.
            EXPECT_EQ(event.value(key, Json()), value) << key;
        }
        for (const std::string& key : c.absent) {
            EXPECT_FALSE(event.contains(key)) << key;
        }
        EXPECT_TRUE(event.contains("queued_ms") && event.contains("pre_task_overhead_ms"));
        // The time is reported whenever a transcript came back, an empty one included; only the
        // refused request goes without it.
        EXPECT_EQ(event.contains("transcribe_ms"), c.transcript.ok());
        // The whole list is compared, so an alert too many fails a case as surely as a missing
        // one.
        EXPECT_EQ(alerts.shown, c.alert ? std::vector{*c.alert} : std::vector<Alert>{});
        EXPECT_EQ(h.auth->signOuts - signOutsBefore,
                  c.alert == DictationPipeline::sessionExpiredAlert(PlatformWords::mac()) ? 1 : 0);
        // A bound letter sends its command's prompt, even with Shift down as well. Shift alone
        // sends the transcript with no prompt. A plain dictation, a failed one or an empty
        // transcript must not reach the assistant at all.
        if (c.letter) {
            ASSERT_EQ(h.llm->calls.size(), 1U);
            EXPECT_EQ(h.llm->calls[0].second, "Rewrite as an email") << "the command's prompt wins";
        } else if (c.toolUse && c.transcript.ok() && !c.transcript->empty()) {
            ASSERT_EQ(h.llm->calls.size(), 1U);
            EXPECT_EQ(h.llm->calls[0], std::make_pair(*c.transcript, std::optional<std::string>()));
        } else {
            EXPECT_TRUE(h.llm->calls.empty());
        }
        EXPECT_FALSE(h.controller->isTranscribing());
        // The mode belongs to one recording. If it lasted, the next plain case would be sent to
        // the assistant.
        EXPECT_FALSE(h.controller->toolUseModeForCurrentRecording());
        // The 401 case ends signed out, so the user is signed in again before the next case
        // starts.
        if (h.auth->statusValue() != AuthStatus::signedIn()) {
            h.auth->signIn(h.user);
            h.queue.runUntilIdle();
        }
    }
}

TEST_F(DictationPipelineTest, APasteTheClipboardRefusedClaimsNoTextWasCopied) {
    h.backend->result = std::string("hello world");
    keystrokes.works = false;
    // This is the one difference from the next test, where the keystroke fails too but the
    // clipboard takes the text. The message may speak of copied text only in that test.
    clipboard.refusesTransient = true;
    dictate();
    EXPECT_EQ(h.controller->hudStatus(), HUDStatus::error(DictationPipeline::kPasteFailedMessage));
}

TEST_F(DictationPipelineTest, APasteThatCouldNotBeSentSaysTheTextIsOnTheClipboard) {
    h.backend->result = std::string("hello world");
    keystrokes.works = false;
    dictate();
    EXPECT_EQ(
        h.controller->hudStatus(),
        HUDStatus::error("Text copied — press " + PlatformWords::mac().pasteKeys + " to paste"));
    // The comparison covers the whole clipboard: a single item with a single type, the plain text.
    EXPECT_EQ(clipboard.contents(),
              (std::vector<ClipboardItem>{{{"public.utf8-plain-text", "hello world"}}}));
    EXPECT_TRUE(h.usage->outcomes().empty()) << "reported after the message was shown";
    // Carries the test past the message so that the event is sent. The clipboard is checked again
    // afterwards, because putting back the earlier contents here would take the text from the
    // user.
    h.advance(DictationPipeline::kErrorDisplaySeconds);
    h.queue.runUntilIdle();
    ASSERT_EQ(h.usage->outcomes().size(), 1U);
    const Json event = h.usage->outcomes()[0];
    EXPECT_EQ(event["success"], false);
    EXPECT_EQ(event["error"], "paste_failed");
    EXPECT_FALSE(event.contains("pasted_length")) << "never counted as pasted";
    EXPECT_EQ(clipboard.contents(),
              (std::vector<ClipboardItem>{{{"public.utf8-plain-text", "hello world"}}}))
        << "still there for the user to paste";
}

TEST_F(DictationPipelineTest, TheClipboardIsReadAheadWhileTheWordsAreAwaited) {
    h.backend->result = std::string("hello");
    h.backend->delaySeconds = 2;
    dictate();
    h.queue.runUntilIdle();
    // The transcript is still 2 s away, so this read can only have been started ahead of the
    // paste.
    EXPECT_EQ(clipboard.readAheads, 1);
    EXPECT_TRUE(pasted().empty());
    h.advance(2);
    EXPECT_EQ(pasted(), std::vector<std::string>{"hello"});
}

TEST_F(DictationPipelineTest, APasteWaitsForTheClipboardStillBeingReadAndEscapeEndsTheWait) {
    h.backend->result = std::string("hello");
    // Read twice: it changed hands during the first read.
    clipboard.readsUnderWay = 2;
    dictate();
    h.queue.runUntilIdle();
    EXPECT_TRUE(pasted().empty());
    // Each call ends one of the two reads, so the paste is still held after the first and goes out
    // after the second.
    clipboard.finishReading();
    h.queue.runUntilIdle();
    EXPECT_TRUE(pasted().empty());
    clipboard.finishReading();
    h.queue.runUntilIdle();
    EXPECT_EQ(pasted(), std::vector<std::string>{"hello"});

    h.advance(TextInjector::kRestoreFallbackSeconds);  // the user's items are back
    h.backend->result = std::string("never pasted");
    clipboard.readsUnderWay = 1;
    dictate();
    h.queue.runUntilIdle();
    // The words are already there and only the clipboard read, never finished here, holds them
    // back. The list below therefore still has just the first dictation's text.
    h.hotkey->callbacks.onCancelKey();
    h.queue.runUntilIdle();
    EXPECT_EQ(pasted(), std::vector<std::string>{"hello"});
    EXPECT_EQ(h.count("transcribe/LLM/paste cancelled by user"), 1U);
}

TEST_F(DictationPipelineTest, CancellingWhileTranscribingReportsNoOutcome) {
    h.backend->result = std::string("never pasted");
    h.backend->delaySeconds = 5;
    dictate();
    ASSERT_TRUE(h.controller->isTranscribing());
    h.hotkey->callbacks.onCancelKey();
    // Goes past the moment the transcript was due, to show that a late result is neither pasted
    // nor reported.
    h.advance(5);
    EXPECT_TRUE(pasted().empty());
    EXPECT_TRUE(h.usage->outcomes().empty());
    // A cancel is recorded as an event of its own type, which outcomes() leaves out.
    EXPECT_EQ(h.usage->ofType("dictation_cancelled").size(), 1U);
    EXPECT_EQ(h.count("transcribe/LLM/paste cancelled by user"), 1U);
    EXPECT_FALSE(h.controller->isTranscribing());
    EXPECT_FALSE(h.hud->visible);

    // The next dictation reports as usual.
    h.backend->delaySeconds = 0;
    dictate();
    EXPECT_EQ(h.usage->outcomes().size(), 1U);
}

TEST_F(DictationPipelineTest, AnOlderTaskFinishingLateLeavesTheNewerDictationAlone) {
    h.backend->result = std::string("first");
    h.backend->delaySeconds = 2;
    dictate();
    h.press();  // the second press comes while the first is transcribing
    // The first transcript is due after 2 s, so by now it has landed while the second chord is
    // still down. The first task's clean-up sees that number 2 is active, not its own 1, and
    // leaves the newer recording's state alone.
    h.advance(2.5);
    EXPECT_EQ(pasted(), std::vector<std::string>{"first"});
    EXPECT_EQ(h.count("endDictation: stale cleanup skipped (myID=1 activeID=2)"), 1U);
    EXPECT_EQ(h.usage->outcomes().size(), 1U) << "the older task still reports";
    h.release();
    // The second dictation waits its own 2 s from its release and then adds the second outcome.
    h.advance(2);
    EXPECT_EQ(h.usage->outcomes().size(), 2U);
    EXPECT_FALSE(h.controller->isTranscribing());
}

TEST_F(DictationPipelineTest, ANewerPressThatLeavesNothingRunningDoesNotStrandTheOlderTask) {
    struct Case {
        const char* what;
        // Runs while the first dictation is still being transcribed, and must leave the session
        // fit for the next case.
        std::function<void()> secondDictation;
        std::size_t outcomes;  // the older task's, and the newer press's own if it has one
    };
    const std::vector<Case> cases = {
        {"Escape while recording",
         [&] {
             // A cancelled recording adds no outcome, so only the older task's is counted.
             h.press();
             h.hotkey->callbacks.onCancelKey();
             h.release();
         },
         1},
        {"an empty recording",
         [&] {
             // With no samples the press reports an outcome of its own, hence 2. The samples are
             // put back afterwards for the next case.
             h.session->nextSamples.clear();
             h.press();
             h.release();
             h.session->nextSamples = std::vector<float>(16000, 0.1F);
         },
         2},
        {"a recording that failed to start",
         [&] {
             // The failed start is reported too, again making 2. The error is cleared so that the
             // next press can record.
             h.session->startError = "No input device";
             h.press();
             h.release();
             h.session->startError.clear();
             h.advance(AppController::kMicrophoneNoticeSeconds);  // its failure's notice
         },
         2},
    };
    h.backend->result = std::string("first");
    h.backend->delaySeconds = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.usage->events.clear();
        clipboard.strings.clear();
        dictate();
        ASSERT_TRUE(h.controller->isTranscribing());
        c.secondDictation();
        // Longer than the 2 s delay, so the older task has finished whichever way the newer press
        // ended.
        h.advance(2.5);
        EXPECT_EQ(pasted(), std::vector<std::string>{"first"}) << "the older text still lands";
        EXPECT_EQ(h.usage->outcomes().size(), c.outcomes) << "the older outcome is reported";
        EXPECT_FALSE(h.controller->isTranscribing());
        EXPECT_FALSE(h.hud->visible);
        EXPECT_EQ(h.controller->hudStatus(), HUDStatus::listening()) << "not Transcribing…";
        // Only the Escape case has such an event; for the others the loop has nothing to check.
        // The phase must be the newer recording's, although the older task was being transcribed
        // at the time.
        for (const Json& cancel : h.usage->ofType("dictation_cancelled")) {
            EXPECT_EQ(cancel["phase"], "recording") << "what the Escape was pressed on";
        }
    }
}

TEST_F(DictationPipelineTest, AnAlertKeepsTheHUDUpUntilItIsDismissed) {
    // Keeps the alert open until dismiss() is called, so the test can look at the state in
    // between.
    alerts.heldOpen = true;
    h.backend->result = fail("BackendProvider", 401, "Not signed in");
    dictate();
    ASSERT_EQ(alerts.openCount(), 1U);
    // No time limit closes the dictation behind an open alert: after 10 s the HUD is still up and
    // nothing has been reported.
    h.advance(10);
    EXPECT_TRUE(h.hud->visible);
    EXPECT_TRUE(h.controller->isTranscribing());
    EXPECT_TRUE(h.usage->outcomes().empty()) << "the event follows the alert";
    alerts.dismiss();
    h.queue.runUntilIdle();
    EXPECT_FALSE(h.hud->visible);
    EXPECT_FALSE(h.controller->isTranscribing());
    EXPECT_EQ(h.usage->outcomes().size(), 1U);
}

}  // namespace
}  // namespace talvo::testing
