#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/Workspace.h"

namespace talvo {

// A program and its arguments, started without a shell.
struct LaunchCommand {
    std::string program;
    std::vector<std::string> arguments;

    friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// Where Linux desktops keep the settings closest to each grant: the sound settings for the
// microphone, the keyboard settings for the other two. `currentDesktop` is
// $XDG_CURRENT_DESKTOP (names separated by colons, most specific first); `installed` says
// whether a program is on the PATH. None when no known settings program is there.
std::optional<LaunchCommand> desktopSettingsCommand(
    SettingsPage page, std::string_view currentDesktop,
    const std::function<bool(const std::string&)>& installed);

// Our help page for a grant, for desktops whose settings we do not know.
std::string settingsHelpURL(SettingsPage page);

}  // namespace talvo
