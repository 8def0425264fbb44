/*
 * Makes one portal call and brings its late answer back as a single callback. The static call
 * creates a request object, subscribes it to the Response signal at a path worked out in advance,
 * and only then sends the method. Three events can end it, the Response signal, an error reply or
 * the portal leaving the bus, and all of them meet in finish, where the first one wins.
 */
#include "platform/wayland/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <atomic>

namespace talvo {

namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

}  // namespace

QString PortalRequest::uniqueToken(const char* prefix) {
    // Counted up before use, so the first token ends in 1, as in "talvo_request_1"; the counter is
    // shared by all prefixes.
    static std::atomic<unsigned> next = 0;
    return QStringLiteral("talvo_%1_%2").arg(QLatin1String(prefix)).arg(++next);
}

QString PortalRequest::objectPath(const QDBusConnection& bus, const char* kind,
                                  const QString& token) {
    // ":1.42" becomes "1_42".
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    // For ":1.42", "request" and "talvo_request_7" this gives
    // "/org/freedesktop/portal/desktop/request/1_42/talvo_request_7".
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3")
        .arg(QLatin1String(kind), sender, token);
}

QString PortalRequest::handleOf(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

PortalRequest::PortalRequest(QDBusConnection bus, QString path, Done done, QObject& context)
    : QObject(&context), bus_(std::move(bus)), path_(std::move(path)), done_(std::move(done)) {
    // A portal that leaves the bus answers no more.
    auto* watcher =
        new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                     [this] { finish(2, {}); });
}

void PortalRequest::call(QDBusConnection bus, QObject& context, const QString& interface,
                         const QString& method, QVariantList arguments, Done done) {
    const QString token = uniqueToken("request");
    const QString path = objectPath(bus, "request", token);
    // A child of the context, so it dies with it; otherwise finish deletes it.
    auto* request = new PortalRequest(bus, path, std::move(done), context);
    // Listened to before the call, so that no answer comes before anyone hears it.
    bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), request,
                SLOT(responded(uint, QVariantMap)));
    // The options are taken off the end, given the token and put back, so the other arguments keep
    // their places.
    QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request,
                     [request](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         // A good reply only says that the request was accepted; the answer itself
                         // is still to come as Response.
                         if (QDBusPendingReply<QDBusObjectPath>(*finished).isError()) {
                             request->finish(2, {});
                         }
                     });
}

void PortalRequest::responded(uint response, const QVariantMap& results) {
    finish(response, results);
}

void PortalRequest::finish(unsigned response, const QVariantMap& results) {
    if (!done_) {
        return;
    }
    bus_.disconnect(kService, path_, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(responded(uint, QVariantMap)));
    // Emptied before the callback runs, so a later end finds no callback and returns. Deletion is
    // deferred because this runs inside the object's own signal handlers.
    const Done done = std::exchange(done_, nullptr);
    deleteLater();
    done(response, results);
}

}  // namespace talvo
