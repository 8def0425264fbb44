/*
 * Picks the settings program to launch for a permission page, or a help page address when no
 * program fits. The desktop names are tried in the order given, each looked up in a fixed table,
 * and the first match whose program is installed wins. Sound has one more fallback that needs no
 * desktop match; the keyboard pages have none and end with an empty result.
 */
#include "platform/linux/SettingsLaunchers.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace talvo {

namespace {

struct DesktopSettings {
    std::array<std::string_view, 4> names;  // as $XDG_CURRENT_DESKTOP spells them
    LaunchCommand sound;
    LaunchCommand keyboard;
};

// Built on the first call and kept for the life of the process, so references into it stay valid.
const std::vector<DesktopSettings>& knownDesktops() {
    static const std::vector<DesktopSettings> desktops = {
        {{"gnome", "unity", "budgie", "pantheon"},
         {"gnome-control-center", {"sound"}},
         {"gnome-control-center", {"keyboard"}}},
        {{"kde"}, {"systemsettings", {"kcm_pulseaudio"}}, {"systemsettings", {"kcm_keyboard"}}},
        {{"xfce"}, {"pavucontrol", {}}, {"xfce4-keyboard-settings", {}}},
        {{"mate"}, {"mate-volume-control", {}}, {"mate-keyboard-properties", {}}},
        {{"x-cinnamon", "cinnamon"},
         {"cinnamon-settings", {"sound"}},
         {"cinnamon-settings", {"keyboard"}}},
        {{"lxqt"}, {"pavucontrol-qt", {}}, {"lxqt-config-input", {}}},
    };
    return desktops;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    // The lambda takes an unsigned char because `std::tolower` is undefined for negative values,
    // which a plain char may hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<LaunchCommand> desktopSettingsCommand(
    SettingsPage page, std::string_view currentDesktop,
    const std::function<bool(const std::string&)>& installed) {
    const bool sound = page == SettingsPage::microphone;
    std::string_view rest = currentDesktop;
    // With "ubuntu:GNOME", "ubuntu" matches no row, then "GNOME" is lowered to "gnome" and finds
    // the first one.
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string name = lowered(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (name.empty()) {
            continue;  // the table's unused name slots are empty too
        }
        for (const DesktopSettings& desktop : knownDesktops()) {
            if (std::find(desktop.names.begin(), desktop.names.end(), name) ==
                desktop.names.end()) {
                continue;
            }
            const LaunchCommand& command = sound ? desktop.sound : desktop.keyboard;
            // A matching desktop without its program does not end the search: later rows and names
            // still get their turn.
            if (installed(command.program)) {
                return command;
            }
        }
    }
    // The sound server's own mixer serves any desktop.
    if (sound && installed("pavucontrol")) {
        return LaunchCommand{"pavucontrol", {}};
    }
    return std::nullopt;
}

std::string settingsHelpURL(SettingsPage page) {
    switch (page) {
        case SettingsPage::microphone:
            return "https://talvo.app/help/linux#microphone";
        case SettingsPage::accessibility:
            return "https://talvo.app/help/linux#accessibility";
        case SettingsPage::inputMonitoring:
            break;
    }
    return "https://talvo.app/help/linux#input-monitoring";
}

}  // namespace talvo
