/*
 * Checks how a launch request is understood: the arguments are turned into options or refused, the
 * help and version texts are built, and the environment decides whether windows may be shown. The
 * two larger tests are tables of cases walked by a loop, which adds the case's own input to the
 * failure messages so that a broken row can be told from its neighbours. Arguments and environment
 * are handed over as plain values, so the tables do not depend on the machine they run on.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app/CommandLine.h"

namespace talvo {
namespace {

using Action = LaunchOptions::Action;

// A row gives either the full options or the full refusal. The options are compared field by
// field, so a new field of LaunchOptions needs its own EXPECT_EQ in the loop, or a wrong value in
// it would go unnoticed.
TEST(CommandLineTest, ReadsEachOptionAndRefusesAnythingElse) {
    const std::string kCallback = "talvo://login-callback?code=1";
    struct Case {
        // Without the program's name: an empty list is a bare start, which runs with both switches
        // off.
        std::vector<std::string> arguments;
        // The rows fill this by position: action, showPanel, headless, url, holdCommand,
        // compositorConfig, pasteLast, showHistory, history. A field inserted in the middle would
        // shift the values after it.
        std::optional<LaunchOptions> expected;  // none: refused
        std::string errorNames;                 // what the refusal quotes
    };
    // Rows that differ by little mark the rules. Help wins over version, yet --help does not
    // excuse a later --bogus. Repeating --headless or --toggle is harmless, but a second URL or
    // two different hold commands are refused. With --compositor-config= the value is empty, and
    // the sway that follows is not taken in its place. A bare --history means 10 entries, while
    // 99999999999 is refused although it is all digits.
    const std::vector<Case> cases = {
        {{}, LaunchOptions{Action::run, false, false}, ""},
        {{"--help"}, LaunchOptions{Action::help, false, false}, ""},
        {{"-h"}, LaunchOptions{Action::help, false, false}, ""},
        {{"--version"}, LaunchOptions{Action::version, false, false}, ""},
        {{"--version", "--help"}, LaunchOptions{Action::help, false, false}, ""},
        {{"--show-panel"}, LaunchOptions{Action::run, true, false}, ""},
        {{"--headless"}, LaunchOptions{Action::run, false, true}, ""},
        {{"--headless", "--show-panel", "--headless"}, LaunchOptions{Action::run, true, true}, ""},
        // A desktop file's "%u" with no URL.
        {{""}, LaunchOptions{Action::run, false, false}, ""},
        {{"--show-panel", ""}, LaunchOptions{Action::run, true, false}, ""},
        {{"--x"}, std::nullopt, "unknown option \"--x\""},
        {{"-v"}, std::nullopt, "unknown option \"-v\""},
        {{"--headless=1"}, std::nullopt, "unknown option \"--headless=1\""},
        {{"--help", "--bogus"}, std::nullopt, "unknown option \"--bogus\""},
        {{"--"}, std::nullopt, "unknown option \"--\""},
        {{"panel"}, std::nullopt, "unexpected argument \"panel\""},
        {{"-"}, std::nullopt, "unexpected argument \"-\""},
        {{"--show-panel", "file:///tmp/a"}, std::nullopt, "unexpected argument \"file:///tmp/a\""},
        {{"talvo://login-callback?code=1"},
         LaunchOptions{Action::run, false, false, kCallback},
         ""},
        {{kCallback, kCallback}, std::nullopt, "unexpected argument \"" + kCallback + "\""},
        {{"talvox://a"}, std::nullopt, "unexpected argument \"talvox://a\""},
        {{"--hold-start"}, LaunchOptions{Action::run, false, false, {}, HoldCommand::start}, ""},
        {{"--hold-end"}, LaunchOptions{Action::run, false, false, {}, HoldCommand::end}, ""},
        {{"--toggle", "--toggle"},
         LaunchOptions{Action::run, false, false, {}, HoldCommand::toggle},
         ""},
        {{"--cancel"}, LaunchOptions{Action::run, false, false, {}, HoldCommand::cancel}, ""},
        {{"--hold-start", "--hold-end"},
         std::nullopt,
         "give only one of --hold-start, --hold-end, --toggle and --cancel"},
        {{"--toggle=1"}, std::nullopt, "unknown option \"--toggle=1\""},
        {{"--compositor-config", "sway"},
         LaunchOptions{Action::run, false, false, {}, {}, "sway"},
         ""},
        {{"--compositor-config=sway"},
         LaunchOptions{Action::run, false, false, {}, {}, "sway"},
         ""},
        {{"--compositor-config"},
         std::nullopt,
         "--compositor-config takes the compositor's name: sway"},
        {{"--compositor-config", "hyprland"},
         std::nullopt,
         "--compositor-config takes the compositor's name: sway"},
        {{"--compositor-config=", "sway"},
         std::nullopt,
         "--compositor-config takes the compositor's name: sway"},
        {{"--paste-last"}, LaunchOptions{Action::run, false, false, {}, {}, {}, true}, ""},
        {{"--show-history"}, LaunchOptions{Action::run, false, false, {}, {}, {}, false, true}, ""},
        {{"--history"}, LaunchOptions{Action::run, false, false, {}, {}, {}, false, false, 10}, ""},
        {{"--history", "3"},
         LaunchOptions{Action::run, false, false, {}, {}, {}, false, false, 3},
         ""},
        // The count is taken only when it is a number.
        {{"--history", "--show-panel"},
         LaunchOptions{Action::run, true, false, {}, {}, {}, false, false, 10},
         ""},
        {{"--history", "99999999999"}, std::nullopt, "--history takes a count of entries"},
    };
    for (const Case& c : cases) {
        // The quotes keep an empty argument visible: --show-panel followed by an empty one is
        // shown as talvo '--show-panel' ''.
        std::string shown = "talvo";
        for (const std::string& argument : c.arguments) {
            shown += " '" + argument + "'";
        }
        const Expected<LaunchOptions> parsed = parseCommandLine(c.arguments);
        // Asserted rather than expected, because the branches below read the options or the error
        // according to c.expected, and a mismatch would have them read the one that is not there.
        ASSERT_EQ(parsed.ok(), c.expected.has_value()) << shown;
        if (c.expected) {
            EXPECT_EQ(parsed->action, c.expected->action) << shown;
            EXPECT_EQ(parsed->showPanel, c.expected->showPanel) << shown;
            EXPECT_EQ(parsed->headless, c.expected->headless) << shown;
            EXPECT_EQ(parsed->url, c.expected->url) << shown;
            EXPECT_EQ(parsed->holdCommand, c.expected->holdCommand) << shown;
            EXPECT_EQ(parsed->compositorConfig, c.expected->compositorConfig) << shown;
            EXPECT_EQ(parsed->pasteLast, c.expected->pasteLast) << shown;
            EXPECT_EQ(parsed->history, c.expected->history) << shown;
            EXPECT_EQ(parsed->showHistory, c.expected->showHistory) << shown;
        } else {
            EXPECT_EQ(parsed.error().code, 2) << shown;
            // The whole description is compared, so for --x it must read: unknown option "--x";
            // see talvo --help.
            EXPECT_EQ(parsed.error().description, c.errorNames + "; see talvo --help");
        }
    }
}

// Looks for the names alone, so the wording around them can change freely, while dropping one of
// those listed fails with that name in the message.
TEST(CommandLineTest, HelpNamesEveryOptionTheEnvironmentAndTheLog) {
    const std::string help = helpText();
    // The comma in "-h," matters: a bare "-h" is also part of "--help" and "--headless", and
    // finding it would prove nothing about the short form.
    for (const char* expected :
         {"--help", "-h,", "--version", "--show-panel", "--headless", "--hold-start", "--hold-end",
          "--toggle", "--cancel", "TALVO_BACKEND_URL", "TALVO_HOSTED_SERVICE_URL",
          "TALVO_PUBLISHABLE_KEY", "TALVO_LOG_LEVEL", "$XDG_STATE_HOME/talvo/talvo.log"}) {
        EXPECT_NE(help.find(expected), std::string::npos) << expected;
    }
    EXPECT_EQ(help.back(), '\n');
    EXPECT_EQ(versionText("0.1.0", "42"), "talvo 0.1.0 (build 42)\n");
}

TEST(CommandLineTest, WindowsNeedADisplayAndNoHeadlessRequest) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool headlessRequested;
        std::string why;  // empty: windows may be shown
    };
    const std::string noDisplay = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    // An empty DISPLAY counts as unset. The offscreen platform needs no display, and its name is
    // matched whole, up to a colon: "offscreen:fontengine=freetype" passes, "offscreenx" does not.
    // A headless request outranks both a display and the offscreen platform.
    const std::vector<Case> cases = {
        {{{"DISPLAY", ":0"}}, false, ""},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, false, ""},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false, ""},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, false, ""},
        {{{"QT_QPA_PLATFORM", "offscreen:fontengine=freetype"}}, false, ""},
        {{{"DISPLAY", ":0"}}, true, "--headless was given"},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true, "--headless was given"},
        {{}, false, noDisplay},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false, noDisplay},
        {{{"QT_QPA_PLATFORM", "xcb"}}, false, noDisplay},
        {{{"QT_QPA_PLATFORM", "offscreenx"}}, false, noDisplay},
    };
    for (const Case& c : cases) {
        std::string shown = c.headlessRequested ? "--headless" : "";
        for (const auto& [name, value] : c.environment) {
            shown += " " + name + "='" + value + "'";
        }
        // Starts with stale text so that the rows expecting an empty reason also prove that
        // mayShowWindows clears it when windows are allowed.
        std::string why = "left from before";
        EXPECT_EQ(mayShowWindows(c.environment, c.headlessRequested, why), c.why.empty()) << shown;
        EXPECT_EQ(why, c.why) << shown;
    }
}

}  // namespace
}  // namespace talvo
