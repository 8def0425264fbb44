#pragma once

#include <functional>
#include <string>

#include "runtime/Task.h"
#include "runtime/WeakOwner.h"
#include "ui/PermissionState.h"

namespace talvo {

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
    // Asks for keyboard-listening access; returns whether it was granted right away.
    virtual bool requestInputMonitoringAccess() = 0;
};

// The places in the system's settings where the three grants are given.
enum class SettingsPage { microphone = 1, accessibility, inputMonitoring };

// The System Settings pane of `page` on macOS, as a URL its handler opens.
std::string macSettingsURL(SettingsPage page);

// Opens URLs and settings with the desktop's handlers.
class Workspace {
  public:
    virtual ~Workspace() = default;
    // False when nothing on this system could open it.
    virtual bool openURL(const std::string& url) = 0;
    // Where a system keeps its settings panes behind URLs, opening the page's URL is all there is
    // to it; other desktops open their settings their own way.
    virtual void openSettings(SettingsPage page) { openURL(macSettingsURL(page)); }
};

// The current state of the microphone, Accessibility and Input Monitoring grants, re-read on
// request. Main thread only.
class PermissionStatus final : public PermissionState {
  public:
    static constexpr const char* kMicrophoneSettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    static constexpr const char* kAccessibilitySettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    static constexpr const char* kInputMonitoringSettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

    PermissionStatus(PermissionProvider& provider, Workspace& workspace);

    void refresh() override;
    // Suspends until the system answers, re-reads the status and returns whether access was
    // granted.
    Task<bool> requestMicrophone();
    void requestInputMonitoring();

    void openMicrophoneSettings() { workspace_.openSettings(SettingsPage::microphone); }
    void openAccessibilitySettings() { workspace_.openSettings(SettingsPage::accessibility); }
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
