// Reads the command line and runs Talvo on the desktop or, without a window system, headless.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "composition/Launch.h"
#include "composition/Process.h"
#include "runtime/Log.h"

namespace {

constexpr talvo::Logger kLog("App");

}  // namespace

// Exit status 2 stands for a command line, a missing display or a configuration that stops the
// start. The order of the steps decides what each option needs: help and version come before any
// preparation, and the two printing options come before the display check.
int main(int argc, char** argv) {
    using namespace talvo;
    const Expected<LaunchOptions> options =
        parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "talvo: " << options.error().description << '\n';
        return 2;
    }
    if (options->action == LaunchOptions::Action::help) {
        std::cout << helpText();
        return EXIT_SUCCESS;
    }
    if (options->action == LaunchOptions::Action::version) {
        std::cout << versionText(TALVO_VERSION, TALVO_BUILD_NUMBER);
        return EXIT_SUCCESS;
    }

    const Environment environment = environmentVariables();
    // A failure is kept here and not reported yet, since the options handled before the check
    // further down work without a valid configuration.
    const Expected<ServiceConfiguration> configuration = prepareProcess(environment);
    if (options->compositorConfig) {
        return printCompositorConfig(argc, argv, *options->compositorConfig);
    }
    if (options->history) {
        return printHistory(environment, *options->history);
    }
    std::string why;
    const bool desktop = mayShowWindows(environment, options->headless, why);
    // What only a desktop can carry out, named as it was asked for.
    std::string_view needsDisplay;
    // The first match names the option in the message. Showing the panel or the history has no
    // branch of its own below: those options travel on to `runDesktop`.
    if (options->showPanel) {
        needsDisplay = "--show-panel";
    } else if (options->showHistory) {
        needsDisplay = kShowHistoryOption;
    } else if (options->pasteLast) {
        needsDisplay = kPasteLastOption;
    } else if (options->holdCommand) {
        needsDisplay = holdCommandOption(*options->holdCommand);
    }
    // Must come before the hand-over branches, so that they run only with a display.
    if (!desktop && !needsDisplay.empty()) {
        std::cerr << "talvo: " << needsDisplay << " needs a display (" << why << ")\n";
        return 2;
    }
    // Carried out by the running instance, whatever the configuration: no need to read it.
    if (options->holdCommand) {
        return handHoldCommand(argc, argv, *options->holdCommand);
    }
    if (options->pasteLast) {
        return handPasteLast(argc, argv);
    }
    // From here on Talvo itself starts, which does need the configuration.
    if (!configuration) {
        kLog.error("cannot start: %{public}s", configuration.error().description);
        return 2;
    }
    if (desktop) {
        return runDesktop(argc, argv, *options, environment, *configuration);
    }
    kLog.notice("running headless: %{public}s", why);
    return runHeadless(environment, *configuration);
}
