#include "platform/linux/DesktopPermissions.h"

#include "platform/linux/PulseAudioEngine.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Permissions");

}  // namespace

DesktopPermissions::DesktopPermissions(Probes probes,
                                       const std::map<std::string, std::string>& environment,
                                       const Clock& clock)
    : probes_(std::move(probes)), clock_(clock) {
    const auto session = environment.find("XDG_SESSION_TYPE");
    if (session != environment.end() && session->second == "wayland") {
        kLog.notice(
            "this is a Wayland session: Talvo hears the chord and pastes only in X11 "
            "applications (through XWayland); Wayland support comes later");
    }
}

void DesktopPermissions::tryMicrophone() {
    microphoneTriedAt_ = clock_.now();
    const Expected<Done> opened = probes_.microphone();
    // No capture device at all is not a refusal: nothing can be granted until one is plugged in.
    const MicrophoneAuthorization now = opened ? MicrophoneAuthorization::authorized
                                        : opened.error().code == PulseAudioEngine::kNoMicrophoneCode
                                            ? MicrophoneAuthorization::restricted
                                            : MicrophoneAuthorization::denied;
    if (now != microphone_) {
        if (opened) {
            kLog.info("microphone: a capture stream opens on the default source");
        } else {
            kLog.error("microphone: %{public}s", opened.error().description);
        }
    }
    microphone_ = now;
}

MicrophoneAuthorization DesktopPermissions::microphoneAuthorization() {
    if (microphone_ == MicrophoneAuthorization::notDetermined ||
        ((microphone_ == MicrophoneAuthorization::denied ||
          microphone_ == MicrophoneAuthorization::restricted) &&
         clock_.now() - microphoneTriedAt_ >= kMicrophoneRetrySeconds)) {
        tryMicrophone();
    }
    return microphone_;
}

void DesktopPermissions::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
    tryMicrophone();
    completion(microphone_ == MicrophoneAuthorization::authorized);
}

bool DesktopPermissions::isAccessibilityTrusted() {
    const bool trusted = probes_.keystrokes();
    if (!trusted && !std::exchange(keystrokesLogged_, true)) {
        kLog.error("no X display with the XTEST extension: Talvo cannot paste");
    } else if (trusted) {
        keystrokesLogged_ = false;
    }
    return trusted;
}

bool DesktopPermissions::isProcessTrusted() {
    return isAccessibilityTrusted();
}

bool DesktopPermissions::checkInputMonitoringAccess() {
    const bool available = probes_.keyEvents();
    if (!available && !std::exchange(keyEventsLogged_, true)) {
        kLog.error(
            "the X server does not report key events (no XInput2): Talvo cannot hear "
            "the chord");
    } else if (available) {
        keyEventsLogged_ = false;
    }
    return available;
}

bool DesktopPermissions::requestInputMonitoringAccess() {
    return checkInputMonitoringAccess();
}

}  // namespace talvo
