// The composition root: builds the platform's adapters, hands them to the core and runs the main
// queue until the process is asked to stop.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "commands/HostedCommandTable.h"
#include "net/ServiceURL.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/linux/FilePreferences.h"
#include "platform/linux/LinuxAppInfo.h"
#include "platform/linux/LinuxSecretStore.h"
#include "platform/linux/LogFile.h"
#include "runtime/EventLoopMainQueue.h"
#include "runtime/Log.h"

namespace {

constexpr talvo::Logger kLog("App");

std::map<std::string, std::string> environmentVariables() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    return variables;
}

// $XDG_CONFIG_HOME/talvo, or ~/.config/talvo.
std::filesystem::path configDirectory(const std::map<std::string, std::string>& environment) {
    if (auto xdg = environment.find("XDG_CONFIG_HOME");
        xdg != environment.end() && !xdg->second.empty()) {
        return std::filesystem::path(xdg->second) / "talvo";
    }
    auto home = environment.find("HOME");
    return std::filesystem::path(home != environment.end() ? home->second : ".") / ".config/talvo";
}

// The user's settings file, $XDG_CONFIG_HOME/talvo/settings.json, if there is one.
std::optional<std::string> readSettingsFile(const std::map<std::string, std::string>& environment) {
    std::ifstream file(configDirectory(environment) / "settings.json");
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// $XDG_DATA_HOME/talvo, or ~/.local/share/talvo.
std::filesystem::path dataDirectory(const std::map<std::string, std::string>& environment) {
    if (auto xdg = environment.find("XDG_DATA_HOME");
        xdg != environment.end() && !xdg->second.empty()) {
        return std::filesystem::path(xdg->second) / "talvo";
    }
    auto home = environment.find("HOME");
    return std::filesystem::path(home != environment.end() ? home->second : ".") /
           ".local/share/talvo";
}

talvo::LogLevel logLevelFromEnvironment() {
    const char* value = std::getenv("TALVO_LOG_LEVEL");
    return value != nullptr && std::string_view(value) == "debug" ? talvo::LogLevel::debug
                                                                  : talvo::LogLevel::info;
}

}  // namespace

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

    const std::map<std::string, std::string> environment = environmentVariables();
    // Started from a menu there is no terminal to read: the lines also go to a rotated file.
    const LogLevel level = logLevelFromEnvironment();
    const auto logFile = std::make_shared<LogFileSink>(logDirectory(environment), level);
    setLogSink(std::make_shared<TeeLogSink>(std::make_shared<StderrLogSink>(level), logFile));
    if (const std::optional<std::string> problem = logFile->problem()) {
        kLog.error("no log file: %{public}s", *problem);
    }
    std::string why;
    if (mayShowWindows(environment, options->headless, why)) {
        why = "the desktop shell is not part of this build";
    }
    kLog.notice("running headless: %{public}s", why);
    if (options->showPanel) {
        std::cerr << "talvo: --show-panel needs the desktop application; this one runs headless\n";
        return 2;
    }

    // Termination signals are taken by a waiting thread, which asks the main queue to stop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const Expected<ServiceConfiguration> configuration =
        loadServiceConfiguration(readSettingsFile(environment), environment);
    if (!configuration) {
        kLog.error("cannot start: %{public}s", configuration.error().description);
        return 2;
    }
    // Checked above, so both parse; what a URL may carry of a password stays out of the log.
    kLog.notice("backend %{public}s, account service %{public}s",
                parseServiceURL(configuration->backendURL)->forLog(),
                parseServiceURL(configuration->hostedServiceURL)->forLog());

    EventLoopMainQueue queue;
    SystemWallClock wallClock;
    Signal<> didBecomeActive;
    HeadlessProcessActivity activity;
    HeadlessSystem system(queue);
    LinuxAppInfo appInfo;
    const std::unique_ptr<SecretStore> secrets = makeLinuxSecretStore(dataDirectory(environment));
    HostedServiceClient account(queue, wallClock, *secrets, system, *configuration);
    HostedCommandTable commandTable(account);
    TextInjector injector(queue, system, system);
    FilePreferences preferences(configDirectory(environment) / "preferences.json");

    std::thread signalWaiter([&queue, &signals] {
        int received = 0;
        sigwait(&signals, &received);
        kLog.notice("signal %ld received — quitting", received);
        queue.stop();
    });

    kLog.notice("Talvo starting (headless: no window system or audio adapter attached)");
    AppDelegate delegate(AppEnvironment{queue, wallClock, didBecomeActive},
                         makeAppComponents(queue, wallClock, headlessAdapters(system),
                                           SharedServices{account, commandTable, preferences,
                                                          injector, appInfo, *configuration}),
                         activity);
    queue.post([&delegate] { delegate.applicationDidFinishLaunching(); });
    account.start();
    queue.run();

    signalWaiter.join();
    kLog.notice("Talvo stopped");
    return EXIT_SUCCESS;
}
