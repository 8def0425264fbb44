// The controller's life around the dictations: start-up, the hotkey's install and its letters,
// onboarding, the return of the application to the front, and the heartbeat.

#include "app/AppController.h"
#include "app/Heartbeat.h"
#include "runtime/Log.h"
#include "runtime/PlatformWords.h"

namespace talvo {

namespace {

constexpr Logger kLog("Controller");

}  // namespace

void AppController::start() {
    // The grants are read afresh before the heartbeat, which is built from them. The hotkey's
    // install comes later in this method, so this heartbeat does not yet tell its result.
    permissions_->refresh();
    reportHeartbeat();

    auto weakSelf = weak_from_this();
    // The callbacks are in place before install(), so the first chord finds its handlers. Those
    // that carry an argument lock the weak pointer by hand, because weakly() wraps only methods
    // without parameters.
    hotkey_->setCallbacks(HotkeyCallbacks{
        .onChordDown = weakly(&AppController::prepareRecording),
        .onChordAbandoned = weakly(&AppController::abandonPreparedRecording),
        .onPress =
            [weakSelf](double timestamp) {
                if (auto self = weakSelf.lock()) {
                    self->beginDictation(timestamp);
                }
            },
        .onRelease =
            [weakSelf](double timestamp) {
                if (auto self = weakSelf.lock()) {
                    self->endDictation(timestamp);
                }
            },
        .onChordInterrupted = weakly(&AppController::dropInterruptedRecording),
        .onToolUseActivated = weakly(&AppController::markToolUse),
        .onToolUseDeactivated = weakly(&AppController::releaseToolUse),
        .onCustomCommandActivated =
            [weakSelf](KeyCode keyCode) {
                if (auto self = weakSelf.lock()) {
                    self->markCustomCommand(keyCode);
                }
            },
        .onCustomCommandDeactivated = weakly(&AppController::releaseCustomCommand),
        .onCancelKey = weakly(&AppController::cancelDictation),
        .onLocked = weakly(&AppController::lockRecording),
        .onAccessibilityLost = weakly(&AppController::handleAccessibilityLost),
    });

    hotkeyActive = hotkey_->install();
    syncHotkeyLetters();
    cancellables_.push_back(commands().commands().observe(
        [sync = weakly(&AppController::syncHotkeyLetters)](const auto&) { sync(); },
        {.changesOnly = false, .queue = &queue_}));

    if (!hotkeyActive.get()) {
        kLog.error("hotkey could not be installed — %{public}s permission missing",
                   words_.pasteGrant);
    }

    // Ticks go on after the hotkey is installed, since retryHotkeyInstall() also refreshes the
    // permissions. Each tick posts the retry to the queue instead of running it inside the timer's
    // callback.
    hotkeyReinstallTimer_ = queue_.scheduleRepeating(
        kHotkeyReinstallSeconds,
        [&queue = queue_, retry = weakly(&AppController::retryHotkeyInstall)] {
            queue.post(retry);
        });

    // Posted so that start() returns before the panel is created and prewarmed; hud() builds it on
    // first use.
    queue_.post([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->hud().prewarm();
        }
    });
}

void AppController::syncHotkeyLetters() {
    hotkey_->setActiveLetters(commands().boundKeyCodes());
}

void AppController::retryHotkeyInstall() {
    // Must stay above the early return: with the hotkey active, this refresh is all that a tick
    // does.
    permissions_->refresh();
    if (hotkeyActive.get()) {
        return;
    }
    if (!permissions_->accessibility().get()) {
        return;
    }
    // A failed install leaves hotkeyActive false, so the next tick, one second later, tries again.
    hotkeyActive = hotkey_->install();
}

bool AppController::needsOnboarding() const {
    // One missing item is enough: a signed-in user with the microphone and accessibility granted
    // but no input monitoring still needs onboarding.
    return !auth_->session().get() ||
           permissions_->microphone().get() != MicrophoneAuthorization::authorized ||
           !permissions_->accessibility().get() || !permissions_->inputMonitoring().get();
}

void AppController::runOnboardingCheck() {
    permissions_->refresh();
    if (needsOnboarding()) {
        onboardingWindow_->show();
    }
}

void AppController::handleAppDidBecomeActive() {
    // Grants may have changed while another application was in front, so they are read again
    // before the heartbeat compares them with the last one reported.
    permissions_->refresh();
    reportHeartbeat();
    spawn(queue_, refetchCommands(weak_from_this()));
}

Task<> AppController::refetchCommands(std::weak_ptr<AppController> weakSelf) {
    auto self = weakSelf.lock();
    if (!self) {
        co_return;
    }
    // Not held across the wait: the reload watches its own store's lifetime.
    Task<> reload = self->commands().refetch();
    // The reload has been created by now, so the strong pointer can go; keeping it would hold the
    // controller alive until the reload ends.
    self.reset();
    co_await reload;
}

void AppController::reportHeartbeat() {
    std::optional<Json> heartbeat = heartbeatEvent({
        .microphone = permissions_->microphone().get(),
        .accessibility = permissions_->accessibility().get(),
        .inputMonitoring = permissions_->inputMonitoring().get(),
        .auth = auth_->status().get().kind(),
        .signedIn = auth_->session().get().has_value(),
        .providerId = backend_->id(),
        .provider = backend_->status().get(),
        .hotkeyInstalled = hotkeyActive.get(),
    });
    // An unchanged heartbeat is dropped, so bringing the application to the front repeatedly
    // reports nothing new.
    if (!heartbeat || *heartbeat == lastHeartbeat_) {
        return;
    }
    // Copied before the next line moves the event away; the other order would remember a
    // moved-from value.
    lastHeartbeat_ = *heartbeat;
    usage_->report(std::move(*heartbeat));
}

}  // namespace talvo
