#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace talvo {

// The desktop portal's way of answering later: a call carries a handle token, and its answer is
// the Response signal of a request object named after the caller and that token, listened to
// before the call goes out. `done` gets the response (0 granted, 1 cancelled by the user, 2 any
// other end) and the results, on the main thread, once; a call refused outright, or a portal that
// leaves the bus, answers 2 with no results. A request whose `context` is gone answers nothing.
class PortalRequest : public QObject {
    Q_OBJECT

  public:
    using Done = std::function<void(unsigned response, const QVariantMap& results)>;

    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";

    // Calls `method` of `interface` with `arguments`, whose last is the options, to which the
    // handle token is added.
    static void call(QDBusConnection bus, QObject& context, const QString& interface,
                     const QString& method, QVariantList arguments, Done done);

    // A token no earlier request or session of this process used.
    static QString uniqueToken(const char* prefix);
    // The object path the portal gives what `token` names, under "request" or "session".
    static QString objectPath(const QDBusConnection& bus, const char* kind, const QString& token);
    // A session handle as the portal sends it: a string before version 2, an object path since.
    static QString handleOf(const QVariant& value);

  private Q_SLOTS:
    void responded(uint response, const QVariantMap& results);

  private:
    PortalRequest(QDBusConnection bus, QString path, Done done, QObject& context);
    void finish(unsigned response, const QVariantMap& results);

    QDBusConnection bus_;
    QString path_;
    Done done_;
};

}  // namespace talvo
