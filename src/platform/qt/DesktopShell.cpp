/*
 * Gives Talvo its presence on the desktop: a tray item, windows made from QML on first use, and a
 * local socket through which later launches reach the running one. A launch sends its arguments,
 * separated by newlines and ended by a NUL; the instance turns them into callbacks or windows and
 * may write an answer back. The windows share one engine, created on demand, and a model must be
 * served to it before the window that reads it loads. Closing a window keeps it for reuse, while
 * closeWindows() destroys the windows and then the engine.
 */
#include "platform/qt/DesktopShell.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/CommandLine.h"
#include "platform/qt/HistoryBridge.h"
#include "platform/qt/MenuPanelBridge.h"
#include "platform/qt/OnboardingBridge.h"
#include "platform/qt/QmlModule.h"
#include "platform/qt/QtScreens.h"
#include "platform/qt/SettingsBridge.h"
#include "platform/qt/VocabularyBridge.h"
#include "runtime/Log.h"
#include "ui/HUDPlacement.h"
#include "ui/HistoryModel.h"
#include "ui/OnboardingModel.h"
#include "ui/ShortcutsModel.h"

namespace talvo {

namespace {

constexpr Logger kLog("App");
// Limits each single wait, not the whole exchange: handToRunningInstance() may spend 2000 ms
// connecting and another 2000 ms writing.
constexpr int kHandOffMs = 2000;

Rect rect(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

}  // namespace

DesktopShell::DesktopShell(Actions actions) : actions_(std::move(actions)) {}

// Defined here because the header only forward-declares types its unique_ptrs delete. Members go
// in reverse order of declaration, so the windows are destroyed before their engine.
DesktopShell::~DesktopShell() = default;

QString DesktopShell::instanceName() {
    QString display = qEnvironmentVariable("DISPLAY", qEnvironmentVariable("WAYLAND_DISPLAY"));
    // WAYLAND_DISPLAY, used when DISPLAY is unset, may be a path, and its slashes would point the
    // socket into a subdirectory. For user 1000, /run/x gives talvo-1000-_run_x and :0 gives
    // talvo-1000-:0.
    display.replace('/', '_');
    return QString("talvo-%1-%2").arg(::getuid()).arg(display);
}

bool DesktopShell::handToRunningInstance(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(instanceName());
    if (!socket.waitForConnected(kHandOffMs)) {
        return false;
    }
    // An empty list still sends the NUL, which makes the running instance open its panel. An
    // argument must not contain a newline, or it arrives as two.
    socket.write(arguments.join('\n').toUtf8() + '\0');
    socket.waitForBytesWritten(kHandOffMs);
    socket.disconnectFromServer();
    return true;
}

// None also covers an instance that accepted the arguments but had nothing to answer. It then
// leaves the connection open, so this waits the full 2000 ms before returning.
std::optional<QString> DesktopShell::askRunningInstance(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(instanceName());
    if (!socket.waitForConnected(kHandOffMs)) {
        return std::nullopt;
    }
    socket.write(arguments.join('\n').toUtf8() + '\0');
    // The answer ends when the instance closes the connection.
    QByteArray answer;
    // Each piece that arrives restarts the 2000 ms wait. The loop ends on a timeout or a
    // disconnection, and the read after it collects what is still buffered.
    while (socket.waitForReadyRead(kHandOffMs)) {
        answer += socket.readAll();
    }
    answer += socket.readAll();
    if (answer.isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8(answer);
}

bool DesktopShell::start() {
    // Asked before listening: Qt moves a restricted socket into place over any existing one, so
    // listening first would take over from a running instance.
    QLocalSocket probe;
    probe.connectToServer(instanceName());
    if (probe.waitForConnected(kHandOffMs)) {
        probe.disconnectFromServer();
        return false;
    }
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(instanceName());  // left by an instance that ended without closing
    if (!server_->listen(instanceName())) {
        // Failing to listen does not stop the start: false is kept for the case where another
        // instance already answers.
        kLog.error("a second launch will not reach this one: %{public}s",
                   server_->errorString().toStdString());
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Peeking leaves an unfinished message in the socket's buffer. If --toggle arrives
                // as --tog and then gle with the NUL, the first call returns and the second reads
                // it whole.
                QByteArray bytes = socket->peek(socket->bytesAvailable());
                if (!bytes.contains('\0')) {
                    return;  // the rest is on its way
                }
                bytes = socket->readAll();
                // A connection carries one message, so bytes after the first NUL are dropped.
                // Skipping empty parts turns an empty message into an empty list, not a list of
                // one empty argument.
                bytes.truncate(bytes.indexOf('\0'));
                const QByteArray answer =
                    received(QString::fromUtf8(bytes).split('\n', Qt::SkipEmptyParts));
                if (!answer.isEmpty()) {
                    socket->write(answer);
                    // Closing marks the answer as complete for askRunningInstance(); bytes still
                    // pending are sent first.
                    socket->disconnectFromServer();
                }
            });
        }
    });

    // Qt calls the application active while one of its windows has the keyboard focus.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive && actions_.becameActive) {
                             kLog.info("a window of Talvo became active");
                             actions_.becameActive();
                         }
                     });

    if (!showTrayIcon()) {
        kLog.notice("no system tray here: open the panel with talvo --show-panel");
        // Started at login, Talvo may come before the desktop's panel: the item goes into the
        // tray once there is one.
        trayWatch_ = std::make_unique<QTimer>();
        QObject::connect(trayWatch_.get(), &QTimer::timeout, this, [this] {
            if (showTrayIcon()) {
                // Stopped but not destroyed, because this runs inside the timer's own signal.
                trayWatch_->stop();
            }
        });
        trayWatch_->start(kTrayWatchInterval);
    }
    return true;
}

bool DesktopShell::showTrayIcon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return false;
    }
    tray_ =
        std::make_unique<QSystemTrayIcon>(QIcon(":/talvo/resources/images/tray-microphone.svg"));
    tray_->setToolTip("Talvo");
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason) { showPanel(); });
    tray_->show();
    kLog.info("tray item shown");
    return true;
}

QByteArray DesktopShell::received(const QStringList& arguments) {
    kLog.info("another launch handed over %ld argument(s)", arguments.size());
    // A URL is the browser ending a sign-in and a hold command a desktop shortcut, neither the
    // user looking for Talvo.
    bool handled = false;
    QByteArray answer;
    for (const QString& argument : arguments) {
        if (argument.startsWith("--compositor-config=")) {
            // Set even when the callback is missing, so that a recognised request does not fall
            // through to opening the panel.
            handled = true;
            if (actions_.compositorConfig) {
                // The name is everything after the first equals sign: --compositor-config=a=b
                // passes a=b.
                answer += QByteArray::fromStdString(
                    actions_.compositorConfig(argument.section('=', 1).toStdString()));
            }
            continue;
        }
        if (argument.startsWith("talvo:")) {
            handled = true;
            if (actions_.urlOpened) {
                actions_.urlOpened(argument.toStdString());
            }
        } else if (argument == kShowHistoryOption) {
            handled = true;
            showHistory();
        } else if (argument == kPasteLastOption) {
            handled = true;
            // An empty string from the callback means the paste is on its way and is answered with
            // kPasting; other text is the reason for refusing and is passed on as it is.
            const std::string refused = actions_.pasteLast ? actions_.pasteLast() : "not ready";
            answer += refused.empty() ? QByteArray(kPasting) : QByteArray::fromStdString(refused);
        } else if (const std::optional<HoldCommand> command =
                       holdCommandFromOption(argument.toStdString())) {
            handled = true;
            if (actions_.holdCommanded) {
                actions_.holdCommanded(*command);
            }
        }
    }
    // Otherwise a second launch, with or without --show-panel, means the user is looking for
    // Talvo.
    if (!handled) {
        // Reached with an empty list, --show-panel or unknown arguments. One recognised argument
        // is enough to prevent it: --show-panel sent along with a hold command leaves the panel
        // closed.
        showPanel();
    }
    return answer;
}

QtAppearance& DesktopShell::appearance() {
    if (!appearance_) {
        appearance_ = std::make_unique<QtAppearance>(Appearance::system);
    }
    return *appearance_;
}

bool DesktopShell::hasTrayIcon() const {
    return tray_ && tray_->isVisible();
}

QQmlEngine& DesktopShell::engine() {
    if (!engine_) {
        // The appearance is served before the engine is handed out, so the first window already
        // finds it. An engine made again after closeWindows() has none of the bridges until the
        // setters run again.
        engine_ = std::make_unique<QQmlEngine>();
        findTalvoModule(*engine_);
        serve(*engine_, appearance());
    }
    return *engine_;
}

void DesktopShell::setMenu(MenuPanelBridge& menu) {
    serve(engine(), menu);
}

void DesktopShell::setOnboarding(OnboardingBridge& onboarding) {
    serve(engine(), onboarding);
}

void DesktopShell::setSettings(SettingsBridge& settings, VocabularyBridge& vocabulary) {
    serve(engine(), settings);
    serve(engine(), vocabulary);
}

void DesktopShell::setHistory(HistoryBridge& history) {
    // Kept as well as served, because showHistory() calls it directly. The shell does not own it,
    // so it must outlive the last such call.
    historyModel_ = &history;
    serve(engine(), history);
}

void DesktopShell::showHistory() {
    if (!history_) {
        history_ = makeWindow("History.qml", "Talvo History");
        history_->resize(static_cast<int>(HistoryWindowModel::kSize.width),
                         static_cast<int>(HistoryWindowModel::kSize.height));
    }
    if (historyModel_ != nullptr) {
        // The times of the rows, read afresh: the clock moved on since they were drawn.
        historyModel_->shown();
    }
    present(*history_);
}

void DesktopShell::closeHistory() {
    if (history_) {
        history_->close();
    }
}

void DesktopShell::leaveTalvoThen(std::function<void()> paste, std::function<void()> instead) {
    closeHistory();
    if (panel_) {
        panel_->close();
    }
    // The window manager gives the focus back to the window before ours: the paste waits for it,
    // for at most a second.
    auto* waiting = new QTimer(this);
    // The first check comes after 20 ms, so neither callback runs before this method returns. The
    // timer is the shell's child: if the shell goes first, neither runs at all.
    waiting->setInterval(20);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(waiting, &QTimer::timeout, this,
                     [waiting, started, paste = std::move(paste), instead = std::move(instead)] {
                         constexpr qint64 kLongestWaitMs = 1000;
                         // Focus is tested before time, so a release first seen just past 1000 ms
                         // still pastes. The timer is stopped before the callback, which therefore
                         // runs once even if it processes events, and deleteLater() keeps the
                         // lambda holding it alive until it returns.
                         if (QGuiApplication::focusWindow() == nullptr) {
                             waiting->deleteLater();
                             waiting->stop();
                             paste();
                         } else if (started->elapsed() > kLongestWaitMs) {
                             waiting->deleteLater();
                             waiting->stop();
                             instead();
                         }
                     });
    waiting->start();
}

std::unique_ptr<QQuickView> DesktopShell::makeWindow(const char* file, const char* title) {
    auto view = std::make_unique<QQuickView>(&engine(), nullptr);
    view->setTitle(title);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(qmlSource(file));
    appearance().refresh();
    // Errors are only logged and the view is returned all the same, so callers use the result
    // without a null test.
    for (const QQmlError& error : view->errors()) {
        kLog.error("%{public}s: %{public}s", title, error.toString().toStdString());
    }
    return view;
}

void DesktopShell::showPanel() {
    if (!panel_) {
        panel_ = makeWindow("MenuPanel.qml", "Talvo");
        panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint);
        // As tall as the layout of the moment: the rows come and go with the account.
        panel_->setResizeMode(QQuickView::SizeViewToRootObject);
    }
    const Size size{static_cast<double>(panel_->width()), static_cast<double>(panel_->height())};
    std::optional<Rect> icon;
    // The primary screen serves when the tray reports no valid geometry or the icon's centre lies
    // on no screen. In the first case icon stays empty, and the panel is placed from the screen
    // and its own size.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (tray_ && tray_->geometry().isValid()) {
        icon = rect(tray_->geometry());
        if (QScreen* under = QGuiApplication::screenAt(tray_->geometry().center())) {
            screen = under;
        }
    }
    const Point origin = menuPanelOrigin(icon, rect(screen->availableGeometry()), size);
    panel_->setPosition(static_cast<int>(origin.x), static_cast<int>(origin.y));
    panel_->show();
    panel_->raise();
    panel_->requestActivate();
    if (actions_.panelOpened) {
        actions_.panelOpened();
    }
}

void DesktopShell::closeOnboarding() {
    if (onboarding_) {
        onboarding_->close();
    }
}

void DesktopShell::closeWindows() {
    // The views use the engine, so it goes last. The null pointers left behind make the show
    // methods create their windows anew.
    panel_.reset();
    settings_.reset();
    onboarding_.reset();
    history_.reset();
    engine_.reset();
}

void DesktopShell::quit() {
    if (actions_.quit) {
        actions_.quit();
    }
}

void DesktopShell::showOnboarding() {
    if (!onboarding_) {
        const std::string title(OnboardingModel::kTitle);
        onboarding_ = makeWindow("Onboarding.qml", title.c_str());
        const QSize size(static_cast<int>(OnboardingModel::kSize.width),
                         static_cast<int>(OnboardingModel::kSize.height));
        // Titled and closable only: the window manager is asked not to offer resizing.
        onboarding_->setMinimumSize(size);
        onboarding_->setMaximumSize(size);
        onboarding_->resize(size);
    }
    present(*onboarding_);
}

void DesktopShell::showSettings() {
    if (!settings_) {
        settings_ = makeWindow("Settings.qml", "Talvo Settings");
        settings_->resize(static_cast<int>(SettingsWindowModel::kSize.width),
                          static_cast<int>(SettingsWindowModel::kSize.height));
    }
    present(*settings_);
}

void DesktopShell::present(QQuickView& window) {
    // Where the user is looking: on the pointer's screen, whole. A window already open stays where
    // the user put it and comes to the front.
    if (!window.isVisible()) {
        const Size size{static_cast<double>(window.width()), static_cast<double>(window.height())};
        // Without an origin the position is left untouched, and the window is still shown.
        if (const std::optional<Point> origin = windowOrigin(screens(), size)) {
            window.setPosition(static_cast<int>(origin->x), static_cast<int>(origin->y));
        }
    }
    window.show();
    window.raise();
    window.requestActivate();
}

}  // namespace talvo
