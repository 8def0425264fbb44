/*
 * Stands in for recording, permissions, transcription, account, assistant, hotkey, command list,
 * HUD, dictation task and usage reporting, so a test can drive the controller without hardware or
 * a network. A test sets public fields beforehand, lets the controller call in through the
 * overridden interface, then reads the counters and lists that the calls left behind. State the
 * controller watches is held in Observable members, and a test changes it by assigning to them or
 * through helpers such as `signIn` and `refresh`. Some results arrive later: a recording starts
 * through the main queue, transcription and dictation sleep, and a held reload waits, so the test
 * has to move those along itself.
 */
#pragma once

// Fakes of the controller's collaborators: each records what it was asked and lets the test set
// what it reports.

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>
#include <vector>

#include "app/AppController.h"
#include "runtime/ManualMainQueue.h"

namespace talvo::testing {

class FakeRecordingSession final : public RecordingSession {
  public:
    // The queue is kept by reference and the work posted by `start` captures this object, so both
    // have to outlive whatever is still queued.
    explicit FakeRecordingSession(MainQueue& queue) : queue_(queue) {}

    void useSource(std::string source) override { sources.push_back(std::move(source)); }
    void prepare() override { ++prepares; }
    void abandonPrepared() override { ++abandoned; }
    void start() override {
        ++starts;
        // Like the real session, the state moves shortly after, on the main queue, unless a stop
        // came first.
        queue_.post([this, generation = ++generation_] {
            // The posted work acts only if its number is still the newest. With start taking 1 and
            // stop moving on to 2, the work sees 1 against 2 and leaves the state idle; a second
            // start supersedes the first in the same way. `startError` is read here, when the work
            // runs, so a test may still set it after calling `start`.
            if (generation == generation_) {
                state_ = startError.empty() ? RecordingState::recording()
                                            : RecordingState::error(startError);
            }
        });
    }
    std::vector<float> stop() override {
        ++stops;
        ++generation_;
        // Has to be read before the state goes idle, or every stop would return nothing. A stop
        // before the start has landed, or after an error, yields no samples.
        const bool wasRecording = state_.get().isRecording();
        state_ = RecordingState::idle();
        return wasRecording ? nextSamples : std::vector<float>{};
    }
    std::vector<float> samplesFrom(std::size_t offset) override {
        if (!state_.get().isRecording() || offset >= heardSoFar) {
            return {};
        }
        // Both ends are clamped to the prepared samples, so a test may set `heardSoFar` past them.
        // With 16000 samples, `heardSoFar` at 20000 and an offset of 17000, both ends become 16000
        // and the result is empty instead of out of range.
        const std::size_t end = std::min(heardSoFar, nextSamples.size());
        return std::vector<float>(nextSamples.begin() + std::ptrdiff_t(std::min(offset, end)),
                                  nextSamples.begin() + std::ptrdiff_t(end));
    }
    const Observable<RecordingState>& state() const override { return state_; }
    const Observable<float>& audioLevel() const override { return audioLevel_; }
    // The microphone goes away in the middle of a recording.
    void loseMicrophone(std::string message) { state_ = RecordingState::error(std::move(message)); }

    std::vector<float> nextSamples = std::vector<float>(16000, 0.1F);
    // How many of `nextSamples` have been captured so far, for a stream fed while recording.
    std::size_t heardSoFar = 0;
    // Empty means the start succeeds; any other text becomes the error state's message.
    std::string startError;
    // Every source it was told to use, in order.
    std::vector<std::string> sources;
    int prepares = 0;
    int abandoned = 0;
    int starts = 0;
    int stops = 0;

  private:
    MainQueue& queue_;
    // Raised by both start and stop, so that work posted by an earlier start can tell it is out of
    // date.
    int generation_ = 0;
    Observable<RecordingState> state_{RecordingState::idle()};
    Observable<float> audioLevel_{0.0F};
};

// Keeps what the system would say apart from what has been published: changing a `system` field is
// invisible to observers until `refresh` copies it over.
class FakePermissions final : public Permissions {
  public:
    // What the system would answer at the next refresh.
    MicrophoneAuthorization systemMicrophone = MicrophoneAuthorization::authorized;
    bool systemAccessibility = true;
    bool systemInputMonitoring = true;
    int refreshes = 0;

    void refresh() override {
        ++refreshes;
        microphone_ = systemMicrophone;
        accessibility_ = systemAccessibility;
        inputMonitoring_ = systemInputMonitoring;
    }
    const Observable<MicrophoneAuthorization>& microphone() const override { return microphone_; }
    const Observable<bool>& accessibility() const override { return accessibility_; }
    const Observable<bool>& inputMonitoring() const override { return inputMonitoring_; }

  private:
    Observable<MicrophoneAuthorization> microphone_{MicrophoneAuthorization::authorized};
    Observable<bool> accessibility_{true};
    Observable<bool> inputMonitoring_{true};
};

class FakeTranscription final : public TranscriptionProvider {
  public:
    Observable<ProviderStatus> statusValue{ProviderStatus::ready()};

    const std::string& id() const override { return id_; }
    const std::string& displayName() const override { return id_; }
    const Observable<ProviderStatus>& status() const override { return statusValue; }
    // What the next transcriptions answer, after `delaySeconds` of virtual time.
    Expected<std::string> result = std::string("unused");
    double delaySeconds = 0;
    int calls = 0;
    std::size_t lastSampleCount = 0;
    // The call and its sample count are recorded before the delay, so a cancelled call still
    // counts. `result` is read after the delay, so a test can change the answer while the call is
    // waiting.
    Task<Expected<std::string>> transcribe(std::vector<float> samples) override {
        ++calls;
        lastSampleCount = samples.size();
        if (delaySeconds > 0) {
            // Not inside the condition: GCC 12 mishandles co_await under &&.
            const bool slept = co_await sleepFor(delaySeconds);
            // The sleep reports false when it was cut short, and the call then ends with the error
            // a cancelled URL load gives, not with `result`.
            if (!slept) {
                co_return fail("NSURLErrorDomain", -999, "cancelled");
            }
        }
        co_return result;
    }

    // With `streams`, each recording is streamed: what the stream was given and how it ended.
    bool streams = false;
    struct StreamLog {
        std::vector<std::size_t> appended;  // samples per append
        std::vector<float> heard;           // every sample appended, in order
        std::size_t finishedWith = 0;       // samples given to finish
        bool finished = false;
        bool cancelled = false;
    };
    // One entry for each stream begun, in order. Entries outlive their streams, so a test can
    // inspect them afterwards.
    std::vector<StreamLog> streamed;
    std::unique_ptr<TranscriptionStream> beginStream() override {
        if (!streams) {
            return nullptr;
        }
        streamed.emplace_back();
        return std::make_unique<Stream>(*this, streamed.size() - 1);
    }

  private:
    class Stream final : public TranscriptionStream {
      public:
        Stream(FakeTranscription& owner, std::size_t index) : owner_(owner), index_(index) {}
        // A stream dropped without `finish` counts as cancelled. The log belongs to the provider,
        // so the provider has to outlive its streams.
        ~Stream() override {
            if (!log().finished) {
                log().cancelled = true;
            }
        }
        void append(std::span<const float> samples) override {
            log().appended.push_back(samples.size());
            log().heard.insert(log().heard.end(), samples.begin(), samples.end());
        }
        // Answers with the same `result` as `transcribe`, but without `delaySeconds` and without
        // adding to `calls`.
        Task<Expected<std::string>> finish(std::vector<float> samples) override {
            log().finished = true;
            log().finishedWith = samples.size();
            co_return owner_.result;
        }
        void cancel() override { log().cancelled = true; }
        bool streamed() const override { return true; }

      private:
        // Looked up by index each time, because beginning another stream can reallocate the vector
        // and would leave a stored reference dangling.
        StreamLog& log() const { return owner_.streamed[index_]; }
        FakeTranscription& owner_;
        std::size_t index_;
    };

    std::string id_ = "backend";
};

class FakeAccount final : public Account {
  public:
    Observable<AuthStatus> statusValue{AuthStatus::unknown()};
    Observable<std::optional<Session>> sessionValue{std::nullopt};
    int signOuts = 0;

    void signIn(const Uuid& user) {
        // The session is set before the status, so whoever sees the signed-in status finds the
        // session already there.
        sessionValue = Session{"token", user, "user@example.com"};
        statusValue = AuthStatus::signedIn();
    }
    const Observable<AuthStatus>& status() const override { return statusValue; }
    const Observable<std::optional<Session>>& session() const override { return sessionValue; }
    Task<> signOut() override {
        ++signOuts;
        sessionValue = std::nullopt;
        statusValue = AuthStatus::signedOut();
        co_return;
    }
};

class FakeAssist final : public Assistant {
  public:
    // The answer; the transcript itself when none is set.
    std::optional<Expected<std::string, AssistFailure>> result;
    std::vector<std::pair<std::string, std::optional<std::string>>> calls;
    Task<Expected<std::string, AssistFailure>> generate(
        std::string transcript, std::optional<std::string> prompt) override {
        // Stored as copies, since the transcript is still needed below as the default answer.
        calls.emplace_back(transcript, prompt);
        if (result) {
            co_return *result;
        }
        co_return transcript;
    }
};

class FakeUpdater final : public Updater {
  public:
    int checks = 0;
    void checkForUpdates() override { ++checks; }
};

class FakeHotkey final : public Hotkey {
  public:
    HotkeyCallbacks callbacks;
    bool trusted = true;
    int installs = 0;

    void setCallbacks(HotkeyCallbacks c) override { callbacks = std::move(c); }
    // Counts refused attempts too: with `trusted` false, each try adds one and returns false.
    bool install() override {
        ++installs;
        return trusted;
    }
    void setActiveLetters(std::set<KeyCode> keyCodes) override { letters_ = std::move(keyCodes); }
    std::set<KeyCode> activeLetters() const override { return letters_; }
    void setDictationActive(bool active) override { dictationActive_ = active; }
    bool dictationActive() const override { return dictationActive_; }

  private:
    std::set<KeyCode> letters_;
    bool dictationActive_ = false;
};

class FakeOnboarding final : public OnboardingPresenter {
  public:
    int shows = 0;
    void show() override { ++shows; }
};

class FakeCommands final : public CommandList {
  public:
    // Only the first character counts, lowercased, so "R" and "r" give the same key. Both lookups
    // below go through here and therefore agree on which key a command has.
    static std::optional<KeyCode> keyOf(const DictationCommand& command) {
        if (command.letter.empty()) {
            return std::nullopt;
        }
        return keyCodeForCharacter(static_cast<char32_t>(std::tolower(command.letter[0])));
    }

    Observable<std::vector<DictationCommand>> list;
    int refetches = 0;

    const Observable<std::vector<DictationCommand>>& commands() const override { return list; }
    std::optional<DictationCommand> commandForKeyCode(KeyCode keyCode) const override {
        for (const DictationCommand& command : list.get()) {
            // A command without a key compares unequal to every key code, and when two commands
            // share a key the earlier one in the list wins.
            if (keyOf(command) == keyCode) {
                return command;
            }
        }
        return std::nullopt;
    }
    std::set<KeyCode> boundKeyCodes() const override {
        // Being a set, it holds a key shared by several commands once.
        std::set<KeyCode> codes;
        for (const DictationCommand& command : list.get()) {
            if (auto code = keyOf(command)) {
                codes.insert(*code);
            }
        }
        return codes;
    }
    // When set, each reload waits until `finishRefetches`.
    bool holdRefetches = false;
    // Counts the reload as it begins and leaves `list` alone; a test that wants new commands
    // assigns them itself.
    Task<> refetch() override {
        ++refetches;
        if (holdRefetches) {
            co_await suspendUntil<bool>(
                [this](Continuation<bool> done) { heldRefetches_.push_back(std::move(done)); });
        }
    }
    void finishRefetches() {
        // The waiting list is emptied before anything resumes, so a reload begun by a resumed
        // caller waits for the next call and cannot disturb this loop.
        for (const Continuation<bool>& done : std::exchange(heldRefetches_, {})) {
            done.resume(true);
        }
    }

  private:
    std::vector<Continuation<bool>> heldRefetches_;

  public:
};

class FakeHUD final : public HUDPanel {
  public:
    int prewarms = 0;
    int shows = 0;
    int hides = 0;
    // Tells what the last show or hide left, while the counters also include repeated calls.
    bool visible = false;

    void prewarm() override { ++prewarms; }
    void show() override {
        ++shows;
        visible = true;
    }
    void hide() override {
        ++hides;
        visible = false;
    }
};

// Stands in for the dictation task: it waits until the test finishes it or it is cancelled,
// then ends with the job's event as it came.
class FakeDictationRunner final : public DictationRunner {
  public:
    // Held weakly, so the runner does not keep the controller alive. When it is unset or gone, no
    // handle is recorded, and `handles` can then be shorter than `jobs`.
    std::weak_ptr<AppController> controller;
    // Each job as it came, but for its stream, which stays with the task: whether it had one.
    std::vector<DictationJob> jobs;
    std::vector<bool> streamed;
    // The controller's handle of each task, as it was when the task began.
    std::vector<TaskHandle> handles;
    int cancelledRuns = 0;

    Task<DictationOutcome> run(DictationJob job) override {
        jobs.push_back(DictationJob{job.samples, job.toolUse, job.command, job.event, job.myID,
                                    job.stopTime, job.createdAt});
        streamed.push_back(job.stream != nullptr);
        if (auto self = controller.lock()) {
            // Dereferenced unchecked: while the controller is alive, it has to have stored its
            // task before this body runs.
            handles.push_back(*self->currentDictationTask());
        }
        // Finishing means letting the full 3600 seconds of the sleep pass; cancellation ends it
        // early and is counted. Either way the job's event is returned.
        const bool finished = co_await sleepFor(3600);
        if (!finished) {
            ++cancelledRuns;
        }
        co_return DictationOutcome{std::move(job.event)};
    }
};

class FakeUsage final : public UsageEvents {
  public:
    std::vector<Json> events;
    void report(Json event) override { events.push_back(std::move(event)); }

    std::vector<Json> ofType(const std::string& type) const {
        std::vector<Json> out;
        // An event without the key is compared as empty text, so it does not match a named type.
        // Matches are copied in the order they were reported.
        std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                     [&](const Json& e) { return e.value("event_type", std::string()) == type; });
        return out;
    }
    // Outcome events carry no "event_type".
    std::vector<Json> outcomes() const {
        std::vector<Json> out;
        std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                     [](const Json& e) { return !e.contains("event_type"); });
        return out;
    }
};

}  // namespace talvo::testing
