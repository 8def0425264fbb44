#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/Hotkey.h"
#include "runtime/Error.h"

namespace talvo {

// What the user asked for when starting the program.
struct LaunchOptions {
    enum class Action { run, help, version };
    Action action = Action::run;
    // Open the menu panel: in the instance already running, if there is one.
    bool showPanel = false;
    // Run without the window system.
    bool headless = false;
    // A "talvo:" URL the desktop opened with Talvo: the browser ending a sign-in.
    std::optional<std::string> url;
    // A hold for the running instance to carry out (`--hold-start`, `--toggle`, ...): such a
    // launch only hands it over and never starts Talvo.
    std::optional<HoldCommand> holdCommand;
    // Print the bindings to add to this compositor's configuration ("sway") and end.
    std::optional<std::string> compositorConfig;
    // Paste the last dictation, in the running instance.
    bool pasteLast = false;
    // Open the history window, in the running instance if there is one.
    bool showHistory = false;
    // Print the newest entries of the history, this many, as JSON lines, and end.
    std::optional<std::size_t> history;
};

inline constexpr const char* kPasteLastOption = "--paste-last";
inline constexpr const char* kShowHistoryOption = "--show-history";
// How many entries `--history` prints when not told.
inline constexpr std::size_t kHistoryLinesByDefault = 10;

// Reads the arguments after the program's name. One "talvo:" URL may be given, as the desktop's
// URL-scheme handler passes it. An unknown option or a stray argument is an error
// (code 2, the exit status for a usage error) that names it. Empty arguments are skipped: a
// launcher expanding a desktop file's "%u" with no URL may pass one.
Expected<LaunchOptions> parseCommandLine(const std::vector<std::string>& arguments);

// The compositors whose configuration `--compositor-config` prints.
inline constexpr std::string_view kConfigurableCompositors[] = {"sway"};

// The option that asks for `command`, and the command an option asks for (none for any other).
std::string_view holdCommandOption(HoldCommand command);
std::optional<HoldCommand> holdCommandFromOption(std::string_view option);

// The text `--help` prints, ending in a newline.
std::string helpText();

// The text `--version` prints, ending in a newline: "talvo 0.1.0 (build 7)".
std::string versionText(std::string_view version, std::string_view build);

// Whether to open windows: not when `--headless` was given, nor when there is no display to open
// them on (Qt's offscreen platform needs none). When the answer is no, `why` says why.
bool mayShowWindows(const std::map<std::string, std::string>& environment, bool headlessRequested,
                    std::string& why);

}  // namespace talvo
