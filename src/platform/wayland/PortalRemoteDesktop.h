#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>

#include "shell/KeystrokePoster.h"

namespace talvo {

// The paste keystroke through a remote desktop session of the desktop's portal
// (org.freedesktop.portal.RemoteDesktop), sent as keysyms, so the user's layout never changes
// which key arrives. The desktop asks the user once per session whether Talvo may control the
// keyboard; the session is kept for Talvo's life. Main thread only.
class PortalRemoteDesktop final : public QObject, public KeystrokePoster {
    Q_OBJECT

  public:
    explicit PortalRemoteDesktop(QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalRemoteDesktop() override;

    // Whether the portal offers remote desktop sessions with a keyboard; read once.
    bool available() const { return offered_; }
    // Asks for a session with a keyboard: the desktop asks the user. The allowed handler runs
    // when it answered, and again if the desktop ends the session.
    void start();
    // Whether the user allowed it and the session runs.
    bool allowed() const { return allowed_; }
    void setAllowedHandler(std::function<void()> handler) { allowedChanged_ = std::move(handler); }

    // V and Insert with Control, Shift or both; false, with nothing sent, for any other key or
    // without a session.
    bool postKeystroke(KeyCode keyCode, std::uint64_t flags) override;

  private Q_SLOTS:
    void sessionClosed(const QDBusMessage& message);

  private:
    void setAllowed(bool allowed);
    void closeSession();
    void sendKeysym(int keysym, bool pressed);

    QDBusConnection bus_;
    bool offered_ = false;
    bool allowed_ = false;
    bool starting_ = false;
    QString session_;
    std::function<void()> allowedChanged_;
};

}  // namespace talvo
