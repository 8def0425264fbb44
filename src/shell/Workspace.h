#pragma once

#include <string>

namespace talvo {

// The places in the system's settings where the three grants are given.
enum class SettingsPage { microphone = 1, accessibility, inputMonitoring };

// Opens URLs and settings with the desktop's handlers.
class Workspace {
  public:
    // The System Settings panes of a Mac, behind URLs its handler opens.
    static constexpr const char* kMicrophoneSettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    static constexpr const char* kAccessibilitySettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    static constexpr const char* kInputMonitoringSettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

    virtual ~Workspace() = default;
    // False when nothing on this system could open it.
    virtual bool openURL(const std::string& url) = 0;
    // Where a system keeps its settings panes behind URLs, opening the page's URL is all there is
    // to it; other desktops open their settings their own way.
    virtual void openSettings(SettingsPage page) { openURL(macSettingsURL(page)); }

    // The pane of `page` on a Mac, as a URL.
    static std::string macSettingsURL(SettingsPage page);
};

}  // namespace talvo
