#pragma once

#include <QDBusConnection>

#include "shell/UserServices.h"

namespace talvo {

// The user's systemd instance, asked over D-Bus on the session bus: the manager starts the unit
// itself, so the server is not a child of Talvo and outlives it.
class SystemdUserServices final : public UserServices {
  public:
    explicit SystemdUserServices(QDBusConnection bus = QDBusConnection::sessionBus());

    void isInstalled(const std::string& unit, std::function<void(bool)> done) override;
    void start(const std::string& unit, std::function<void(Expected<Done>)> done) override;

  private:
    QDBusConnection bus_;
};

}  // namespace talvo
