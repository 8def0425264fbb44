#pragma once

#include "runtime/Task.h"
#include "runtime/WeakOwner.h"
#include "shell/PermissionProvider.h"
#include "shell/Workspace.h"
#include "ui/Permissions.h"

namespace talvo {

// The current state of the microphone, Accessibility and Input Monitoring grants, re-read on
// request. Main thread only.
class PermissionStatus final : public Permissions {
  public:
    PermissionStatus(PermissionProvider& provider, Workspace& workspace);

    void refresh() override;
    // Suspends until the system answers, re-reads the status and returns whether access was
    // granted.
    Task<bool> requestMicrophone();
    void requestInputMonitoring();

    void openMicrophoneSettings() { workspace_.openSettings(SettingsPage::microphone); }
    // Where the system asks the user itself, it asks; else its settings open.
    void openAccessibilitySettings();
    void openInputMonitoringSettings() { workspace_.openSettings(SettingsPage::inputMonitoring); }

    const Observable<MicrophoneAuthorization>& microphone() const override { return microphone_; }
    const Observable<bool>& accessibility() const override { return accessibility_; }
    const Observable<bool>& inputMonitoring() const override { return inputMonitoring_; }

  private:
    PermissionProvider& provider_;
    Workspace& workspace_;
    Observable<MicrophoneAuthorization> microphone_;
    Observable<bool> accessibility_;
    Observable<bool> inputMonitoring_;
    WeakOwner owner_;
};

}  // namespace talvo
