#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "account/Account.h"
#include "app/DictationRunner.h"
#include "app/RouteGrace.h"
#include "audio/RecordingSession.h"
#include "backend/Assistant.h"
#include "backend/TranscriptionProvider.h"
#include "backend/UsageEvents.h"
#include "commands/CommandList.h"
#include "input/Hotkey.h"
#include "runtime/Clock.h"
#include "runtime/Json.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/PlatformWords.h"
#include "shell/Updater.h"
#include "ui/HUDPanel.h"
#include "ui/HUDStatus.h"
#include "ui/MicrophoneChoice.h"
#include "ui/OnboardingPresenter.h"
#include "ui/Permissions.h"
#include "ui/SoundCues.h"

namespace talvo {

class AppController;

// The long-lived components the controller owns, created by the composition root in this order.
// The command store and the HUD are created on first use through their factories.
struct AppComponents {
    std::unique_ptr<RecordingSession> session;
    std::unique_ptr<Permissions> permissions;
    std::unique_ptr<TranscriptionProvider> backend;
    std::unique_ptr<Account> auth;
    std::unique_ptr<Assistant> llm;
    std::unique_ptr<Updater> updaterController;
    std::unique_ptr<Hotkey> hotkey;
    std::unique_ptr<OnboardingPresenter> onboardingWindow;
    std::function<std::unique_ptr<CommandList>(Account& auth)> makeCommandStore;
    std::function<std::unique_ptr<HUDPanel>(AppController& controller)> makeHUD;
    // The microphone the user chose; none records from the default.
    std::shared_ptr<MicrophoneChoice> microphones;
    // The cues that tell the dictation's steps, and the pause of media while listening; none
    // plays or pauses nothing.
    std::shared_ptr<SoundCues> cues;
    std::shared_ptr<MediaPause> media;
    std::unique_ptr<DictationRunner> dictation;
    // One instance shared by the whole process.
    std::shared_ptr<UsageEvents> usage;
};

// What the controller takes from the platform besides its components.
struct AppEnvironment {
    MainQueue& queue;
    // Absolute time in seconds: press and release stamps, every measured interval, "ts".
    const Clock& wallClock;
    // The application became the active one.
    const Signal<>& didBecomeActive;
    // How this desktop's texts name its grants and places.
    PlatformWords words{};
};

// Turns hotkey events into dictations, owns the long-lived components and publishes what the HUD,
// the menu, onboarding and settings show. Main thread only; every closure it hands out holds it
// weakly, so it is always held by a shared pointer.
class AppController : public std::enable_shared_from_this<AppController> {
  public:
    static constexpr double kRouteGraceSeconds = RouteGrace::kSeconds;
    static constexpr double kSignInPromptSeconds = 2.0;
    static constexpr double kHotkeyReinstallSeconds = 1.0;
    // A recording shorter than this was a slip of the keys, not speech: nothing is sent.
    static constexpr double kMinimumRecordingSeconds = 0.3;
    static constexpr double kMicrophoneNoticeSeconds = 3.0;
    static constexpr double kNoticeSeconds = 3.0;
    // How often a recording's new samples go to a stream while the user speaks.
    static constexpr double kStreamFeedSeconds = 0.15;
    // The service takes no longer recording: one reaching it stops by itself and is transcribed,
    // with the HUD counting down for the last stretch.
    static constexpr double kMaximumRecordingSeconds = 600;
    static constexpr double kEndingWarningSeconds = 30;
    // The HUD's failure when the microphone would not start or was lost while recording.
    static constexpr std::string_view kMicrophoneFailedText = "Microphone unavailable";

    // Creates the controller, registers its observers and computes `hudStatus` once.
    static std::shared_ptr<AppController> create(AppEnvironment environment,
                                                 AppComponents components);

    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // Hotkey callbacks. The chord going down opens the microphone ahead of the press, so that
    // the recording's first sample does not wait for the device.
    void prepareRecording();
    void abandonPreparedRecording();
    void beginDictation(double pressTimestamp);
    void endDictation(double releaseTimestamp);
    void markToolUse();
    void releaseToolUse();
    void markCustomCommand(KeyCode keyCode);
    void releaseCustomCommand();
    void cancelDictation();
    // Space tapped with the chord: the recording goes on hands-free until the chord finishes it.
    void lockRecording();
    // The chord turned out to be part of another shortcut: the recording it started is dropped
    // without a word, as if it had never been.
    void dropInterruptedRecording();
    void handleAccessibilityLost();

    void refreshHUDStatus();

    // Start-up and lifecycle.
    void start();
    void retryHotkeyInstall();
    bool needsOnboarding() const;
    void reportHeartbeat();
    void syncHotkeyLetters();
    void handleAppDidBecomeActive();
    // The recording under way is streamed, for tests.
    bool streaming() const { return stream_ != nullptr; }
    // Says `message` on the HUD for a moment, outside a dictation (a paste asked for from the
    // history that did not land); a dictation under way keeps the HUD for its own states, and a
    // press ends the notice.
    void showNotice(const std::string& message);
    // The chord as the user knows it, which the HUD of a locked recording names.
    void setChordText(std::string chord);
    bool recordingLocked() const { return locked_; }

    // Published state.
    Observable<bool> toolUseModeForCurrentRecording{false};
    Observable<bool> toolUseFlavorHeld{false};
    Observable<std::optional<DictationCommand>> customCommandForCurrentRecording{std::nullopt};
    Observable<std::optional<DictationCommand>> customCommandFlavorHeld{std::nullopt};
    Observable<bool> hotkeyActive{false};
    Observable<HUDStatus> hudStatus{HUDStatus::loadingProvider()};
    Observable<bool> isTranscribing{false};

    // Dictation bookkeeping.
    long activeDictationID() const { return activeDictationID_; }
    // The most recently started dictation task that is still running.
    std::optional<TaskHandle> currentDictationTask() const {
        if (runningDictations_.empty()) {
            return std::nullopt;
        }
        return runningDictations_.rbegin()->second;
    }
    bool showingSignInPrompt() const { return showingSignInPrompt_; }
    const Json& lastHeartbeat() const { return lastHeartbeat_; }
    MainQueue& queue() { return queue_; }
    const Clock& wallClock() const { return wallClock_; }

  private:
    // The components, for the controller's own use.
    RecordingSession& session() { return *session_; }
    Permissions& permissions() { return *permissions_; }
    TranscriptionProvider& backend() { return *backend_; }
    Account& auth() { return *auth_; }
    Assistant& llm() { return *llm_; }
    Updater& updaterController() { return *updaterController_; }
    Hotkey& hotkey() { return *hotkey_; }
    UsageEvents& usage() { return *usage_; }
    // Created on first use.
    CommandList& commands();
    HUDPanel& hud();
    // Orders the HUD panel out if it exists.
    void hideHUD();

    // The final step of the dictation task `myID`: reports its outcome event unless the task was
    // cancelled, and restores the controller's state unless a newer dictation is under way.
    void finishDictation(long myID, bool cancelled, const Json& event);
    AppController(AppEnvironment environment, AppComponents components);
    void registerObservers();
    void scheduleRouteClear(RouteGrace::Route route);
    void expireRoute(RouteGrace::Route route);
    void clearRoutes();
    void runOnboardingCheck();
    // The recording failed to start or lost its microphone: ends it as a failure.
    void finishFailedRecording();
    // The HUD's status from its sources; none while a notice holds it.
    std::optional<HUDStatus> derivedHUDStatus() const;
    void tickRecordingClock();
    // Listening, with the lock and the time left when they matter.
    HUDStatus recordingStatus() const;
    // Tells the session which microphone the next recording opens.
    void chooseSource();
    void playCue(Cue cue);
    // Where the start cue was heard in `recording` (its first samples), once; false while too
    // little of it is there to tell.
    bool decideCue(std::span<const float> recording, bool ended);
    // The recording's listening ended (released, cancelled, dropped, failed).
    void listeningEnded();
    // The recording's timers: the HUD's clock and the length limit.
    void startRecordingTimers();
    void stopRecordingTimers();
    void recordingReachedLimit();
    // Whether any dictation task is still running, published as `isTranscribing`.
    void publishTranscribing();
    // The recording just started goes to the service as it is made, where the service takes it.
    void startStreaming();
    void feedStream();
    // The stream of the recording under way, its feed stopped; dropping it cancels it.
    std::unique_ptr<TranscriptionStream> takeStream();
    // Runs `action` on the controller if it still exists.
    std::function<void()> weakly(void (AppController::*action)());
    // Holds a notice (the sign-in prompt, no microphone) on the HUD for `seconds`, then hides the
    // HUD, clears `showing` and lets the status follow its sources again.
    static Task<> noticeTimer(std::weak_ptr<AppController> weakSelf, double seconds,
                              bool AppController::*showing);
    static Task<> refetchCommands(std::weak_ptr<AppController> weakSelf);
    // Runs one dictation to its outcome, shows what the outcome says and ends the dictation.
    static Task<> runDictation(std::weak_ptr<AppController> weakSelf, MainQueue& queue,
                               DictationRunner& runner, DictationJob job);

    MainQueue& queue_;
    const Clock& wallClock_;
    const Signal<>& didBecomeActive_;
    const PlatformWords words_;

    std::unique_ptr<RecordingSession> session_;
    std::unique_ptr<Permissions> permissions_;
    std::unique_ptr<TranscriptionProvider> backend_;
    std::unique_ptr<Account> auth_;
    std::unique_ptr<CommandList> commands_;
    std::unique_ptr<Assistant> llm_;
    std::unique_ptr<Updater> updaterController_;
    std::unique_ptr<Hotkey> hotkey_;
    std::unique_ptr<HUDPanel> hud_;
    std::unique_ptr<OnboardingPresenter> onboardingWindow_;
    std::function<std::unique_ptr<CommandList>(Account&)> makeCommandStore_;
    RouteGrace routeGrace_;
    std::function<std::unique_ptr<HUDPanel>(AppController&)> makeHUD_;
    std::unique_ptr<DictationRunner> dictation_;
    std::shared_ptr<UsageEvents> usage_;
    std::shared_ptr<MicrophoneChoice> microphones_;
    std::shared_ptr<SoundCues> cues_;
    std::shared_ptr<MediaPause> media_;

    long activeDictationID_ = 0;
    double pressCapturedAt_ = 0;
    double beginEntryAt_ = 0;
    SubscriptionSet cancellables_;
    std::optional<RepeatingTimer> hotkeyReinstallTimer_;
    Json lastHeartbeat_ = Json::object();
    // A press asked the session to record and nothing has stopped it since.
    bool recordingRequested_ = false;
    // Every dictation task that has not finished, by its dictation ID; each can be cancelled on
    // its own.
    std::map<long, TaskHandle> runningDictations_;
    bool showingSignInPrompt_ = false;
    // The HUD says for a moment that no microphone can be used; freezes `hudStatus` like the
    // sign-in prompt.
    bool showingMicrophoneNotice_ = false;
    bool showingPasteNotice_ = false;
    // The recording under way as it is streamed, how much of it has gone, and the feed's timer.
    std::unique_ptr<TranscriptionStream> stream_;
    std::size_t streamedSamples_ = 0;
    std::optional<RepeatingTimer> streamFeed_;
    std::uint64_t pasteNoticeNumber_ = 0;
    // The recording under way was locked with Space.
    bool locked_ = false;
    std::string chordText_ = "Control+Alt";
    std::optional<RepeatingTimer> recordingClock_;
    WorkItem recordingLimit_;
    // The start cue played for the recording under way, and where the microphone heard it once
    // that is known: until then, nothing of the recording goes to the service.
    bool cueUndecided_ = false;
    std::optional<CueKeepOut::Stretch> cueHeard_;
    // Until when the HUD says the default microphone stands in for the chosen one.
    double microphoneNoteUntil_ = 0;
    bool onboardingChecked_ = false;
};

}  // namespace talvo
