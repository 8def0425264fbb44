// The whole application in one process, against the local server: a held Fn key, a recording
// played by a stand-in microphone, transcription, routing, the paste and the outcome event.

#include <gtest/gtest.h>
#include <httplib.h>
#include <samplerate.h>

#include <fstream>
#include <iterator>

#include "account/AuthManager.h"
#include "account/HostedServiceClient.h"
#include "app/AppController.h"
#include "app/Composition.h"
#include "app/DictationPipeline.h"
#include "commands/CommandStore.h"
#include "commands/HostedCommandTable.h"
#include "input/GlobalHotkey.h"
#include "platform/linux/LinuxAppInfo.h"
#include "runtime/Log.h"
#include "support/FakeAudioEngine.h"
#include "support/Fakes.h"
#include "support/InjectionFakes.h"
#include "support/InputFakes.h"
#include "support/LocalServer.h"
#include "support/ScriptedServer.h"
#include "support/WavFile.h"

namespace talvo::testing {
namespace {

// Tests compare the pasted transcript with this text exactly, so it must be written just as the
// recogniser returns it: lower case, no punctuation. It also goes between single quotes in a shell
// command and so must not contain one.
const std::string kSentence = "please send the quarterly report to the marketing team by friday";

// The sentence as flite's "rms" voice says it, as a 48 kHz stereo microphone would deliver it.
Recording spokenAt48kStereo() {
    // The process id keeps test processes that run side by side from writing to the same file.
    const std::string path =
        ::testing::TempDir() + "talvo-e2e-" + std::to_string(::getpid()) + ".wav";
    EXPECT_EQ(std::system(("flite -voice rms -t '" + kSentence + "' -o " + path).c_str()), 0);
    const std::optional<Recording> speech = readWavFile(path);
    std::remove(path.c_str());
    EXPECT_TRUE(speech && speech->format.channels == 1);
    // Output frames for each input frame: speech at 16000 Hz, say, would give 3.
    const double ratio = 48000.0 / speech->format.sampleRate;
    // The product is cut down to a whole number, and the few frames on top leave room for
    // rounding. How many were really written is in output_frames_gen, which bounds the loop below.
    std::vector<float> mono(static_cast<std::size_t>(speech->frames() * ratio) + 16);
    SRC_DATA data{};
    data.data_in = speech->interleaved.data();
    data.input_frames = static_cast<long>(speech->frames());
    data.data_out = mono.data();
    data.output_frames = static_cast<long>(mono.size());
    data.src_ratio = ratio;
    EXPECT_EQ(src_simple(&data, SRC_SINC_FASTEST, 1), 0);
    Recording stereo{{48000, 2, SampleType::float32}, {}};
    for (long i = 0; i < data.output_frames_gen; ++i) {
        // The same sample goes in twice, once for the left and once for the right channel, as
        // interleaved stereo expects.
        stereo.interleaved.push_back(mono[static_cast<std::size_t>(i)]);
        stereo.interleaved.push_back(mono[static_cast<std::size_t>(i)]);
    }
    return stereo;
}

// A system where every grant is given and nothing opens.
class GrantingSystem final : public PermissionProvider, public Workspace {
  public:
    MicrophoneAuthorization microphoneAuthorization() override {
        return MicrophoneAuthorization::authorized;
    }
    // Answers before it returns, so a caller gets its completion within the call itself and not on
    // a later turn of the queue.
    void requestMicrophoneAccess(std::function<void(bool)> completion) override {
        completion(true);
    }
    bool isAccessibilityTrusted() override { return true; }
    bool checkInputMonitoringAccess() override { return true; }
    bool requestInputMonitoringAccess() override { return true; }
    bool openURL(const std::string&) override { return true; }
};

// The members depend on one another in the order they are declared: the clock needs the queue, the
// local server the clock, and the injector the queue, clipboard and keystrokes. A member moved
// above one it uses would be built from something not yet initialised.
class EndToEndTest : public ::testing::Test {
  protected:
    EndToEndTest() {
        // Settings are read when the server starts, so the assistant's address has to be set
        // before local.start(). Assist requests then go to the scripted server, while
        // transcription stays with the local one.
        local.settings.assistURL = model.url("/v1");
        local.settings.assistModel = "scripted";
        local.start();
        audio.recording = spokenAt48kStereo();
        // The microphone opens when the chord goes down; the user speaks once it is held.
        audio.holdUntilSpoken = true;

        client = std::make_unique<HostedServiceClient>(queue, wallClock, secrets, noBrowser,
                                                       local.configuration);
        table = std::make_unique<HostedCommandTable>(*client);
        // The application's own composition over a bundle of fakes.
        AppComponents components = makeAppComponents(
            queue, wallClock,
            PlatformAdapters{
                .audio = audio,
                .modifiers = monitor,
                .keyTaps = taps,
                .accessibility = trust,
                .permissions = grants,
                .workspace = grants,
                .alerts = alerts,
                .makeUpdater = [] { return std::make_unique<FakeUpdater>(); },
                .makeOnboarding = [] { return std::make_unique<FakeOnboarding>(); },
                .makeHUD =
                    [this](AppController&) {
                        // Ownership goes out with the returned pointer. The plain pointer kept for
                        // the tests is good only as long as the new owner keeps the HUD.
                        auto owned = std::make_unique<FakeHUD>();
                        hud = owned.get();
                        return owned;
                    },
            },
            SharedServices{*client, *table, preferences, injector, appInfo, nullptr,
                           local.configuration, &concrete});
        // The composition has filled in concrete through the address passed above, so its pointers
        // can be read only from here on.
        auth = concrete.auth;
        controller =
            AppController::create({queue, wallClock, didBecomeActive}, std::move(components));

        client->start();
        controller->start();
        spawn(queue, auth->signUp("e2e@example.com", "correct horse 42"));
        // Signing up finishes in several steps on the queue. Waiting for the session, the user's
        // command store, the joined channel and a ready transcription provider keeps a test from
        // dictating, or adding a command, too early.
        EXPECT_TRUE(queue.runUntil([&] {
            return auth->status()() == AuthStatus::signedIn() && concrete.commandStore != nullptr &&
                   concrete.commandStore->currentUserId() &&
                   client->realtime().joinedChannels() == 1 &&
                   concrete.transcription->status()() == ProviderStatus::ready();
        }));
        // What the user had copied before dictating, there to be found again once a paste is over.
        clipboard.items = std::vector<std::vector<FakeClipboard::Entry>>{
            {{"public.utf8-plain-text", "what I copied"}}};
    }
    ~EndToEndTest() override {
        // The controller's components refer to the client, so the controller has to go first.
        controller.reset();
        client.reset();
    }

    // Holds Fn past the threshold, lets the microphone play everything, runs `whileHeld`, lets go.
    void dictate(const std::function<void()>& whileHeld = [] {}) {
        // Sends only the modifier change, as a held key does. The time is then moved just past the
        // threshold, because a shorter press would not count as holding the chord.
        monitor.send(kKeyCodeFn, kModifierFn);
        queue.advance(GlobalHotkey::kHoldThresholdSeconds + 0.05);
        // A failed assertion here leaves only this helper, and the calling test carries on with
        // its next line.
        ASSERT_TRUE(queue.runUntil([&] { return audio.last != nullptr; }));
        audio.last->speak();
        audio.last->waitUntilPlayed();
        queue.runUntilIdle();
        whileHeld();
        queue.runUntilIdle();  // what the keys did is handled before the chord is let go
        monitor.send(kKeyCodeFn, 0);
        queue.runUntilIdle();
    }
    // True once the clipboard has been given a text, false if the limit of 30 runs out. A text
    // left from an earlier dictation counts at once, so clipboard.strings must be cleared before a
    // second one.
    bool pastedOrTimedOut() {
        return queue.runUntil([&] { return !clipboard.strings.empty(); }, 30);
    }
    // The outcome events the server holds for the user.
    std::vector<Json> storedOutcomes() {
        // Asks the server directly with the session's current token, so the user has to be signed
        // in. Each call is a fresh request, and tests repeat it because reports arrive some time
        // after the paste.
        httplib::Client http(local.configuration.backendURL);
        auto response = http.Get("/v1/me/export",
                                 {{"Authorization", "Bearer " + auth->session()()->accessToken}});
        const Json document = Json::parse(response->body);
        std::vector<Json> outcomes;
        for (const Json& entry : document["events"]) {
            // Outcomes are the events without an event_type; those that have one are of another
            // kind.
            if (!entry["event"].contains("event_type")) {
                outcomes.push_back(entry["event"]);
            }
        }
        return outcomes;
    }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    // Runs on the queue's time and is shared with the local server, so the client and the server
    // agree on the hour when a token's age is judged.
    QueueClock wallClock{queue, 1'800'000'000};
    Signal<> didBecomeActive;
    ScriptedServer model;
    LocalServer local{wallClock};
    MemorySecretStore secrets;
    MemoryPreferences preferences;
    FakeAudioEngineFactory audio;
    FakeModifierMonitor monitor;
    FakeKeyTapFactory taps;
    FakeTrust trust;
    GrantingSystem grants;
    FakeClipboard clipboard;
    FakeKeystrokes keystrokes;
    FakeAlerts alerts;
    TextInjector injector{queue, clipboard, keystrokes};
    LinuxAppInfo appInfo;
    NoBrowser noBrowser;
    std::unique_ptr<HostedServiceClient> client;
    std::unique_ptr<HostedCommandTable> table;
    AuthManager* auth = nullptr;
    ConcreteComponents concrete;
    FakeHUD* hud = nullptr;
    std::shared_ptr<AppController> controller;
};

TEST_F(EndToEndTest, ASpokenSentenceIsPastedAndReported) {
    dictate();
    ASSERT_TRUE(pastedOrTimedOut());
    EXPECT_EQ(clipboard.strings, std::vector{kSentence});
    EXPECT_EQ(keystrokes.posted.size(), 1U);
    // Lets the injector's waiting time run out, after which the user's own text must be back in
    // place of the dictated one.
    queue.advance(TextInjector::kRestoreFallbackSeconds);
    EXPECT_EQ(clipboard.contents(),
              (std::vector<ClipboardItem>{{{"public.utf8-plain-text", "what I copied"}}}));

    std::vector<Json> outcomes;
    // The condition keeps the list it fetched, so the events that ended the wait are the ones
    // checked below.
    ASSERT_TRUE(queue.runUntil([&] { return !(outcomes = storedOutcomes()).empty(); }));
    const Json& event = outcomes[0];
    EXPECT_EQ(event["success"], true);
    EXPECT_EQ(event["pasted_length"], kSentence.size());
    EXPECT_EQ(event["streamed"], true) << "sent while it was spoken";
    // Only the presence of the timings is checked, since some of the work takes real time and the
    // values differ from run to run.
    for (const char* timing :
         {"release_to_end_ms", "stop_and_collect_ms", "record_duration_ms", "press_to_release_ms",
          "pre_task_overhead_ms", "queued_ms", "transcribe_ms", "paste_ms"}) {
        EXPECT_TRUE(event.contains(timing)) << timing;
    }
    EXPECT_FALSE(hud->visible);
}

TEST_F(EndToEndTest, ShiftAndBoundLettersRouteThroughTheAssistEndpoint) {
    // Wraps a text in the form of a chat completion, where the answer is read from
    // choices[0].message.content.
    const auto reply = [](const std::string& text) {
        return ScriptedResponse{
            200,
            Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump()};
    };
    // The reply is queued before the dictation, so it is ready when the request arrives.
    model.enqueue(reply("Done: report sent."));
    // Fn stays among the flags, because Shift joins the chord; without it the event would read as
    // Fn being let go.
    dictate([&] { monitor.send(kKeyCodeShiftLeft, kModifierFn | kModifierShift); });
    ASSERT_TRUE(pastedOrTimedOut());
    EXPECT_EQ(clipboard.strings.back(), "Done: report sent.");
    const Json toolUse = Json::parse(model.requests().at(0).body);
    // The first message carries the instruction and the second the spoken words. With Shift alone
    // the server adds its default instruction.
    EXPECT_EQ(toolUse["messages"][0]["content"], server::BackendService::kDefaultInstruction);
    EXPECT_EQ(toolUse["messages"][1]["content"], kSentence);
    queue.runUntilIdle();

    concrete.commandStore->add({Uuid::random(), "Email", "Rewrite as a polite email", "e"});
    // A new command reaches the hotkey through the queue. Until its key code 14, the letter "e",
    // is among the active letters, pressing it would choose no command.
    ASSERT_TRUE(queue.runUntil([&] { return concrete.hotkey->activeLetters().contains(14); }));
    clipboard.strings.clear();
    model.enqueue(reply("Dear marketing team, ..."));
    // No Shift this time: the letter alone is enough to send the words to the assistant, with the
    // command's prompt.
    dictate([&] {
        taps.deliver(KeyEventType::keyDown, kModifierFn, 14);
        taps.deliver(KeyEventType::keyUp, kModifierFn, 14);
    });
    ASSERT_TRUE(pastedOrTimedOut());
    EXPECT_EQ(clipboard.strings.back(), "Dear marketing team, ...");
    // The scripted server keeps all its requests, so the second dictation's is at index 1.
    const Json custom = Json::parse(model.requests().at(1).body);
    EXPECT_EQ(custom["messages"][0]["content"], "Rewrite as a polite email");
    EXPECT_EQ(custom["messages"][1]["content"], kSentence);
}

TEST_F(EndToEndTest, AServerWithoutStreamsIsAskedOnceAndRecordingsThenGoWhole) {
    // The fixture has already started the server, and the changed setting takes effect with this
    // second start.
    local.settings.transcribeStream = false;
    local.start();
    // The first round tries to stream, is answered with 404 and still pastes the sentence by
    // sending the recording whole. The second goes whole from the beginning, which is why the log
    // has one attempt for two dictations.
    for (int i = 0; i < 2; ++i) {
        clipboard.strings.clear();
        dictate();
        ASSERT_TRUE(pastedOrTimedOut());
        EXPECT_EQ(clipboard.strings, std::vector{kSentence});
    }
    EXPECT_EQ(logs->count("BackendProvider", "transcribe: streaming the recording as it is made"),
              1U);
    EXPECT_TRUE(logs->contains("BackendProvider", LogLevel::defaultLevel,
                               "the server offers no streaming transcription (HTTP 404); "
                               "recordings go whole from now on"));
}

TEST_F(EndToEndTest, EscapeCancelsWithNothingPastedAndNoOutcome) {
    // Escape comes after the sentence has been played but before Fn is let go, so it cancels a
    // recording and not a transcription, as the logged flags confirm.
    dictate([&] { taps.deliver(KeyEventType::keyDown, kModifierFn, kKeyCodeEscape); });
    queue.advance(1);
    queue.runUntilIdle();
    EXPECT_EQ(logs->count("Controller",
                          "dictation cancelled by user (recording=true transcribing=false)"),
              1U);
    EXPECT_TRUE(clipboard.strings.empty());

    // Reports travel on their own; once a later dictation's outcome is stored, anything the
    // cancelled one had sent would be there too.
    dictate();
    ASSERT_TRUE(pastedOrTimedOut());
    std::vector<Json> outcomes;
    ASSERT_TRUE(queue.runUntil([&] { return !(outcomes = storedOutcomes()).empty(); }));
    ASSERT_EQ(outcomes.size(), 1U) << "only the later dictation's";
    EXPECT_EQ(outcomes[0]["success"], true);
}

TEST_F(EndToEndTest, AFailedMicrophoneStartLeavesEscapeToTheApplications) {
    audio.startError = Error{"PulseAudio", 3, "Connection refused"};
    // The chord is sent by hand because dictate() waits for a microphone that plays, and here it
    // fails to start.
    monitor.send(kKeyCodeFn, kModifierFn);
    queue.advance(GlobalHotkey::kHoldThresholdSeconds + 0.05);
    ASSERT_TRUE(queue.runUntil([&] {
        return logs->contains("Controller", LogLevel::error,
                              "recording failed: Audio start failed: Connection refused");
    }));
    monitor.send(kKeyCodeFn, 0);
    queue.runUntilIdle();
    // With no recording under way the key must pass on to the application in front instead of
    // being swallowed as a cancel.
    EXPECT_EQ(taps.deliver(KeyEventType::keyDown, 0, kKeyCodeEscape), TapVerdict::letThrough);
    EXPECT_EQ(logs->count("Controller", "endDictation: ignoring release — session not recording"),
              1U);
}

TEST_F(EndToEndTest, ARefusedTokenIsRenewedAndOnlyALostSessionSignsOut) {
    // Tokens signed with another secret are refused from now on: a refresh mends that.
    local.settings.jwtSecret = std::string(48, 'x');
    local.start();
    // The access token is refused, renewed and the dictation still pasted. The user sees no alert,
    // because the session itself could be saved.
    dictate();
    ASSERT_TRUE(pastedOrTimedOut());
    EXPECT_EQ(clipboard.strings, std::vector{kSentence});
    EXPECT_TRUE(alerts.shown.empty());
    clipboard.strings.clear();

    // Refused again, and the refresh token that could renew the session is unknown.
    local.settings.jwtSecret = std::string(48, 'y');
    // A new database knows nothing of the sessions in the old one, so this time the refresh fails
    // as well and the user has to be asked to sign in.
    local.settings.databasePath = (local.directory / "another.sqlite3").string();
    local.start();
    dictate();
    ASSERT_TRUE(queue.runUntil([&] { return !alerts.shown.empty(); }, 30));
    EXPECT_EQ(alerts.shown[0].messageText, "Sign in again");
    ASSERT_TRUE(queue.runUntil([&] { return auth->status()() == AuthStatus::signedOut(); }));
    EXPECT_TRUE(clipboard.strings.empty());

    // Signed in again, with the server gone.
    spawn(queue, auth->signUp("e2e-2@example.com", "correct horse 42"));
    ASSERT_TRUE(queue.runUntil([&] { return auth->status()() == AuthStatus::signedIn(); }));
    // An unreachable server is a different failure from a refused session: the HUD shows an error
    // for a while, and the message gives way once kErrorDisplaySeconds have passed.
    local.stop();
    dictate();
    ASSERT_TRUE(queue.runUntil(
        [&] { return controller->hudStatus() == HUDStatus::error("Transcribe failed"); }, 30));
    queue.advance(DictationPipeline::kErrorDisplaySeconds);
    queue.runUntilIdle();
    EXPECT_NE(controller->hudStatus(), HUDStatus::error("Transcribe failed"));
    EXPECT_TRUE(clipboard.strings.empty());
}

}  // namespace
}  // namespace talvo::testing
