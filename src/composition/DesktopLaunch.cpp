#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QIcon>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/AuthManager.h"
#include "account/BrowserAuthSession.h"
#include "app/DictationPipeline.h"
#include "app/HistoryActions.h"
#include "app/LocalServerStart.h"
#include "app/UpdateCheck.h"
#include "audio/WavEncoder.h"
#include "backend/DataExport.h"
#include "commands/CommandStore.h"
#include "composition/CoreComposition.h"
#include "composition/DesktopDevices.h"
#include "composition/Launch.h"
#include "input/GlobalHotkey.h"
#include "input/SwayBindings.h"
#include "platform/linux/CanberraCuePlayer.h"
#include "platform/linux/DesktopPermissions.h"
#include "platform/linux/LogFile.h"
#include "platform/linux/PulseAudioEngine.h"
#include "platform/linux/PulseCuePlayer.h"
#include "platform/linux/PulseSourceList.h"
#include "platform/qt/DesktopShell.h"
#include "platform/qt/HistoryBridge.h"
#include "platform/qt/LayerShellHUD.h"
#include "platform/qt/MenuPanelBridge.h"
#include "platform/qt/MprisPlayers.h"
#include "platform/qt/OnboardingBridge.h"
#include "platform/qt/QtAlerts.h"
#include "platform/qt/QtHUD.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtScreens.h"
#include "platform/qt/QtWorkspace.h"
#include "platform/qt/SettingsBridge.h"
#include "platform/qt/SystemdUserServices.h"
#include "platform/qt/VocabularyBridge.h"
#include "platform/x11/X11KeyTap.h"
#include "platform/x11/X11ModifierMonitor.h"
#include "runtime/Log.h"
#include "shell/DesktopReach.h"
#include "ui/ChordSetup.h"
#include "ui/DesktopWords.h"
#include "ui/MicrophoneChoice.h"
#include "ui/SoundCues.h"

namespace talvo {

namespace {

constexpr Logger kLog("App");

// A choice the user made, stored in the preferences under `key` by its name; `fallback` when
// unset or unknown.
template <typename Choice, typename FromName>
Choice storedChoice(Preferences& preferences, const char* key, FromName fromName, Choice fallback) {
    const std::optional<std::string> name = preferences.data(key);
    if (!name) {
        return fallback;
    }
    if (const std::optional<Choice> choice = fromName(*name)) {
        return *choice;
    }
    // The stored value is left alone; only this run uses the fallback.
    kLog.error("unknown %{public}s in the preferences: %{public}s", key, *name);
    return fallback;
}

// The window classes of terminals, which paste with Control+Shift+V: the user's list (a JSON
// array of names) or ours.
PasteGesturePolicy pasteGesturesFrom(Preferences& preferences) {
    const std::optional<std::string> stored = preferences.data(kTerminalClassesPreference);
    if (!stored) {
        return PasteGesturePolicy();
    }
    std::optional<std::vector<std::string>> classes =
        PasteGesturePolicy::terminalClassesFromPreference(*stored);
    // A list that does not parse is dropped as a whole, not used in part.
    if (!classes) {
        kLog.error("the terminal list in the preferences is not a list of names; using ours");
        return PasteGesturePolicy();
    }
    return PasteGesturePolicy(std::move(*classes));
}

// Talvo's own cue sounds, from the application's resources: 16 kHz mono.
std::map<Cue, std::vector<float>> cueSounds() {
    const std::pair<Cue, const char*> files[] = {{Cue::start, "start"},
                                                 {Cue::end, "end"},
                                                 {Cue::cancel, "cancel"},
                                                 {Cue::failure, "failure"}};
    std::map<Cue, std::vector<float>> sounds;
    for (const auto& [cue, name] : files) {
        QFile file(QString(":/talvo/resources/sounds/%1.wav").arg(name));
        if (!file.open(QIODevice::ReadOnly)) {
            kLog.error("the %{public}s cue is missing from the application", name);
            continue;
        }
        const QByteArray bytes = file.readAll();
        Expected<std::vector<float>> samples =
            decodeWAV(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                static_cast<std::size_t>(bytes.size())),
                      16000);
        if (!samples) {
            kLog.error("the %{public}s cue does not read: %{public}s", name,
                       samples.error().description);
            continue;
        }
        sounds[cue] = std::move(*samples);
    }
    return sounds;
}

}  // namespace

int runDesktop(int argc, char** argv, const LaunchOptions& options,
               const std::map<std::string, std::string>& environment,
               const ServiceConfiguration& configuration) {
    TerminationWaiter termination;
    const DesktopKind desktop = desktopKindFrom(environment);
    std::unique_ptr<LayerSurface> hudSurface = DesktopDevices::prepareHUD(desktop);
    // In a Wayland session Talvo's windows go through XWayland, unless the user chose otherwise:
    // there, without a layer shell, the HUD floats above the focused window without taking the
    // focus (a Wayland window would be tiled and focused), and the X11 adapters have the
    // connection they need.
    const auto set = [&environment](const char* name) {
        const auto found = environment.find(name);
        return found != environment.end() && !found->second.empty();
    };
    if (set("WAYLAND_DISPLAY") && set("DISPLAY") && !set("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Talvo");
    QApplication::setApplicationVersion(TALVO_VERSION);
    // The application's identifier, which names its desktop entry (app.talvo.desktop.desktop).
    QApplication::setDesktopFileName("app.talvo.desktop");
    QApplication::setWindowIcon(QIcon(":/talvo/resources/images/talvo.svg"));
    // A tray application: closing a window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    DesktopShell shell({});
    if (!shell.start()) {
        QStringList handed;
        if (options.showPanel) {
            handed << "--show-panel";
        }
        if (options.showHistory) {
            handed << kShowHistoryOption;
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
    termination.start(
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
    kLog.notice("Talvo starting on the desktop");
    // The local server, when Talvo uses it and nothing answers there, started as the user
    // service its package installs; first, so that it is up by the time the session is read.
    SystemdUserServices userServices;
    TaskHandle localServerStart =
        spawn(queue, startLocalServerIfNeeded(userServices, configuration));
    DesktopDevices devices(desktop, environment, queue);
    const DesktopReach& reach = devices.reach();
    Clipboard& clipboard = devices.clipboard();
    PulseAudioEngineFactory microphone;
    // Before the core, which holds the choice that follows the list.
    PulseSourceList captureSources(queue);
    const std::map<Cue, std::vector<float>> sounds = cueSounds();
    PulseCuePlayer ownCues(sounds);
    CanberraCuePlayer cuePlayer(ownCues);
    MprisPlayers mediaPlayers(QDBusConnection::sessionBus());
    SystemMonotonicClock monotonic;
    // Whether the keys are in place where the user sets them up, remembered across runs.
    std::optional<ChordSetup> chordSetup;
    // The letters bound to shortcuts, once the core is there to tell them.
    std::function<std::set<KeyCode>()> boundLetters = [] { return std::set<KeyCode>(); };
    DesktopPermissions permissions(
        {probeMicrophone, [&devices] { return devices.pasteAvailable(); },
         [&] { return devices.keysDelivered() || (chordSetup && chordSetup->inPlace()); },
         [&devices] { return devices.askToPaste(); },
         [&] { return devices.askForKeys(boundLetters()); }},
        monotonic, &queue);
    QtWorkspace workspace;
    QtAlerts alerts;

    BrowserAuthSession browser(queue, workspace);
    CoreComposition core(queue, environment, configuration,
                         {&clipboard, &devices.keystrokes(), &browser});
    chordSetup.emplace(core.preferences(), reach);
    boundLetters = [&core] { return core.commandStore().boundKeyCodes(); };
    // The user's choices for the keyboard and the paste, from their preferences.
    // A key in place of Fn is Talvo's own only where it hears the keys itself.
    const FnSubstitute substitute = reach.chord == ChordSource::keyboard
                                        ? storedChoice(core.preferences(), kFnSubstitutePreference,
                                                       fnSubstituteFromName, FnSubstitute::none)
                                        : FnSubstitute::none;
    shell.appearance().choose(storedChoice(core.preferences(), kAppearancePreference,
                                           appearanceFromName, Appearance::system));
    devices.x11Modifiers().setFnSubstitute(substitute);
    devices.x11KeyTaps().setFnSubstitute(substitute);
    core.injector().setPasteGestures(pasteGesturesFrom(core.preferences()));
    auto microphones =
        std::make_shared<MicrophoneChoice>(core.preferences(), captureSources.sources());
    const auto startCue = sounds.find(Cue::start);
    auto cues = std::make_shared<SoundCues>(
        core.preferences(), &cuePlayer,
        startCue != sounds.end() ? startCue->second : std::vector<float>());
    auto media = std::make_shared<MediaPause>(core.preferences(), &mediaPlayers);

    // Texts name this desktop's icon place, computer and grants, not a Mac's, and say how the
    // keys and the paste reach Talvo here.
    const PlatformWords words = desktopWords(reach);
    // What the user copies to set the keys up here, as it stands: sway's bindings carry the
    // letters bound to shortcuts.
    const auto keysSnippet = [&]() -> std::string {
        switch (reach.chord) {
            case ChordSource::compositorBindings:
                return swayBindingsConfig(core.commandStore().boundKeyCodes());
            case ChordSource::shortcutsPortal:
                return devices.keysDelivered() ? "" : kToggleCommand;
            case ChordSource::holdCommands:
                return kToggleCommand;
            case ChordSource::keyboard:
                break;
        }
        return "";
    };
    const auto copy = [&clipboard](const std::string& text) { clipboard.setString(text); };
    // Where the user is: on sway the focused output, as Wayland tells no pointer position.
    QtScreens screens(devices.focusedOutputFrame());
    shell.setScreens(screens);
    const std::optional<std::string> feed = configuration.updateFeedURL.empty()
                                                ? std::nullopt
                                                : std::optional(configuration.updateFeedURL);
    core.start(PlatformAdapters{
        .audio = microphone,
        .modifiers = devices.chordKeys(),
        .keyTaps = devices.letterKeys(),
        .accessibility = permissions,
        .permissions = permissions,
        .workspace = workspace,
        .alerts = alerts,
        .makeUpdater =
            [&queue, &alerts, feed] {
                return std::make_unique<FeedUpdater>(queue, alerts, feed, TALVO_VERSION);
            },
        .makeOnboarding = [&shell] { return std::make_unique<ShellOnboarding>(shell); },
        .makeHUD = [&](AppController& controller) -> std::unique_ptr<HUDPanel> {
            const HUDSources sources{controller.hudStatus, controller.toolUseFlavorHeld,
                                     controller.customCommandFlavorHeld,
                                     core.session().audioLevel()};
            if (hudSurface) {
                kLog.notice("the HUD is an overlay of the compositor's layer shell");
                return std::make_unique<LayerShellHUD>(queue, sources, std::move(hudSurface),
                                                       devices.focusedOutputName(), words);
            }
            return std::make_unique<QtHUD>(queue, sources, screens, words);
        },
        .microphones = microphones,
        .cues = cues,
        .media = media,
        .words = words,
    });
    // The desktop's answers (a portal's shortcuts bound, its paste allowed) are grants.
    devices.setAnswerHandler([&core] { core.permissions().refresh(); });
    // A portal's shortcuts follow the letters bound to shortcuts.
    std::optional<std::set<KeyCode>> askedLetters;
    const Subscription lettersFollowed =
        core.commandStore().commands().observe([&](const std::vector<DictationCommand>&) {
            const std::set<KeyCode> letters = core.commandStore().boundKeyCodes();
            if (letters != askedLetters) {
                askedLetters = letters;
                devices.askForKeys(letters);
            }
        });
    // The panel's model reaches the concrete account and grants this composition built.
    AppController& controller = core.controller();
    controller.setChordText(dictationChordText(substitute));
    permissions.setMicrophoneChangeHandler([&core] { core.permissions().refresh(); });
    // Text from the history pasted into the window the user was in before Talvo's; left on the
    // clipboard, and the HUD says so, when the focus stays with Talvo or the paste fails.
    const auto pasteWhereTheUserWas = [&](const std::string& text) {
        shell.leaveTalvoThen(
            [&queue, &core, &words, text] {
                const auto pasting = [](AppController& controller, TextInjector& injector,
                                        PlatformWords said, std::string words) -> Task<> {
                    Task<std::optional<std::string>> telling =
                        pasteTextTelling(injector, said, std::move(words));
                    if (const std::optional<std::string> notice = co_await telling) {
                        controller.showNotice(*notice);
                    }
                };
                spawn(queue, pasting(core.controller(), core.injector(), words, text));
            },
            [&core, &words, copy, text] {
                kLog.notice("the focus stayed with Talvo: the text was copied, not pasted");
                copy(text);
                core.controller().showNotice(DictationPipeline::pasteByHandMessage(words));
            });
    };
    // The last dictation, from the panel or `talvo --paste-last`: why it cannot be pasted, or
    // nothing when it is on its way.
    const auto pasteLast = [&]() -> std::string {
        const std::optional<HistoryEntry> last = core.history().newestWithText();
        if (!last) {
            kLog.notice("paste last dictation: the history has no text");
            return "There is no dictation to paste yet.";
        }
        kLog.info("paste last dictation: entry %ld", static_cast<long>(last->id));
        pasteWhereTheUserWas(last->text());
        return {};
    };
    MenuPanelBridge menu(controller,
                         {core.auth(), core.permissions(), core.session(), core.transcription(),
                          core.updater(), shell.appearance(), words, &core.history()},
                         dictationChordText(substitute), TALVO_VERSION, TALVO_BUILD_NUMBER,
                         {[&shell] { shell.showOnboarding(); }, [&shell] { shell.showSettings(); },
                          [] { QCoreApplication::quit(); },
                          [&workspace](const std::string& url) { workspace.openURL(url); },
                          [&shell] { shell.showHistory(); }, copy, [&] { pasteLast(); }});
    HistoryBridge history(queue, core.history(),
                          {copy, pasteWhereTheUserWas,
                           [&core](std::int64_t id) {
                               return retryHistoryEntry(core.history(), core.transcription(),
                                                        core.assistant(), id,
                                                        &core.dictationText());
                           },
                           [&shell] { shell.closeHistory(); }});
    shell.setHistory(history);
    shell.setMenu(menu);
    OnboardingBridge onboarding(
        controller, core.auth(), core.permissions(), shell.appearance(),
        OnboardingWording::forDesktop(words, dictationChordText(substitute)),
        {[&shell] { shell.closeOnboarding(); },
         [&workspace](const std::string& url) { workspace.openURL(url); }, copy, keysSnippet});
    shell.setOnboarding(onboarding);
    DataExportClient exporter(core.account(), configuration);
    std::error_code noProgram;
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/self/exe", noProgram);
    SettingsBridge settings(
        queue, core.commandStore(), core.auth(), exporter,
        // Beside Talvo's own folder in the configuration base: the session reads "autostart".
        AutostartEntry(configDirectory(environment).parent_path() / "autostart",
                       noProgram ? std::string("talvo") : program.string()),
        {substitute, (logDirectory(environment) / "talvo.log").string(), TALVO_VERSION,
         TALVO_BUILD_NUMBER,
         [&](FnSubstitute chosen) {
             core.preferences().setData(kFnSubstitutePreference,
                                        std::string(fnSubstituteName(chosen)));
             devices.x11Modifiers().setFnSubstitute(chosen);
             devices.x11KeyTaps().setFnSubstitute(chosen);
             menu.setChordText(dictationChordText(chosen));
             onboarding.setChordText(dictationChordText(chosen));
             controller.setChordText(dictationChordText(chosen));
         },
         [&devices] { return devices.x11KeyTaps().refusedGrabs(); }, shell.appearance().chosen(),
         [&](Appearance chosen) {
             core.preferences().setData(kAppearancePreference, std::string(appearanceName(chosen)));
             shell.appearance().choose(chosen);
         },
         words, keysSnippet, [&chordSetup] { return chordSetup->inPlace(); }, copy, &core.history(),
         core.dictationText().spokenPunctuation(),
         [&](bool on) {
             core.preferences().setBoolean(DictationText::kSpokenPunctuationPreference, on);
             core.dictationText().setSpokenPunctuation(on);
         },
         microphones, &microphone, cues, media});
    QtExportDestination vocabularyFiles;
    VocabularyBridge vocabulary(queue, core.auth(), core.vocabulary(),
                                {vocabularyFiles, chooseFileToOpen, readFileUpTo});
    shell.setSettings(settings, vocabulary);
    // The first chord heard through the keys the user set up puts them in place for good.
    const Subscription chordHeard = core.hotkey().chordHeard.observe([&](bool heard) {
        if (heard && chordSetup->heard()) {
            kLog.notice("the dictation keys set up on this desktop are in place");
            core.permissions().refresh();
            settings.keysChanged();
        }
    });
    shell.setActions({[] { QCoreApplication::quit(); },
                      [&core, &menu] {
                          core.didBecomeActive.emit();
                          menu.panelOpened();
                      },
                      [&browser](const std::string& url) { browser.deliver(url); },
                      [&core] { core.didBecomeActive.emit(); },
                      [&core](HoldCommand command) { core.hotkey().carryOut(command); },
                      [&core](const std::string&) {
                          return swayBindingsConfig(core.commandStore().boundKeyCodes());
                      },
                      pasteLast});
    if (options.url) {
        kLog.notice("started with a sign-in answer but no sign-in is waiting for it — ignored");
    }
    if (options.showPanel) {
        shell.showPanel();
    }
    if (options.showHistory) {
        shell.showHistory();
    }
    const int status = QApplication::exec();
    localServerStart.cancel();
    shell.closeWindows();
    termination.release();
    kLog.notice("Talvo stopped");
    return status;
}

int printCompositorConfig(int argc, char** argv, const std::string& compositor) {
    QCoreApplication qt(argc, argv);
    if (const std::optional<QString> answer = DesktopShell::askRunningInstance(
            {QString::fromStdString("--compositor-config=" + compositor)})) {
        std::cout << answer->toStdString();
        return EXIT_SUCCESS;
    }
    std::cout << "# Talvo is not running, so the lines of your shortcut letters are missing:\n"
                 "# run this again while it runs.\n"
              << swayBindingsConfig({});
    return EXIT_SUCCESS;
}

namespace {

int handOption(int argc, char** argv, std::string_view option) {
    // Only the local socket is needed: no window system, so the hand-over is quick.
    QCoreApplication qt(argc, argv);
    if (DesktopShell::handToRunningInstance(
            {QString::fromUtf8(option.data(), static_cast<qsizetype>(option.size()))})) {
        return EXIT_SUCCESS;
    }
    std::cerr << "talvo: Talvo is not running here; start it first\n";
    return EXIT_FAILURE;
}

}  // namespace

int handHoldCommand(int argc, char** argv, HoldCommand command) {
    return handOption(argc, argv, holdCommandOption(command));
}

int handPasteLast(int argc, char** argv) {
    QCoreApplication qt(argc, argv);
    const std::optional<QString> answer = DesktopShell::askRunningInstance({kPasteLastOption});
    if (!answer) {
        std::cerr << "talvo: Talvo is not running here; start it first\n";
        return EXIT_FAILURE;
    }
    if (*answer != DesktopShell::kPasting) {
        std::cerr << "talvo: " << answer->toStdString() << '\n';
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

}  // namespace talvo
