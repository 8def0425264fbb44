/*
 * Types the paste keystroke by sending keysym notifications over D-Bus into a portal session that
 * the user has agreed to. The constructor asks the portal once whether it can offer a keyboard;
 * start then chains three requests, CreateSession, SelectDevices and Start, each sent from the
 * answer to the one before. Only the last answer sets allowed_, and postKeystroke refuses until
 * then. A failed step, a Closed signal or the portal leaving the bus empties session_ and takes
 * the permission back, after which start may be called again.
 */
#include "platform/wayland/PortalRemoteDesktop.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <vector>

#include "platform/wayland/PasteKeysyms.h"
#include "platform/wayland/PortalRequest.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("PortalRemoteDesktop");
constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// A bit of the device type mask, used three times: to test what the portal offers, to ask for it
// in SelectDevices, and to test what Start granted.
constexpr unsigned kKeyboard = 1;

}  // namespace

PortalRemoteDesktop::PortalRemoteDesktop(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected()) {
        return;
    }
    QDBusMessage get =
        QDBusMessage::createMethodCall(PortalRequest::kService, PortalRequest::kPath,
                                       "org.freedesktop.DBus.Properties", QStringLiteral("Get"));
    get.setArguments({QString::fromLatin1(kInterface), QStringLiteral("AvailableDeviceTypes")});
    // At start-up: a portal that does not answer at once counts as none.
    constexpr int kWaitMs = 2000;
    const QDBusMessage reply = bus_.call(get, QDBus::Block, kWaitMs);
    // The property comes wrapped in a D-Bus variant, hence the double unwrapping. It is a mask: 3
    // & 1 is 1 and counts as a keyboard, 2 & 1 is 0 and does not. An error or a timeout fails the
    // first test.
    offered_ =
        reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        (reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt() & kKeyboard) != 0;
    if (!offered_) {
        return;
    }
    kLog.notice("the desktop's portal offers remote desktop sessions with a keyboard");
    // A portal that leaves the bus takes the session with it.
    auto* watcher = new QDBusServiceWatcher(PortalRequest::kService, bus_,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    // The session ended with its service, so there is nobody to send Close to; only the local
    // state is reset.
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        session_.clear();
        starting_ = false;
        setAllowed(false);
    });
}

PortalRemoteDesktop::~PortalRemoteDesktop() {
    closeSession();
}

// Ends the session at the portal, if there is one, but leaves allowed_ to the caller. The signal
// is disconnected first, so a Closed for this path no longer reaches sessionClosed, and session_
// is cleared last because both calls need it.
void PortalRemoteDesktop::closeSession() {
    if (session_.isEmpty()) {
        return;
    }
    bus_.disconnect(PortalRequest::kService, session_, kSessionInterface, QStringLiteral("Closed"),
                    this, SLOT(sessionClosed(QDBusMessage)));
    bus_.send(QDBusMessage::createMethodCall(PortalRequest::kService, session_, kSessionInterface,
                                             QStringLiteral("Close")));
    session_.clear();
}

void PortalRemoteDesktop::start() {
    // The exchange stands last, so starting_ is set only when a request really goes out. A second
    // call while the user is still being asked finds it true and returns, so no second dialog is
    // requested.
    if (!offered_ || allowed_ || std::exchange(starting_, true)) {
        return;
    }
    kLog.notice("asking the desktop to let Talvo type the paste keystroke");
    // Copied into each answer handler, since start has long returned when the answers come.
    const auto failed = [this](const char* step, unsigned response) {
        kLog.error("the remote desktop session was not started at %{public}s (response %ld)", step,
                   static_cast<long>(response));
        starting_ = false;
        closeSession();
        setAllowed(false);
    };
    const QString token = PortalRequest::uniqueToken("paste");
    PortalRequest::call(
        bus_, *this, kInterface, QStringLiteral("CreateSession"),
        {QVariantMap{{QStringLiteral("session_handle_token"), token}}},
        [this, failed](unsigned response, const QVariantMap& results) {
            if (response != 0) {
                failed("CreateSession", response);
                return;
            }
            // Stored before the next step, so that a failure in SelectDevices or Start closes the
            // session through closeSession.
            session_ = PortalRequest::handleOf(results.value(QStringLiteral("session_handle")));
            bus_.connect(PortalRequest::kService, session_, kSessionInterface,
                         QStringLiteral("Closed"), this, SLOT(sessionClosed(QDBusMessage)));
            const QVariant session = QVariant::fromValue(QDBusObjectPath(session_));
            PortalRequest::call(
                bus_, *this, kInterface, QStringLiteral("SelectDevices"),
                {session, QVariantMap{{QStringLiteral("types"), kKeyboard}}},
                [this, failed, session](unsigned selected, const QVariantMap&) {
                    if (selected != 0) {
                        failed("SelectDevices", selected);
                        return;
                    }
                    PortalRequest::call(
                        bus_, *this, kInterface, QStringLiteral("Start"),
                        {session, QString(), QVariantMap()},
                        [this, failed](unsigned started, const QVariantMap& devices) {
                            // A response of 0 is not enough: the session may have started without
                            // the keyboard, and then no keystroke could be typed. That case is
                            // logged with response 0.
                            if (started != 0 || (devices.value(QStringLiteral("devices")).toUInt() &
                                                 kKeyboard) == 0) {
                                failed("Start", started);
                                return;
                            }
                            starting_ = false;
                            kLog.notice("the desktop lets Talvo type the paste keystroke");
                            setAllowed(true);
                        });
                });
        });
}

// Runs the handler only when the value changes. The member is updated first, so a handler that
// calls allowed() reads the new state.
void PortalRemoteDesktop::setAllowed(bool allowed) {
    if (std::exchange(allowed_, allowed) != allowed && allowedChanged_) {
        allowedChanged_();
    }
}

void PortalRemoteDesktop::sessionClosed(const QDBusMessage& message) {
    // Only the session of the moment: an older one closing late changes nothing.
    if (message.path() != session_) {
        return;
    }
    kLog.notice("the desktop ended Talvo's remote desktop session: the paste stops");
    bus_.disconnect(PortalRequest::kService, session_, kSessionInterface, QStringLiteral("Closed"),
                    this, SLOT(sessionClosed(QDBusMessage)));
    session_.clear();
    starting_ = false;
    setAllowed(false);
}

void PortalRemoteDesktop::sendKeysym(int keysym, bool pressed) {
    QDBusMessage notify =
        QDBusMessage::createMethodCall(PortalRequest::kService, PortalRequest::kPath, kInterface,
                                       QStringLiteral("NotifyKeyboardKeysym"));
    // The session must go as an object path and the state as an unsigned number, 1 for down and 0
    // for up, because D-Bus matches arguments by their exact types.
    notify.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap(), keysym,
                         static_cast<uint>(pressed ? 1 : 0)});
    // In order on one connection: no answer is waited for.
    bus_.send(notify);
}

bool PortalRemoteDesktop::postKeystroke(KeyCode keyCode, std::uint64_t flags) {
    const std::optional<std::vector<KeysymPress>> presses = pasteKeysyms(keyCode, flags);
    // Checked before the first key goes out, so a refused keystroke leaves no modifier pressed.
    // True means the events were handed to the bus, not that the desktop typed them.
    if (!presses || !allowed_ || session_.isEmpty()) {
        kLog.error(!presses ? "no keysym for key code %hu: keystroke not sent"
                            : "no remote desktop session: keystroke for key code %hu not sent",
                   keyCode);
        return false;
    }
    for (const KeysymPress& press : *presses) {
        sendKeysym(static_cast<int>(press.keysym), press.pressed);
    }
    return true;
}

}  // namespace talvo
