/*
 * Follows dictations into the history and back out: what is written for each outcome, when entries
 * expire, which recordings stay on disk, and how a failed entry is retried. The first test drives
 * the history alone; the others run a real pipeline with fake transcription, assistant, clipboard,
 * keystrokes and alerts, and read what it left behind. Time and asynchronous work move when a test
 * advances or drains the shared queue, so a result must not be read before that is done. The fakes
 * keep their settings between dictations of one test, so each step sets the answers it depends on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/DictationHistory.h"
#include "app/DictationPipeline.h"
#include "app/HistoryActions.h"
#include "support/Await.h"
#include "support/ControllerHarness.h"
#include "support/InjectionFakes.h"
#include "support/MemoryPreferences.h"
#include "support/TemporaryFolder.h"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;
// Has to be the code that the "e" shortcut registered in SetUp answers to, as the tests pass it to
// onCustomCommandActivated.
constexpr KeyCode kKeyE = 14;

// The history on a folder of the test's own, over the virtual clock.
struct HistoryHarness {
    explicit HistoryHarness(ManualMainQueue& queue, const Clock& clock)
        : history(queue, clock, preferences, std::make_unique<HistoryStore>(folder.path())) {}
    // The folder and the preferences are declared before the history because members are built in
    // this order and the history's constructor uses both.
    TemporaryFolder folder;
    MemoryPreferences preferences;
    DictationHistory history;
    fs::path recordings() const { return folder.path() / HistoryStore::kRecordingsName; }
    // Counts what is really on disk, independent of what the entries claim. The iterator throws if
    // recordings() is missing or is not a folder, so call this only while the folder stands.
    std::size_t recordingFiles() const {
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& file : fs::directory_iterator(recordings())) {
            ++files;
        }
        return files;
    }
};

// The steps share one history, so each sets the retention it needs before recording. The virtual
// clock lets a day pass at once.
TEST(DictationHistoryTest, RetentionIsKeptAndExpiryRunsEveryHourOnTheClock) {
    ManualMainQueue queue;
    QueueClock clock(queue, 1.8e9);
    HistoryHarness h(queue, clock);
    EXPECT_EQ(h.history.retention(), HistoryRetention::sevenDays) << "the default";
    h.history.setRetention(HistoryRetention::oneDay);
    EXPECT_EQ(h.preferences.data(kHistoryRetentionPreference), "1d");
    HistoryEntry entry;
    entry.transcript = "kept a day";
    ASSERT_TRUE(h.history.record(entry).entry);
    int changes = 0;
    // Connected after the entry is recorded, so the count below covers the expiry and not the
    // recording.
    const Subscription following = h.history.changed.connect([&] { ++changes; });

    queue.advance(23 * 3600.0);
    EXPECT_EQ(h.history.entries().size(), 1U);
    // The two steps add up to 25 hours: at 23 the entry is still within its day, and by 25 an
    // hourly run has found it past 24.
    queue.advance(2 * 3600.0);
    EXPECT_TRUE(h.history.entries().empty()) << "gone at the first hour past its day";
    // One signal for the whole stretch: the hourly runs that found nothing to delete stayed
    // silent.
    EXPECT_EQ(changes, 1);

    // What a shorter retention would take, counted before it is chosen.
    h.history.setRetention(HistoryRetention::forever);
    HistoryEntry old = entry;
    // Three days old lies between the two limits, so one day would remove this entry and spare the
    // fresh one, seven days would remove neither, and off would remove both. The retention is set
    // to forever first, as one day would not let it stay.
    old.createdAt = clock.now() - 3 * 86400.0;
    ASSERT_TRUE(h.history.record(old).entry);
    ASSERT_TRUE(h.history.record(entry).entry);
    EXPECT_EQ(h.history.removedBy(HistoryRetention::oneDay), 1U);
    EXPECT_EQ(h.history.removedBy(HistoryRetention::sevenDays), 0U);
    EXPECT_EQ(h.history.removedBy(HistoryRetention::off), 2U);
    EXPECT_EQ(h.history.removedBy(HistoryRetention::forever), 0U);
    EXPECT_EQ(h.history.entries().size(), 2U) << "counting deletes nothing";
    h.history.clear();

    // Off writes nothing at all, and what was kept goes at once.
    h.history.setRetention(HistoryRetention::forever);
    ASSERT_TRUE(h.history.record(entry).entry);
    h.history.setRetention(HistoryRetention::off);
    EXPECT_TRUE(h.history.entries().empty());
    // Samples are passed along so that a recording would have something to write; the folder must
    // stay empty all the same.
    const DictationHistory::Recorded nothing = h.history.record(entry, std::vector<float>(800));
    EXPECT_FALSE(nothing.entry);
    EXPECT_TRUE(h.history.entries().empty());
    EXPECT_EQ(h.recordingFiles(), 0U);

    // The next start reads the choice back.
    DictationHistory again(queue, clock, h.preferences,
                           std::make_unique<HistoryStore>(h.folder.path()));
    EXPECT_EQ(again.retention(), HistoryRetention::off);
}

// Puts a real DictationPipeline, writing to a history of its own, into the controller harness.
// Tests set h.backend->result for the transcription and h.llm->result for the assistant, dictate,
// and then read the newest entry.
class DictationPipelineHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The commands, the pipeline and the samples are all put in place before startUp, which
        // sets the controller going with them.
        h.pendingCommands = {command("Polite email", "e", "Rewrite as a polite email")};
        h.components.dictation =
            std::make_unique<DictationPipeline>(DictationPipeline::Ports{h.queue,
                                                                         h.wallClock,
                                                                         injector,
                                                                         alerts,
                                                                         *h.backend,
                                                                         *h.llm,
                                                                         *h.auth,
                                                                         {},
                                                                         &store.history});
        h.dictation = nullptr;
        // The same 16000 samples are expected back when a kept recording is sent again in a retry.
        h.session->nextSamples = std::vector<float>(16000, 0.25F);
        h.startUp();
    }
    // One dictation, with `during` while the chord is held, to its end.
    void dictate(const std::function<void()>& during = [] {}) {
        h.press();
        during();
        // This one second of holding is what the 1000 ms duration in the first test comes from.
        h.advance(1);
        h.release();
        // Lets a failure message run its full time before the next dictation begins. A test that
        // has to see the message itself goes through press and release by hand.
        h.advance(DictationPipeline::kErrorDisplaySeconds);
        h.queue.runUntilIdle();
    }
    // The history lists its newest entry first. An empty history gives a default entry, so a test
    // fails on its values instead of reading past the end of the list.
    HistoryEntry newest() {
        const std::vector<HistoryEntry> entries = store.history.entries();
        return entries.empty() ? HistoryEntry{} : entries.front();
    }
    // Uses the same fakes as the pipeline, so a test changes what they answer before calling this.
    // It yields the updated entry, or an error if the retry failed.
    Expected<HistoryEntry> retry(std::int64_t id) {
        return *await(h.queue,
                      retryHistoryEntry(store.history, *h.backend, *h.llm, id, &dictationText));
    }

    // Declared first because the injector and the store below are built on its queue and clock.
    ControllerHarness h;
    FakeClipboard clipboard;
    FakeKeystrokes keystrokes;
    TextInjector injector{h.queue, clipboard, keystrokes};
    FakeAlerts alerts;
    HistoryHarness store{h.queue, h.wallClock};
    DictationText dictationText;
};

// Goes through the outcomes in turn, each read back as the newest entry. Where nothing should be
// written the number of entries is compared instead, since newest() would just return the previous
// one.
TEST_F(DictationPipelineHistoryTest, EachDictationIsWrittenWithItsRouteAndTexts) {
    h.backend->result = std::string("marry him");
    dictate();
    HistoryEntry plain = newest();
    EXPECT_EQ(plain.route, HistoryRoute::dictation);
    EXPECT_EQ(plain.outcome, HistoryOutcome::pasted);
    EXPECT_EQ(plain.text(), "marry him");
    // No final text is stored for a plain dictation, so text() falls back on the transcript. The
    // shortcut below has both, and keeps them apart.
    EXPECT_EQ(plain.finalText, std::nullopt);
    EXPECT_EQ(plain.durationMs, 1000);
    EXPECT_FALSE(plain.audioKept()) << "a landed dictation keeps no recording";

    h.llm->result = std::string("Dear Maria,");
    dictate([&] { h.hotkey->callbacks.onCustomCommandActivated(kKeyE); });
    const HistoryEntry shortcut = newest();
    EXPECT_EQ(shortcut.route, HistoryRoute::command);
    EXPECT_EQ(shortcut.commandName, "Polite email");
    EXPECT_EQ(shortcut.commandPrompt, "Rewrite as a polite email");
    EXPECT_EQ(shortcut.transcript, "marry him");
    EXPECT_EQ(shortcut.finalText, "Dear Maria,");

    // Nothing heard leaves nothing; a paste that could not be sent is kept as copied.
    const std::size_t before = store.history.entries().size();
    h.backend->result = std::string("");
    dictate();
    EXPECT_EQ(store.history.entries().size(), before);
    // Cancelled while speaking: nothing was sent, nothing is kept.
    dictate([&] { h.hotkey->callbacks.onCancelKey(); });
    EXPECT_EQ(store.history.entries().size(), before);
    EXPECT_EQ(store.recordingFiles(), 0U);

    // The assistant answered with nothing: nothing was pasted, and the words are kept.
    h.backend->result = std::string("marry him");
    h.llm->result = std::string("");
    // With no answer from the assistant, text() again gives the transcript, so the spoken words
    // can still be recovered.
    dictate([&] { h.hotkey->callbacks.onToolUseActivated(); });
    EXPECT_EQ(newest().outcome, HistoryOutcome::empty);
    EXPECT_EQ(newest().text(), "marry him");

    h.backend->result = std::string("by hand");
    // The text reaches the clipboard but the paste keystroke fails, which is why the outcome is
    // copied and not failed.
    keystrokes.works = false;
    dictate();
    EXPECT_EQ(newest().outcome, HistoryOutcome::copied);
}

// An alert may stay up for minutes. If the entry were written after it closed, it would be lost
// should the program end first, and would carry the wrong time.
TEST_F(DictationPipelineHistoryTest, TheDictationIsKeptBeforeAnAlertWaitsOnTheUser) {
    alerts.heldOpen = true;
    h.backend->result = std::string("make it formal");
    h.llm->result = Expected<std::string, AssistFailure>(
        Unexpected<AssistFailure>(LLMError::http(500, "down")));
    // Done step by step, as dictate() would move the clock on and leave no moment of release to
    // compare with.
    h.press();
    h.hotkey->callbacks.onToolUseActivated();
    h.advance(1);
    const double releasedAt = h.now();
    h.release();
    h.queue.runUntilIdle();
    ASSERT_EQ(alerts.openCount(), 1U);
    const HistoryEntry kept = newest();
    EXPECT_EQ(kept.outcome, HistoryOutcome::failed) << "written while the alert is still up";
    EXPECT_NEAR(kept.createdAt, releasedAt, 0.01) << "stamped when it was said";
    // After a minute's wait the dismissal lets the pipeline finish, and this must not write the
    // dictation a second time.
    h.advance(60);
    alerts.dismiss();
    h.queue.runUntilIdle();
    EXPECT_EQ(store.history.entries().size(), 1U);
}

// Follows one dictation from a failed transcription through a failed retry to a successful one,
// and then pastes its text.
TEST_F(DictationPipelineHistoryTest, AFailedTranscriptionKeepsItsRecordingAndARetryGetsItsText) {
    h.backend->result = fail("NSURLErrorDomain", -1004, "Could not connect to the server.");
    h.press();
    h.advance(1);
    h.release();
    // Read before the clock moves on, while the message is still displayed. It may promise a saved
    // recording because one was written, as the file count below confirms.
    EXPECT_EQ(h.controller->hudStatus(),
              HUDStatus::error(DictationPipeline::kTranscribeFailedSavedMessage));
    h.advance(DictationPipeline::kErrorDisplaySeconds);
    h.queue.runUntilIdle();
    const HistoryEntry failed = newest();
    EXPECT_EQ(failed.outcome, HistoryOutcome::failed);
    EXPECT_EQ(failed.failure, "Could not connect to the server.");
    EXPECT_TRUE(failed.audioKept());
    EXPECT_TRUE(failed.retryable());
    EXPECT_EQ(store.recordingFiles(), 1U);

    // The server still down: the entry and its recording stay.
    EXPECT_FALSE(retry(failed.id));
    EXPECT_EQ(store.history.find(failed.id)->outcome, HistoryOutcome::failed);
    EXPECT_EQ(store.recordingFiles(), 1U);

    h.backend->result = std::string("nothing is lost period");
    // Switched on after the dictation failed, so the retry shapes the text by the present setting.
    // The transcript keeps the spoken "period", and text() gives "nothing is lost."
    dictationText.setSpokenPunctuation(true);
    const Expected<HistoryEntry> retried = retry(failed.id);
    ASSERT_TRUE(retried);
    EXPECT_EQ(h.backend->lastSampleCount, 16000U) << "the kept recording, whole";
    EXPECT_EQ(retried->outcome, HistoryOutcome::retried);
    EXPECT_EQ(retried->transcript, "nothing is lost period");
    EXPECT_EQ(retried->text(), "nothing is lost.") << "as a dictation's text would be";
    EXPECT_EQ(store.recordingFiles(), 0U) << "the recording is gone once its text is back";
    EXPECT_EQ(clipboard.strings.size(), 0U) << "a retry pastes nothing";

    // And the last dictation is pasted on request; one that does not land says what to do.
    const PlatformWords words = PlatformWords::linuxDesktop();
    const std::optional<HistoryEntry> last = store.history.newestWithText();
    ASSERT_TRUE(last);
    // No message means that the paste landed; the failing keystroke below brings back the advice
    // to paste by hand.
    EXPECT_EQ(*await(h.queue, pasteTextTelling(injector, words, last->text())), std::nullopt);
    EXPECT_EQ(clipboard.strings, (std::vector<std::string>{"nothing is lost."}));
    keystrokes.works = false;
    EXPECT_EQ(*await(h.queue, pasteTextTelling(injector, words, last->text())),
              DictationPipeline::pasteByHandMessage(words));
}

// A retry repeats what is missing and no more: with a transcript at hand only the assistant is
// asked again, otherwise the recording is transcribed first.
TEST_F(DictationPipelineHistoryTest, ARetryGoesThroughTheRouteTheDictationTook) {
    struct Case {
        const char* what;
        std::function<void()> during;
        bool transcribeFails;
        // The prompt that the assistant must receive on the retry; none when the assistant was
        // called without a shortcut.
        std::optional<std::string> prompt;
        bool assisted;
    };
    const Case cases[] = {
        {"the assistant", [&] { h.hotkey->callbacks.onToolUseActivated(); }, true, std::nullopt,
         true},
        {"a shortcut, with its prompt as it was",
         [&] { h.hotkey->callbacks.onCustomCommandActivated(kKeyE); }, true,
         "Rewrite as a polite email", true},
        // The assistant failed, not the transcription: its transcript is enough, no recording.
        {"the assistant, which failed", [&] { h.hotkey->callbacks.onToolUseActivated(); }, false,
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.backend->result = c.transcribeFails
                                ? Expected<std::string>(fail("HTTP", 503, "Service Unavailable"))
                                : Expected<std::string>(std::string("make it formal"));
        h.llm->result = c.transcribeFails
                            ? std::nullopt
                            : std::optional(Expected<std::string, AssistFailure>(
                                  Unexpected<AssistFailure>(LLMError::http(500, "down"))));
        dictate(c.during);
        alerts.shown.clear();
        const HistoryEntry failed = newest();
        ASSERT_EQ(failed.outcome, HistoryOutcome::failed);
        // A recording is kept just where there is no transcript to start again from.
        EXPECT_EQ(failed.audioKept(), c.transcribeFails);
        ASSERT_TRUE(failed.retryable());

        h.backend->result = std::string("make it formal");
        h.llm->result = std::string("Dear team,");
        // Cleared so that the single call expected below is the retry's own; in the last case the
        // failed dictation had already called the assistant.
        h.llm->calls.clear();
        // The fake's count runs on through all the cases, so the difference is what shows whether
        // the retry transcribed again: 1 with a recording, 0 with a transcript.
        const int transcriptions = h.backend->calls;
        const Expected<HistoryEntry> retried = retry(failed.id);
        ASSERT_TRUE(retried);
        EXPECT_EQ(h.backend->calls - transcriptions, c.transcribeFails ? 1 : 0);
        ASSERT_EQ(h.llm->calls.size(), 1U);
        EXPECT_EQ(h.llm->calls[0], std::make_pair(std::string("make it formal"), c.prompt));
        EXPECT_EQ(retried->text(), "Dear team,");
    }
}

// The message has to match what happened to the recording, so three wordings exist: saved, not
// saved, and a plain failure when the history is off.
TEST_F(DictationPipelineHistoryTest, ARecordingThatCouldNotBeKeptNeverClaimsToBeSaved) {
    // The recordings' folder taken by a file: no recording can be written there.
    fs::remove_all(store.recordings());
    std::ofstream(store.recordings()) << "in the way";
    h.backend->result = fail("NSURLErrorDomain", -1001, "The request timed out.");
    h.press();
    h.advance(1);
    h.release();
    EXPECT_EQ(h.controller->hudStatus(),
              HUDStatus::error(DictationPipeline::kTranscribeFailedNotSavedMessage));
    h.advance(DictationPipeline::kErrorDisplaySeconds);
    h.queue.runUntilIdle();
    EXPECT_FALSE(newest().audioKept());
    // The obstacle is removed first, so that the next message depends on the retention alone and
    // not on a failed write.
    fs::remove(store.recordings());

    // With the history off, the failure is only a failure.
    store.history.setRetention(HistoryRetention::off);
    h.press();
    h.advance(1);
    h.release();
    EXPECT_EQ(h.controller->hudStatus(),
              HUDStatus::error(DictationPipeline::kTranscribeFailedMessage));
}

}  // namespace
}  // namespace talvo::testing
