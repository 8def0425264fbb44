/*
 * Runs one table of desktops, settings pages and installed programs through desktopSettingsCommand
 * and compares the chosen command with the expected one. The installed programs come from a set in
 * each case, so the result does not depend on the machine that runs the test.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/linux/SettingsLaunchers.h"

namespace talvo::testing {
namespace {

TEST(SettingsLaunchersTest, EachDesktopOpensItsOwnSoundOrKeyboardSettingsWhenInstalled) {
    const std::set<std::string> everything = {
        "gnome-control-center",    "systemsettings",      "pavucontrol",
        "xfce4-keyboard-settings", "mate-volume-control", "cinnamon-settings",
        "lxqt-config-input",       "pavucontrol-qt",      "mate-keyboard-properties"};
    struct Case {
        SettingsPage page;
        const char* desktop;
        std::set<std::string> installed;
        std::optional<LaunchCommand> expected;
    };
    // The desktop string is a colon-separated list: "ubuntu:GNOME" and "Unknown:KDE" both pass
    // over a name with no entry and use the next one. The microphone page can still fall back to
    // pavucontrol when no desktop is named, as "::" shows, while the two keyboard pages give
    // nothing.
    const std::vector<Case> cases = {
        {SettingsPage::microphone, "GNOME", everything,
         LaunchCommand{"gnome-control-center", {"sound"}}},
        {SettingsPage::accessibility, "ubuntu:GNOME", everything,
         LaunchCommand{"gnome-control-center", {"keyboard"}}},
        {SettingsPage::inputMonitoring, "KDE", everything,
         LaunchCommand{"systemsettings", {"kcm_keyboard"}}},
        {SettingsPage::microphone, "XFCE", everything, LaunchCommand{"pavucontrol", {}}},
        {SettingsPage::microphone, "X-Cinnamon", everything,
         LaunchCommand{"cinnamon-settings", {"sound"}}},
        // Named but not installed: the next name, then the mixer, then nothing.
        {SettingsPage::microphone, "GNOME", {"pavucontrol"}, LaunchCommand{"pavucontrol", {}}},
        {SettingsPage::accessibility, "GNOME", {"pavucontrol"}, std::nullopt},
        {SettingsPage::accessibility, "Unknown:KDE", everything,
         LaunchCommand{"systemsettings", {"kcm_keyboard"}}},
        {SettingsPage::inputMonitoring, "", everything, std::nullopt},
        {SettingsPage::microphone, "", {}, std::nullopt},
        {SettingsPage::microphone, "::", everything, LaunchCommand{"pavucontrol", {}}},
    };
    for (const Case& c : cases) {
        const auto installed = [&](const std::string& program) {
            return c.installed.count(program) > 0;
        };
        // The page is an enum, so it is cast to int to be printable when a case fails.
        EXPECT_EQ(desktopSettingsCommand(c.page, c.desktop, installed), c.expected)
            << c.desktop << " page " << static_cast<int>(c.page);
    }
}

}  // namespace
}  // namespace talvo::testing
