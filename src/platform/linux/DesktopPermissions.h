#pragma once

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "input/HotkeyPorts.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/MainQueue.h"
#include "runtime/WeakOwner.h"
#include "shell/PermissionProvider.h"

namespace talvo {

// The three grants as a Linux desktop has them. No sound server prompts, so the microphone is
// not determined only until a capture stream is first tried (the first time anyone asks), then
// authorized or denied as the server answered; a denial is tried again when asked after
// `kMicrophoneRetrySeconds`, since the server may have started since, and at once on request.
// Accessibility is an X display with XTest, to post the paste keystroke; Input Monitoring is the
// session's raw key events reaching us. Given a queue, the tries after the first run on a thread
// of their own (a sound server may take its time to answer) and the answer they bring is told
// through the change handler; the first is awaited, at start-up, before anything is shown. Main
// thread only.
class DesktopPermissions final : public PermissionProvider, public AccessibilityTrust {
  public:
    static constexpr double kMicrophoneRetrySeconds = 5;

    struct Probes {
        // Whether a capture stream opens on the default source, and if not why.
        std::function<Expected<Done>()> microphone;
        std::function<bool()> keystrokes;
        std::function<bool()> keyEvents;
        // Where the desktop asks the user itself whether Talvo may paste, or which keys it gets:
        // asks, and tells whether it did. Unset where there is nothing to ask.
        std::function<bool()> askForKeystrokes{};
        std::function<bool()> askForKeyEvents{};
    };

    // `clock` times the microphone's retries.
    DesktopPermissions(Probes probes, const Clock& clock, MainQueue* queue = nullptr);
    ~DesktopPermissions() override;
    DesktopPermissions(const DesktopPermissions&) = delete;
    DesktopPermissions& operator=(const DesktopPermissions&) = delete;

    // Called on the main thread when a try away from it changed the microphone's answer.
    void setMicrophoneChangeHandler(std::function<void()> handler) {
        microphoneChanged_ = std::move(handler);
    }

    MicrophoneAuthorization microphoneAuthorization() override;
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    bool isAccessibilityTrusted() override;
    bool checkInputMonitoringAccess() override;
    bool requestInputMonitoringAccess() override;
    bool requestAccessibilityAccess() override;
    bool isProcessTrusted() override;

  private:
    // Tries the microphone, then runs `then` (on the main thread).
    void tryMicrophone(std::function<void()> then = {});
    void settle(const Expected<Done>& opened);

    Probes probes_;
    const Clock& clock_;
    MainQueue* queue_;
    std::thread trying_;
    bool tryingAway_ = false;
    std::vector<std::function<void()>> afterTry_;
    std::function<void()> microphoneChanged_;
    WeakOwner owner_;
    MicrophoneAuthorization microphone_ = MicrophoneAuthorization::notDetermined;
    double microphoneTriedAt_ = 0;
    bool keystrokesLogged_ = false;
    bool keyEventsLogged_ = false;
};

}  // namespace talvo
