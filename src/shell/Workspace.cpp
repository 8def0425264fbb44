/*
 * Maps each settings page to the URL of its Mac pane; `inputMonitoring` leaves the switch and
 * takes the final return.
 */
#include "shell/Workspace.h"

namespace talvo {

std::string Workspace::macSettingsURL(SettingsPage page) {
    switch (page) {
        case SettingsPage::microphone:
            return kMicrophoneSettingsURL;
        case SettingsPage::accessibility:
            return kAccessibilitySettingsURL;
        case SettingsPage::inputMonitoring:
            break;
    }
    return kInputMonitoringSettingsURL;
}

}  // namespace talvo
