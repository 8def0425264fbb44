#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "input/Hotkey.h"
#include "platform/qt/QtAppearance.h"
#include "platform/qt/QtScreens.h"
#include "ui/OnboardingPresenter.h"

class QLocalServer;
class QQmlEngine;
class QQuickView;
class QSystemTrayIcon;
class QTimer;

namespace talvo {

class MenuPanelBridge;
class OnboardingBridge;
class HistoryBridge;
class SettingsBridge;
class VocabularyBridge;

// The application's two scenes on the desktop: the tray item (StatusNotifierItem or XEmbed, as
// the desktop offers) whose click opens the menu panel hanging from it, and the settings window.
// With no tray the panel opens on request: `talvo --show-panel`, or launching Talvo again, which
// hands its arguments to this instance over a local socket. Main thread only.
class DesktopShell final : public QObject {
    Q_OBJECT

  public:
    struct Actions {
        std::function<void()> quit;
        // The panel was opened: the application counts as becoming active.
        std::function<void()> panelOpened;
        // The desktop opened a "talvo:" URL with Talvo (a browser's sign-in answer).
        std::function<void(const std::string&)> urlOpened;
        // One of Talvo's windows gained the keyboard focus, as when the user comes back from
        // the desktop's settings.
        std::function<void()> becameActive;
        // Another launch asked for a hold: `talvo --toggle` and the like.
        std::function<void(HoldCommand)> holdCommanded;
        // Another launch asked for the bindings to add to a compositor's configuration.
        std::function<std::string(const std::string& compositor)> compositorConfig;
        // Another launch asked to paste the last dictation (`talvo --paste-last`): why it cannot,
        // or empty when the paste is on its way.
        std::function<std::string()> pasteLast{};
    };

    explicit DesktopShell(Actions actions);
    ~DesktopShell() override;

    // What the panel's actions do, once the application exists to do them.
    void setActions(Actions actions) { actions_ = std::move(actions); }
    // Where windows open; Qt's own screens until set.
    void setScreens(const Screens& screens) { screens_ = &screens; }
    // The windows' models, served to their QML; each set before its window first opens.
    void setMenu(MenuPanelBridge& menu);
    void setOnboarding(OnboardingBridge& onboarding);
    void setSettings(SettingsBridge& settings, VocabularyBridge& vocabulary);
    void setHistory(HistoryBridge& history);
    // Hides the onboarding window, keeping it and what was typed into it.
    void closeOnboarding();

    // Shows the tray item where there is a tray and starts answering later launches; false when
    // another instance already answers (hand the arguments to it instead).
    bool start();
    // Sends `arguments` to the running instance; false when none answers.
    static bool handToRunningInstance(const QStringList& arguments);
    // Sends `arguments` to the running instance and waits for its answer; none when no instance
    // answers.
    static std::optional<QString> askRunningInstance(const QStringList& arguments);
    // What the running instance answers `--paste-last` when the paste is on its way.
    static constexpr const char* kPasting = "pasting";
    // The local socket's name, one per user and display.
    static QString instanceName();

    Q_INVOKABLE void showPanel();
    // Closes and lets go of every window, before what their QML reads goes away.
    void closeWindows();
    Q_INVOKABLE void showSettings();
    // Brings the onboarding window forward, creating it the first time; closing only hides it.
    Q_INVOKABLE void showOnboarding();
    Q_INVOKABLE void showHistory();
    // Hides the panel and the history window, then runs `paste` once none of Talvo's windows
    // has the keyboard focus, so that it reaches the window the user was in before; `instead`
    // when the focus stays with Talvo.
    void leaveTalvoThen(std::function<void()> paste, std::function<void()> instead);
    void closeHistory();
    Q_INVOKABLE void quit();

    // The windows' colours, as "theme" in their QML; they follow the desktop until told otherwise.
    // Made on first use, so a launch that only hands over to the running one never asks the bus.
    QtAppearance& appearance();

    // For tests.
    bool hasTrayIcon() const;
    QQuickView* panel() const { return panel_.get(); }
    QQuickView* settings() const { return settings_.get(); }
    QQuickView* onboarding() const { return onboarding_.get(); }
    QQuickView* history() const { return history_.get(); }

  private:
    static constexpr int kTrayWatchInterval = 1000;  // ms
    // Puts the item in the tray if there is one now.
    bool showTrayIcon();
    // What the launch that handed them over is answered, if anything.
    QByteArray received(const QStringList& arguments);
    // The engine every window shares, which serves the models and the appearance.
    QQmlEngine& engine();
    std::unique_ptr<QQuickView> makeWindow(const char* file, const char* title);
    // Shows `window` in front with the keyboard focus, placed where the user looks if it opens.
    void present(QQuickView& window);
    const Screens& screens() const { return screens_ != nullptr ? *screens_ : qtScreens_; }

    Actions actions_;
    QtScreens qtScreens_;
    const Screens* screens_ = nullptr;
    std::unique_ptr<QtAppearance> appearance_;
    // Made before the windows and destroyed after them.
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    // Looks for a tray that appears after start-up.
    std::unique_ptr<QTimer> trayWatch_;
    std::unique_ptr<QLocalServer> server_;
    std::unique_ptr<QQuickView> panel_;
    std::unique_ptr<QQuickView> settings_;
    std::unique_ptr<QQuickView> onboarding_;
    std::unique_ptr<QQuickView> history_;
    HistoryBridge* historyModel_ = nullptr;
};

// The controller's onboarding window is the shell's.
class ShellOnboarding final : public OnboardingPresenter {
  public:
    explicit ShellOnboarding(DesktopShell& shell) : shell_(shell) {}
    void show() override { shell_.showOnboarding(); }

  private:
    DesktopShell& shell_;
};

}  // namespace talvo
