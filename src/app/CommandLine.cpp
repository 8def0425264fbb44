/*
 * Turns the program's arguments into launch options in one pass from left to right, and stops with
 * a usage error at the first argument it cannot accept. Parsing only records what was asked for;
 * acting on it is left to the caller. Hold commands and their option names are matched through one
 * table, read in both directions. The help and version texts and the decision whether windows can
 * be opened depend only on what is passed in, and no function here keeps state between calls.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

namespace talvo {

namespace {

constexpr long kUsageError = 2;

// A variable that is present but empty counts as not set, so DISPLAY="" is no display.
bool isSet(const std::map<std::string, std::string>& environment, const std::string& name) {
    const auto found = environment.find(name);
    return found != environment.end() && !found->second.empty();
}

// Both lookups below read this table, so a command and its option cannot drift apart. A new
// HoldCommand needs a row here, or it has no option and cannot be parsed.
constexpr std::pair<HoldCommand, std::string_view> kHoldCommandOptions[] = {
    {HoldCommand::start, "--hold-start"},
    {HoldCommand::end, "--hold-end"},
    {HoldCommand::toggle, "--toggle"},
    {HoldCommand::cancel, "--cancel"},
};

}  // namespace

std::string_view holdCommandOption(HoldCommand command) {
    for (const auto& [each, option] : kHoldCommandOptions) {
        if (each == command) {
            return option;
        }
    }
    // Reached only for a command without a row in the table; the caller gets an empty view.
    return {};
}

std::optional<HoldCommand> holdCommandFromOption(std::string_view option) {
    for (const auto& [command, each] : kHoldCommandOptions) {
        // The whole argument must match: "--toggle=1" finds no command and ends as an unknown
        // option in parseCommandLine().
        if (each == option) {
            return command;
        }
    }
    return std::nullopt;
}

Expected<LaunchOptions> parseCommandLine(const std::vector<std::string>& arguments) {
    LaunchOptions options;
    bool help = false;
    bool version = false;
    // An iterator rather than a range loop, because options that take a value step over the
    // following argument themselves.
    for (auto next = arguments.begin(); next != arguments.end(); ++next) {
        const std::string& argument = *next;
        if (argument.empty()) {
            continue;
        }
        if (argument == "--compositor-config" || argument.starts_with("--compositor-config=")) {
            std::string name;
            // Longer than the bare option means the "=" form: in "--compositor-config=sway" the
            // "=" is at index 19, and the name is what follows from index 20. Nothing after the
            // "=" gives an empty name.
            if (argument.size() > std::string_view("--compositor-config").size()) {
                name = argument.substr(argument.find('=') + 1);
            } else if (std::next(next) != arguments.end()) {
                // Whatever comes next is taken as the name, even another option, and the check
                // below then refuses it. With no argument left the name stays empty and is refused
                // too.
                name = *++next;
            }
            if (std::find(std::begin(kConfigurableCompositors), std::end(kConfigurableCompositors),
                          name) == std::end(kConfigurableCompositors)) {
                return fail("CommandLine", kUsageError,
                            "--compositor-config takes the compositor's name: sway; see talvo "
                            "--help");
            }
            options.compositorConfig = name;
            continue;
        }
        if (argument == "--history") {
            // The default is set first, so it stands when no number follows. In "--history -5" the
            // "-5" is not all digits: it is left for the next round, which rejects it as an
            // unknown option.
            options.history = kHistoryLinesByDefault;
            // The count is the next argument when it is a number.
            if (std::next(next) != arguments.end() && !std::next(next)->empty() &&
                std::all_of(std::next(next)->begin(), std::next(next)->end(),
                            [](unsigned char c) { return std::isdigit(c) != 0; })) {
                const std::string& count = *++next;
                // Nine digits reach at most 999999999, which fits an unsigned long of 32 bits, so
                // std::stoul below cannot throw for range. The limit is on length, not value:
                // "0000000005" is refused as well.
                if (count.size() > 9) {
                    return fail("CommandLine", kUsageError,
                                "--history takes a count of entries; see talvo --help");
                }
                options.history = static_cast<std::size_t>(std::stoul(count));
            }
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            // Only noted here, so that the remaining arguments are still checked: "--help --bogus"
            // is an error, not the help text.
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--show-panel") {
            options.showPanel = true;
        } else if (argument == "--headless") {
            options.headless = true;
        } else if (argument == kPasteLastOption) {
            options.pasteLast = true;
        } else if (argument == kShowHistoryOption) {
            options.showHistory = true;
        } else if (const std::optional<HoldCommand> command = holdCommandFromOption(argument)) {
            // Two different ones would leave the hold to the order they arrive in.
            if (options.holdCommand && *options.holdCommand != *command) {
                // Repeating the same option passes: "--toggle --toggle" is one toggle.
                return fail("CommandLine", kUsageError,
                            "give only one of --hold-start, --hold-end, --toggle and --cancel; "
                            "see talvo --help");
            }
            options.holdCommand = command;
        } else if (argument.rfind("talvo:", 0) == 0 && !options.url) {
            // Only the first URL gets here; a second one falls through to the unexpected-argument
            // error.
            options.url = argument;
        } else if (argument.size() > 1 && argument.front() == '-') {
            // A lone "-" is too short for this branch and is reported as an unexpected argument
            // instead.
            return fail("CommandLine", kUsageError,
                        "unknown option \"" + argument + "\"; see talvo --help");
        } else {
            return fail("CommandLine", kUsageError,
                        "unexpected argument \"" + argument + "\"; see talvo --help");
        }
    }
    // Asking for help beats asking for the version; either means not starting.
    if (help) {
        options.action = LaunchOptions::Action::help;
    } else if (version) {
        options.action = LaunchOptions::Action::version;
    }
    return options;
}

std::string helpText() {
    // Written by hand, so it must be kept in step with the parser: the "(10)" repeats
    // kHistoryLinesByDefault, and "The first four" relies on the order of the variables listed
    // above it.
    return "Usage: talvo [option]... [talvo://...]\n"
           "Push-to-talk dictation for the desktop.\n"
           "\n"
           "Options:\n"
           "  -h, --help        print this help and exit\n"
           "      --version     print the version and exit\n"
           "      --show-panel  open the menu panel (in the running instance, if there is one)\n"
           "      --headless    run without the window system\n"
           "      --hold-start  start dictating in the running instance, as holding the chord\n"
           "      --hold-end    finish that dictation, as letting the chord go\n"
           "      --toggle      start dictating, or finish the dictation a toggle started\n"
           "      --cancel      cancel the dictation under way\n"
           "      --compositor-config sway\n"
           "                    print the key bindings to add to sway's configuration\n"
           "      --show-history\n"
           "                    open the history window (in the running instance, if there is "
           "one)\n"
           "      --paste-last  paste the last dictation, in the running instance\n"
           "      --history [N] print the newest N entries of the history (10) as JSON lines\n"
           "  talvo://...       a sign-in answer from the browser, for the running instance\n"
           "The hold options are for desktops where Talvo cannot see the chord: bind them to keys\n"
           "in the desktop's keyboard settings.\n"
           "\n"
           "Environment:\n"
           "  TALVO_BACKEND_URL         the backend's URL\n"
           "  TALVO_HOSTED_SERVICE_URL  the account service's URL\n"
           "  TALVO_PUBLISHABLE_KEY     the account service's publishable key\n"
           "  TALVO_UPDATE_FEED_URL     the release feed \"Check for Updates…\" reads\n"
           "  TALVO_LOG_LEVEL           \"debug\" to log more\n"
           "The first four override $XDG_CONFIG_HOME/talvo/settings.json (~/.config/talvo).\n"
           "\n"
           "The log is written to $XDG_STATE_HOME/talvo/talvo.log (~/.local/state/talvo).\n";
}

std::string versionText(std::string_view version, std::string_view build) {
    return "talvo " + std::string(version) + " (build " + std::string(build) + ")\n";
}

bool mayShowWindows(const std::map<std::string, std::string>& environment, bool headlessRequested,
                    std::string& why) {
    // Tested before the environment, so the option wins even where a display exists.
    if (headlessRequested) {
        why = "--headless was given";
        return false;
    }
    // Qt reads "offscreen:option=value"; only the platform's name matters here.
    const auto platform = environment.find("QT_QPA_PLATFORM");
    // Without a colon, find() returns npos and substr() keeps the whole value, so "offscreen" and
    // "offscreen:option=value" both match.
    const bool offscreen = platform != environment.end() &&
                           platform->second.substr(0, platform->second.find(':')) == "offscreen";
    // One of the two display variables is enough, and the offscreen platform needs neither.
    if (!offscreen && !isSet(environment, "DISPLAY") && !isSet(environment, "WAYLAND_DISPLAY")) {
        why = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
        return false;
    }
    // Clears whatever the caller's string held before, so a reason is present only with a refusal.
    why.clear();
    return true;
}

}  // namespace talvo
