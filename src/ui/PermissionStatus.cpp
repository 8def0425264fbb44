/*
 * Mirrors the provider's three permission answers into observables and runs the requests that may
 * change them. The constructor reads all three, so observers find real values before the first
 * `refresh`. Opening a settings page reads nothing back, so a grant given there shows after a
 * later read.
 */
#include "ui/PermissionStatus.h"

namespace talvo {

PermissionStatus::PermissionStatus(PermissionProvider& provider, Workspace& workspace)
    : provider_(provider),
      workspace_(workspace),
      microphone_(provider.microphoneAuthorization()),
      accessibility_(provider.isAccessibilityTrusted()),
      inputMonitoring_(provider.checkInputMonitoringAccess()) {}

void PermissionStatus::refresh() {
    microphone_ = provider_.microphoneAuthorization();
    accessibility_ = provider_.isAccessibilityTrusted();
    inputMonitoring_ = provider_.checkInputMonitoringAccess();
}

Task<bool> PermissionStatus::requestMicrophone() {
    // This object may be destroyed while the coroutine is suspended, so its members are touched
    // afterwards only if the token has not expired.
    const auto alive = owner_.token();
    PermissionProvider& provider = provider_;
    const bool granted = co_await suspendUntil<bool>([&provider](Continuation<bool> continuation) {
        provider.requestMicrophoneAccess(
            [continuation](bool answer) { continuation.resume(answer); });
    });
    if (!alive.expired()) {
        microphone_ = provider_.microphoneAuthorization();
    }
    co_return granted;
}

void PermissionStatus::openAccessibilitySettings() {
    if (!provider_.requestAccessibilityAccess()) {
        workspace_.openSettings(SettingsPage::accessibility);
    }
}

void PermissionStatus::requestInputMonitoring() {
    const bool granted = provider_.requestInputMonitoringAccess();
    // Read before the settings open; the request's own answer, not this value, decides whether
    // they do.
    inputMonitoring_ = provider_.checkInputMonitoringAccess();
    if (!granted) {
        openInputMonitoringSettings();
    }
}

}  // namespace talvo
