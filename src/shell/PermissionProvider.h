#pragma once

#include <functional>
#include <string_view>

namespace talvo {

// The platform's capture authorization for audio; the numbers are the platform's own and travel
// in usage events.
enum class MicrophoneAuthorization {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3
};

std::string_view microphoneAuthorizationName(MicrophoneAuthorization authorization);

// The operating system's answers about the three grants.
class PermissionProvider {
  public:
    virtual ~PermissionProvider() = default;

    virtual MicrophoneAuthorization microphoneAuthorization() = 0;
    // Asks for microphone access; the system prompts only while the status is not determined.
    // `completion` may be called on any thread, once.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;
    virtual bool isAccessibilityTrusted() = 0;
    // Whether the process may listen to keyboard events.
    virtual bool checkInputMonitoringAccess() = 0;
    // Asks for keyboard-listening access; returns whether it was granted right away, or the
    // system asks the user itself, so that there are no settings to open.
    virtual bool requestInputMonitoringAccess() = 0;
    // Asks for Accessibility where the system asks the user itself; whether it does. Elsewhere
    // only its settings grant it.
    virtual bool requestAccessibilityAccess() { return false; }
};

}  // namespace talvo
