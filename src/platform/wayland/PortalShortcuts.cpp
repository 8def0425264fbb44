/*
 * Registers Talvo's shortcuts with the desktop's portal and turns its activation signals into the
 * chord, shift, letter and escape calls of this class. The constructor finds out whether the
 * portal offers shortcuts and subscribes to its signals; bind then opens a session and hands it
 * the list, and the second answer decides whether the shortcuts count as bound. Signals go through
 * fired, which drops those of other sessions and repeats before acting. Two pieces of state hold
 * this together: session_ names the session whose signals count, and held_ the shortcuts now down.
 * When either the session or the portal goes, both are emptied and a held chord is released.
 */
#include "platform/wayland/PortalShortcuts.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include "platform/wayland/PortalRequest.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("PortalShortcuts");
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// One entry of the portal's a(sa{sv}) shortcut lists.
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};

// Writes the fields in the order of the (sa{sv}) signature; the reading operator below must keep
// the same order. Registering the type with Qt's D-Bus layer needs both.
QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

}  // namespace talvo

// The macro specialises a Qt template, so it must stand outside the namespace, which is closed
// here and opened again below. It must also come before the first use of the type in a QVariant.
Q_DECLARE_METATYPE(talvo::ShortcutEntry)

namespace talvo {

namespace {

// Reads a portal property with a short wait: at start-up, where a portal that does not answer at
// once counts as none.
std::optional<QVariant> portalProperty(QDBusConnection& bus, const char* interface,
                                       const char* name) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(PortalRequest::kService, PortalRequest::kPath,
                                       "org.freedesktop.DBus.Properties", QStringLiteral("Get"));
    get.setArguments({QString::fromLatin1(interface), QString::fromLatin1(name)});
    constexpr int kWaitMs = 2000;
    const QDBusMessage reply = bus.call(get, QDBus::Block, kWaitMs);
    // An error, a timeout and an empty reply all end here, so the caller sees one kind of absence.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

}  // namespace

PortalShortcuts::PortalShortcuts(QDBusConnection bus) : bus_(std::move(bus)) {
    // Both the entry and its list must be registered before bind puts a list into a message;
    // otherwise Qt cannot marshal it.
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<QList<ShortcutEntry>>();
    if (!bus_.isConnected()) {
        return;
    }
    const std::optional<QVariant> version = portalProperty(bus_, kInterface, "version");
    // The interface counts as offered only if it has a version of at least 1; a missing property
    // or one that reads as 0 leaves the object idle, and bind returns at once.
    offered_ = version.has_value() && version->toUInt() >= 1;
    if (!offered_) {
        return;
    }
    kLog.notice("the desktop's portal offers global shortcuts (version %ld)",
                static_cast<long>(version->toUInt()));
    // Subscribed once on the portal's own object, not for each session, so a new bind needs no new
    // subscription; fired sorts the signals by session.
    bus_.connect(PortalRequest::kService, PortalRequest::kPath, kInterface,
                 QStringLiteral("Activated"), this, SLOT(activated(QDBusMessage)));
    bus_.connect(PortalRequest::kService, PortalRequest::kPath, kInterface,
                 QStringLiteral("Deactivated"), this, SLOT(deactivated(QDBusMessage)));
    auto* watcher = new QDBusServiceWatcher(PortalRequest::kService, bus_,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                     [this] { portalLeft(); });
}

PortalShortcuts::~PortalShortcuts() {
    closeSession();
}

void PortalShortcuts::closeSession() {
    // session_ is empty before Close goes out, so signals still arriving for the old session no
    // longer match in fired.
    closeSession(std::exchange(session_, QString()));
    held_.clear();
}

// Takes the path as an argument so that a session which never became session_, made for an
// outdated bind, can be closed too.
void PortalShortcuts::closeSession(const QString& session) {
    if (session.isEmpty()) {
        return;
    }
    bus_.disconnect(PortalRequest::kService, session, kSessionInterface, QStringLiteral("Closed"),
                    this, SLOT(sessionClosed(QDBusMessage)));
    bus_.send(QDBusMessage::createMethodCall(PortalRequest::kService, session, kSessionInterface,
                                             QStringLiteral("Close")));
}

void PortalShortcuts::bind(const std::set<KeyCode>& letters) {
    if (!offered_) {
        return;
    }
    closeSession();
    // Marks the answers that belong to this call. If bind runs twice before the portal answers,
    // the calls hold 1 and 2: the first answer finds 1 against 2 and closes its session, the
    // second goes on.
    const unsigned generation = ++generation_;
    QList<ShortcutEntry> entries;
    for (const PortalShortcut& shortcut : portalShortcuts(letters)) {
        entries.append(
            {QString::fromStdString(shortcut.id),
             {{QStringLiteral("description"), QString::fromStdString(shortcut.description)},
              {QStringLiteral("preferred_trigger"), QString::fromStdString(shortcut.trigger)}}});
    }
    const QString token = PortalRequest::uniqueToken("shortcuts");
    PortalRequest::call(
        bus_, *this, kInterface, QStringLiteral("CreateSession"),
        {QVariantMap{{QStringLiteral("session_handle_token"), token}}},
        [this, generation, entries](unsigned response, const QVariantMap& results) {
            if (generation != generation_) {
                // A later bind made its own: this one is not needed.
                closeSession(PortalRequest::handleOf(results.value("session_handle")));
                return;
            }
            if (response != 0) {
                kLog.error("the portal made no shortcuts session (response %ld)",
                           static_cast<long>(response));
                setBound(false);
                return;
            }
            session_ = PortalRequest::handleOf(results.value(QStringLiteral("session_handle")));
            // Watched before the shortcuts are bound, so a session closed in the meantime is
            // noticed.
            bus_.connect(PortalRequest::kService, session_, kSessionInterface,
                         QStringLiteral("Closed"), this, SLOT(sessionClosed(QDBusMessage)));
            PortalRequest::call(
                bus_, *this, kInterface, QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(entries),
                 QString(), QVariantMap()},
                [this, generation](unsigned answer, const QVariantMap& bound) {
                    // No session to close here: the later bind already closed this one, as it was
                    // session_ by then.
                    if (generation != generation_) {
                        return;
                    }
                    QList<ShortcutEntry> given;
                    const QVariant list = bound.value(QStringLiteral("shortcuts"));
                    // Qt leaves a nested list like this one unread in a QDBusArgument, to be
                    // unpacked by the operator above. Without a list, given stays empty and the
                    // result is not bound.
                    if (list.canConvert<QDBusArgument>()) {
                        list.value<QDBusArgument>() >> given;
                    }
                    const bool dictation = std::any_of(
                        given.begin(), given.end(),
                        [](const ShortcutEntry& entry) { return entry.id == "dictate"; });
                    kLog.notice("the desktop bound %ld of Talvo's shortcuts (response %ld)",
                                static_cast<long>(given.size()), static_cast<long>(answer));
                    // Judged by the dictation shortcut alone: if the desktop leaves out others,
                    // the result still counts as bound, but without "dictate" it does not, even
                    // with response 0.
                    setBound(answer == 0 && dictation);
                });
        });
}

// Tells the handler only about changes, after bound_ has its new value, so binding again with the
// same result runs nothing.
void PortalShortcuts::setBound(bool bound) {
    if (std::exchange(bound_, bound) != bound && boundChanged_) {
        boundChanged_();
    }
}

void PortalShortcuts::sessionClosed(const QDBusMessage& message) {
    // Only the session of the moment: an older one closing late changes nothing.
    if (message.path() != session_) {
        return;
    }
    kLog.notice("the desktop closed Talvo's shortcuts session");
    bus_.disconnect(PortalRequest::kService, session_, kSessionInterface, QStringLiteral("Closed"),
                    this, SLOT(sessionClosed(QDBusMessage)));
    session_.clear();
    held_.clear();
    // No deactivation will come from a session that has ended, so a chord still down is released
    // here, before the handler hears that the shortcuts are gone.
    if (chordHeld()) {
        chordUp();
    }
    setBound(false);
}

// Like sessionClosed, but with nothing to disconnect or close, since the service itself has gone.
// With no session yet there is nothing to undo; a request still waiting is ended by PortalRequest
// with response 2.
void PortalShortcuts::portalLeft() {
    if (session_.isEmpty()) {
        return;
    }
    kLog.notice("the desktop's portal left the bus: Talvo's shortcuts are gone");
    session_.clear();
    held_.clear();
    if (chordHeld()) {
        chordUp();
    }
    setBound(false);
}

void PortalShortcuts::activated(const QDBusMessage& message) {
    fired(message, true);
}

void PortalShortcuts::deactivated(const QDBusMessage& message) {
    fired(message, false);
}

// Common path of both signals, whose first argument is the session handle and second the
// shortcut's id. The size is tested first, so a shorter message is dropped before either is read.
void PortalShortcuts::fired(const QDBusMessage& message, bool activated) {
    const QVariantList arguments = message.arguments();
    // Told to every client of the portal: only this session's are Talvo's.
    if (arguments.size() < 2 || session_.isEmpty() ||
        PortalRequest::handleOf(arguments.at(0)) != session_) {
        return;
    }
    const QString id = arguments.at(1).toString();
    // A desktop that repeats the activation of a shortcut held down tells nothing new.
    if (activated ? held_.contains(id) : !held_.contains(id)) {
        return;
    }
    if (activated) {
        held_.insert(id);
    } else {
        held_.remove(id);
    }
    // Asked after held_ is updated, so an id that maps to no event is still tracked as down or up.
    const std::optional<BoundKeyEvent> event = portalShortcutEvent(id.toStdString(), activated);
    if (!event) {
        return;
    }
    using Kind = BoundKeyEvent::Kind;
    switch (event->kind) {
        case Kind::chordDown:
        case Kind::chordDownShifted:
            // A chord already down is ended before the next begins, so each chordDown starts
            // afresh: the plain chord followed by the shifted one gives chordUp, then
            // chordDown(true).
            if (chordHeld()) {
                chordUp();
            }
            chordDown(event->kind == Kind::chordDownShifted);
            break;
        case Kind::chordUp:
        // Letting go of the shift ends the chord just as letting go of the chord does. The test
        // keeps chordUp from running when no chord is held.
        case Kind::shiftUp:
            if (chordHeld()) {
                chordUp();
            }
            break;
        case Kind::shiftDown:
            shiftDown();
            break;
        case Kind::letterDown:
            letterDown(event->keyCode);
            break;
        case Kind::letterUp:
            letterUp(event->keyCode);
            break;
        case Kind::escape:
            escape();
            break;
        case Kind::foreign:
            foreign();
            break;
    }
}

}  // namespace talvo
