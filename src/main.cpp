// The composition root: builds the platform's adapters, hands them to the core and runs the main
// queue until the process is asked to stop.

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

#include "account/AuthManager.h"
#include "account/BrowserAuthSession.h"
#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/Composition.h"
#include "app/UpdateCheck.h"
#include "backend/DataExport.h"
#include "commands/CommandStore.h"
#include "commands/HostedCommandTable.h"
#include "net/ServiceURL.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/linux/DesktopPermissions.h"
#include "platform/linux/FilePreferences.h"
#include "platform/linux/LinuxAppInfo.h"
#include "platform/linux/LinuxSecretStore.h"
#include "platform/linux/LogFile.h"
#include "platform/linux/PulseAudioEngine.h"
#include "platform/linux/XdgDirectories.h"
#include "platform/qt/DesktopShell.h"
#include "platform/qt/MenuPanelBridge.h"
#include "platform/qt/OnboardingBridge.h"
#include "platform/qt/QtAlerts.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtHUD.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtScreens.h"
#include "platform/qt/QtWorkspace.h"
#include "platform/qt/SettingsBridge.h"
#include "platform/x11/X11ClipboardReader.h"
#include "platform/x11/X11KeyTap.h"
#include "platform/x11/X11KeystrokePoster.h"
#include "platform/x11/X11ModifierMonitor.h"
#include "runtime/EventLoopMainQueue.h"
#include "runtime/Json.h"
#include "runtime/Log.h"
#include "runtime/PlatformWords.h"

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

std::filesystem::path configDirectory(const std::map<std::string, std::string>& environment) {
    return talvo::xdgDirectory(environment, "XDG_CONFIG_HOME", ".config");
}

// The user's settings file, $XDG_CONFIG_HOME/talvo/settings.json, if there is one.
std::optional<std::string> readSettingsFile(const std::map<std::string, std::string>& environment) {
    std::ifstream file(configDirectory(environment) / "settings.json");
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::filesystem::path dataDirectory(const std::map<std::string, std::string>& environment) {
    return talvo::xdgDirectory(environment, "XDG_DATA_HOME", ".local/share");
}

// A choice the user made, stored in the preferences under `key` by its name; `fallback` when
// unset or unknown.
template <typename Choice, typename FromName>
Choice storedChoice(talvo::Preferences& preferences, const char* key, FromName fromName,
                    Choice fallback) {
    const std::optional<std::string> name = preferences.data(key);
    if (!name) {
        return fallback;
    }
    if (const std::optional<Choice> choice = fromName(*name)) {
        return *choice;
    }
    kLog.error("unknown %{public}s in the preferences: %{public}s", key, *name);
    return fallback;
}

// The window classes of terminals, which paste with Control+Shift+V: the user's list (a JSON
// array of names) or ours.
talvo::PasteGesturePolicy pasteGesturesFrom(talvo::Preferences& preferences) {
    const std::optional<std::string> stored = preferences.data(talvo::kTerminalClassesPreference);
    if (!stored) {
        return talvo::PasteGesturePolicy();
    }
    std::optional<std::vector<std::string>> classes =
        talvo::PasteGesturePolicy::terminalClassesFromPreference(*stored);
    if (!classes) {
        kLog.error("the terminal list in the preferences is not a list of names; using ours");
        return talvo::PasteGesturePolicy();
    }
    return talvo::PasteGesturePolicy(std::move(*classes));
}

talvo::LogLevel logLevelFromEnvironment() {
    const char* value = std::getenv("TALVO_LOG_LEVEL");
    return value != nullptr && std::string_view(value) == "debug" ? talvo::LogLevel::debug
                                                                  : talvo::LogLevel::info;
}

// The application's long-lived services and the controller over them, the same for the
// headless and the desktop builds: they differ only in the queue and the adapters.
// What the desktop hands the shared services: where pasted text goes and the browser for
// sign-in. The headless system's stand-ins serve where it hands none.
struct Injection {
    talvo::Clipboard* clipboard = nullptr;
    talvo::KeystrokePoster* keystrokes = nullptr;
    talvo::WebAuthSession* browser = nullptr;
};

class Application {
  public:
    Application(talvo::MainQueue& queue, const std::map<std::string, std::string>& environment,
                const talvo::ServiceConfiguration& configuration, Injection injection = {})
        : queue_(queue),
          system_(queue),
          secrets_(talvo::makeLinuxSecretStore(dataDirectory(environment))),
          account_(
              queue, wallClock_, *secrets_,
              injection.browser ? *injection.browser : static_cast<talvo::WebAuthSession&>(system_),
              configuration),
          commandTable_(account_),
          injector_(queue, injection.clipboard ? *injection.clipboard : system_,
                    injection.keystrokes ? *injection.keystrokes : system_),
          preferences_(configDirectory(environment) / "preferences.json"),
          configuration_(configuration) {
        // Checked when loaded, so both parse; what a URL may carry of a password stays out of
        // the log.
        kLog.notice("backend %{public}s, account service %{public}s",
                    talvo::parseServiceURL(configuration.backendURL)->forLog(),
                    talvo::parseServiceURL(configuration.hostedServiceURL)->forLog());
    }

    // Builds the controller from `adapters` and starts it on the queue.
    void start(talvo::PlatformAdapters adapters) {
        using namespace talvo;
        delegate_ = std::make_unique<AppDelegate>(
            AppEnvironment{queue_, wallClock_, didBecomeActive},
            makeAppComponents(queue_, wallClock_, std::move(adapters),
                              SharedServices{account_, commandTable_, preferences_, injector_,
                                             appInfo_, configuration_}),
            activity_);
        queue_.post([this] { delegate_->applicationDidFinishLaunching(); });
        account_.start();
    }

    talvo::HeadlessSystem& system() { return system_; }
    talvo::Preferences& preferences() { return preferences_; }
    talvo::HostedServiceClient& account() { return account_; }
    talvo::TextInjector& injector() { return injector_; }
    talvo::AppController& controller() { return delegate_->controller(); }
    talvo::Signal<> didBecomeActive;

  private:
    talvo::MainQueue& queue_;
    talvo::SystemWallClock wallClock_;
    talvo::HeadlessProcessActivity activity_;
    talvo::HeadlessSystem system_;
    talvo::LinuxAppInfo appInfo_;
    std::unique_ptr<talvo::SecretStore> secrets_;
    talvo::HostedServiceClient account_;
    talvo::HostedCommandTable commandTable_;
    talvo::TextInjector injector_;
    talvo::FilePreferences preferences_;
    const talvo::ServiceConfiguration& configuration_;
    std::unique_ptr<talvo::AppDelegate> delegate_;
};

// Sent to itself when the application ended for another reason, to release the waiting thread.
constexpr int kEndedOnItsOwn = SIGUSR1;

// Termination signals are taken by a waiting thread, which runs `stop`; blocked here before any
// other thread starts, so that every thread inherits the mask.
sigset_t blockTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, kEndedOnItsOwn);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

std::thread waitForTermination(sigset_t signals, std::function<void()> stop) {
    return std::thread([signals, stop = std::move(stop)] {
        int received = 0;
        sigwait(&signals, &received);
        if (received == kEndedOnItsOwn) {
            return;
        }
        kLog.notice("signal %ld received — quitting", received);
        stop();
    });
}

int runHeadless(const std::map<std::string, std::string>& environment,
                const talvo::ServiceConfiguration& configuration) {
    using namespace talvo;
    const sigset_t signals = blockTerminationSignals();
    EventLoopMainQueue queue;
    std::thread signalWaiter = waitForTermination(signals, [&queue] { queue.stop(); });
    kLog.notice("Talvo starting (headless: no window system or audio adapter attached)");
    Application application(queue, environment, configuration);
    application.start(headlessAdapters(application.system()));
    queue.run();
    signalWaiter.join();
    kLog.notice("Talvo stopped");
    return EXIT_SUCCESS;
}

int runDesktop(int argc, char** argv, const talvo::LaunchOptions& options,
               const std::map<std::string, std::string>& environment,
               const talvo::ServiceConfiguration& configuration) {
    using namespace talvo;
    const sigset_t signals = blockTerminationSignals();
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Talvo");
    QApplication::setApplicationVersion(TALVO_VERSION);
    QApplication::setDesktopFileName("app.talvo.desktop");
    QApplication::setWindowIcon(QIcon(":/talvo/resources/images/talvo.svg"));
    // A tray application: closing a window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    DesktopShell shell(TALVO_VERSION, TALVO_BUILD_NUMBER, {});
    if (!shell.start()) {
        QStringList handed;
        if (options.showPanel) {
            handed << "--show-panel";
        }
        if (options.url) {
            handed << QString::fromStdString(*options.url);
        }
        const bool reached = DesktopShell::handToRunningInstance(handed);
        kLog.notice(reached ? "Talvo is already running; it opens its panel"
                            : "Talvo is already running but did not answer");
        return reached ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    QtMainQueue queue;
    std::thread signalWaiter = waitForTermination(signals, [] {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    kLog.notice("Talvo starting on the desktop");
    // The devices' adapters are made after Qt's X connection, whose error handlers they take over.
    X11ModifierMonitor modifiers;
    X11KeyTapFactory keyTaps;
    X11KeystrokePoster keystrokes;
    // Another application's clipboard is read on a thread of its own, so that an owner that
    // never answers holds up neither the HUD nor the clipboard this process serves.
    auto clipboardReader = std::make_shared<X11ClipboardReader>();
    QtClipboard clipboard([clipboardReader] { return clipboardReader->read(); });
    PulseAudioEngineFactory microphone;
    SystemMonotonicClock monotonic;
    DesktopPermissions permissions(
        {probeMicrophone, [&keystrokes] { return keystrokes.hasXTest(); },
         [&modifiers] { return modifiers.rawEventsAvailable(); }},
        environment, monotonic, &queue);
    QtWorkspace workspace;
    QtAlerts alerts;

    BrowserAuthSession browser(queue, workspace);
    Application application(queue, environment, configuration, {&clipboard, &keystrokes, &browser});
    // The user's choices for the keyboard and the paste, from their preferences.
    const FnSubstitute substitute = storedChoice(application.preferences(), kFnSubstitutePreference,
                                                 fnSubstituteFromName, FnSubstitute::none);
    shell.appearance().choose(storedChoice(application.preferences(), kAppearancePreference,
                                           appearanceFromName, Appearance::system));
    modifiers.setFnSubstitute(substitute);
    keyTaps.setFnSubstitute(substitute);
    application.injector().setPasteGestures(pasteGesturesFrom(application.preferences()));

    QtScreens screens;
    const std::optional<std::string> feed = configuration.updateFeedURL.empty()
                                                ? std::nullopt
                                                : std::optional(configuration.updateFeedURL);
    application.start(PlatformAdapters{
        .audio = microphone,
        .modifiers = modifiers,
        .keyTaps = keyTaps,
        .accessibility = permissions,
        .permissions = permissions,
        .workspace = workspace,
        .alerts = alerts,
        .makeUpdater =
            [&queue, &alerts, feed] {
                return std::make_unique<FeedUpdater>(queue, alerts, feed, TALVO_VERSION);
            },
        .makeOnboarding = [&shell] { return std::make_unique<ShellOnboarding>(shell); },
        .makeHUD =
            [&queue, &screens](AppController& controller) {
                return std::make_unique<QtHUD>(
                    queue,
                    HUDSources{controller.hudStatus, controller.toolUseFlavorHeld,
                               controller.customCommandFlavorHeld,
                               controller.session().audioLevel()},
                    screens);
            },
    });
    // The panel's model reaches the concrete account and grants this composition built.
    AppController& controller = application.controller();
    permissions.setMicrophoneChangeHandler([&controller] { controller.permissions().refresh(); });
    MenuPanelBridge menu(controller, dynamic_cast<AuthManager&>(controller.auth()),
                         dynamic_cast<PermissionStatus&>(controller.permissions()),
                         dictationChordText(substitute), TALVO_VERSION, TALVO_BUILD_NUMBER,
                         {[&shell] { shell.showOnboarding(); }, [&shell] { shell.showSettings(); },
                          [] { QCoreApplication::quit(); },
                          [&workspace](const std::string& url) { workspace.openURL(url); }});
    shell.setMenu(&menu);
    OnboardingBridge onboarding(controller, dynamic_cast<AuthManager&>(controller.auth()),
                                dynamic_cast<PermissionStatus&>(controller.permissions()),
                                OnboardingWording::forX11(dictationChordText(substitute)),
                                {[&shell] { shell.closeOnboarding(); },
                                 [&workspace](const std::string& url) { workspace.openURL(url); }});
    shell.setOnboarding(&onboarding);
    DataExportClient exporter(application.account(), configuration);
    std::error_code noProgram;
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/self/exe", noProgram);
    SettingsBridge settings(
        queue, dynamic_cast<CommandStore&>(controller.commands()), controller.auth(), exporter,
        // Beside Talvo's own folder in the configuration base: the session reads "autostart".
        AutostartEntry(configDirectory(environment).parent_path() / "autostart",
                       noProgram ? std::string("talvo") : program.string()),
        {substitute, (logDirectory(environment) / "talvo.log").string(), TALVO_VERSION,
         TALVO_BUILD_NUMBER,
         [&](FnSubstitute chosen) {
             application.preferences().setData(kFnSubstitutePreference,
                                               std::string(fnSubstituteName(chosen)));
             modifiers.setFnSubstitute(chosen);
             keyTaps.setFnSubstitute(chosen);
             menu.setChordText(dictationChordText(chosen));
             onboarding.setChordText(dictationChordText(chosen));
         },
         [&keyTaps] { return keyTaps.refusedGrabs(); }, shell.appearance().chosen(),
         [&](Appearance chosen) {
             application.preferences().setData(kAppearancePreference,
                                               std::string(appearanceName(chosen)));
             shell.appearance().choose(chosen);
         }});
    shell.setSettings(&settings);
    shell.setActions({[] { QCoreApplication::quit(); },
                      [&application, &menu] {
                          application.didBecomeActive.emit();
                          menu.panelOpened();
                      },
                      [&browser](const std::string& url) { browser.deliver(url); }});
    if (options.url) {
        kLog.notice("started with a sign-in answer but no sign-in is waiting for it — ignored");
    }
    if (options.showPanel) {
        shell.showPanel();
    }
    const int status = QApplication::exec();
    shell.closeWindows();
    // The waiter is still in sigwait when the user quit from the panel: release it quietly.
    ::kill(::getpid(), kEndedOnItsOwn);
    signalWaiter.join();
    kLog.notice("Talvo stopped");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace talvo;
    // Texts name this desktop's icon place and computer, not a Mac's.
    setPlatformWords(PlatformWords::linuxDesktop());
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
    const bool desktop = mayShowWindows(environment, options->headless, why);
    if (!desktop && options->showPanel) {
        std::cerr << "talvo: --show-panel needs a display (" << why << ")\n";
        return 2;
    }

    const Expected<ServiceConfiguration> configuration =
        loadServiceConfiguration(readSettingsFile(environment), environment);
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
