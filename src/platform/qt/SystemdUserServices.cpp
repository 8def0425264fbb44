#include "SystemdUserServices.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace talvo {
namespace {

constexpr const char* kService = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

// Calls `method` on the manager and hands its reply to `done` on the main thread.
void callManager(QDBusConnection& bus, const char* method, const QVariantList& arguments,
                 std::function<void(const QDBusMessage&)> done) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         done(QDBusPendingReply<>(*finished).reply());
                     });
}

}  // namespace

SystemdUserServices::SystemdUserServices(QDBusConnection bus) : bus_(std::move(bus)) {}

void SystemdUserServices::isInstalled(const std::string& unit, std::function<void(bool)> done) {
    if (!bus_.isConnected()) {
        done(false);
        return;
    }
    // The state of the unit's file: any answer means it is installed; an unknown unit, or no
    // systemd on this bus, is an error.
    callManager(bus_, "GetUnitFileState", {QString::fromStdString(unit)},
                [done = std::move(done)](const QDBusMessage& reply) {
                    done(reply.type() == QDBusMessage::ReplyMessage);
                });
}

void SystemdUserServices::start(const std::string& unit, std::function<void(Expected<Done>)> done) {
    if (!bus_.isConnected()) {
        done(fail("UserServices", 1, "There is no session bus to reach the service manager on."));
        return;
    }
    // "replace": a stop of the unit that is queued gives way to this start.
    callManager(bus_, "StartUnit", {QString::fromStdString(unit), QStringLiteral("replace")},
                [done = std::move(done)](const QDBusMessage& reply) {
                    if (reply.type() == QDBusMessage::ReplyMessage) {
                        done(Done{});
                    } else {
                        done(fail("UserServices", 2,
                                  (reply.errorName() + ": " + reply.errorMessage()).toStdString()));
                    }
                });
}

}  // namespace talvo
