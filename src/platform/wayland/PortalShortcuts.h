#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <set>

#include "input/DesktopShortcuts.h"
#include "platform/wayland/BoundKeys.h"

namespace talvo {

// The chord, its letters and cancelling as global shortcuts of the desktop's portal
// (org.freedesktop.portal.GlobalShortcuts): the desktop binds them to keys, which the user may
// change in its settings, and tells their press and release as activations. Main thread only.
class PortalShortcuts final : public QObject, public BoundKeys {
    Q_OBJECT

  public:
    explicit PortalShortcuts(QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalShortcuts() override;

    // Whether the portal offers global shortcuts; read once.
    bool available() const { return offered_; }
    bool listening() const override { return offered_; }

    // Asks for the shortcuts of the chord and of `letters` (those bound to commands) in a new
    // session, as a session binds only once; the bound handler runs when the desktop answered.
    void bind(const std::set<KeyCode>& letters);
    // Whether the desktop bound the dictation's shortcut.
    bool bound() const { return bound_; }
    void setBoundHandler(std::function<void()> handler) { boundChanged_ = std::move(handler); }

  private Q_SLOTS:
    void activated(const QDBusMessage& message);
    void deactivated(const QDBusMessage& message);
    void sessionClosed(const QDBusMessage& message);

  private:
    void fired(const QDBusMessage& message, bool activated);
    void setBound(bool bound);
    void closeSession();
    void closeSession(const QString& session);
    void portalLeft();

    QDBusConnection bus_;
    bool offered_ = false;
    bool bound_ = false;
    QString session_;
    // The shortcuts activated and not yet deactivated.
    QSet<QString> held_;
    // Answers to requests made for an earlier session are dropped.
    unsigned generation_ = 0;
    std::function<void()> boundChanged_;
};

}  // namespace talvo
