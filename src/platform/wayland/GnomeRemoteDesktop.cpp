/*
 * Keeps a clipboard and sends paste keystrokes over D-Bus, with one session for each. Offers are
 * made with a blocking call, then served later when the service asks for a format; the bytes go
 * out on a separate thread. Signals about the owner decide whether reads are answered from memory
 * or fetched through a pipe, and a count of unconfirmed offers keeps late signals from undoing
 * newer ones. A failed offer also blocks the keystroke, so that an old clipboard is not pasted.
 * The keyboard's session is made on demand and dropped by a timer.
 */
#include "platform/wayland/GnomeRemoteDesktop.h"

#include <pthread.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/wayland/ClipboardPipes.h"
#include "platform/wayland/PasteKeysyms.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("GnomeRemoteDesktop");
constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr unsigned kKeyboard = 1;
// A short wait for the service's answers: every call is on the main thread.
constexpr int kCallTimeoutMs = 2000;
// How long a read waits for GNOME to be done with the one before.
constexpr std::chrono::milliseconds kParallelReadWait{1000};

// X11's own targets, which XWayland's owners list beside their formats.
bool isX11Target(const std::string& type) {
    return type == "TARGETS" || type == "MULTIPLE" || type == "TIMESTAMP" || type == "SAVE_TARGETS";
}

// The owner's formats: GNOME 43 sends them wrapped in a structure, later versions bare.
std::vector<std::string> typesOf(const QVariant& value) {
    QStringList types;
    // Qt hands over a D-Bus value it has not unpacked as a QDBusArgument, which has to be read
    // step by step; a value already unpacked converts directly.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::StructureType) {
            argument.beginStructure();
            argument >> types;
            argument.endStructure();
        } else {
            argument >> types;
        }
    } else {
        types = value.toStringList();
    }
    std::vector<std::string> out;
    for (const QString& type : types) {
        out.push_back(type.toStdString());
    }
    return out;
}

// The descriptor a call answered with, as one of this process's own.
int descriptorOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return -1;
    }
    const auto fd = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // The descriptor object closes its own descriptor when it goes out of scope, so the caller
    // gets a duplicate, which it must close. An error reply, an empty one and a failed dup all
    // come back as -1.
    return fd.isValid() ? ::dup(fd.fileDescriptor()) : -1;
}

// Tells offer whether GNOME's own first read is to be expected. The X11 names alone do not count
// as text here.
bool hasText(const ClipboardItem& formats) {
    return std::any_of(formats.begin(), formats.end(), [](const auto& format) {
        return format.first == "text/plain;charset=utf-8" || format.first == "text/plain";
    });
}

}  // namespace

// Each early return leaves clipboardSession_ empty, which is what makes available() false. The
// path is stored last, once the service, the keyboard, the session and its clipboard have all
// answered.
GnomeRemoteDesktop::GnomeRemoteDesktop(QDBusConnection bus) : bus_(std::move(bus)) {
    keysIdle_.setSingleShot(true);
    QObject::connect(&keysIdle_, &QTimer::timeout, this, [this] { stopKeys(); });
    if (!bus_.isConnected() || !bus_.interface()->isServiceRegistered(kService)) {
        return;
    }
    QDBusMessage get =
        QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    get.setArguments({QString::fromLatin1(kService), QStringLiteral("SupportedDeviceTypes")});
    const QDBusMessage devices = bus_.call(get, QDBus::Block, kCallTimeoutMs);
    // Properties.Get wraps its answer in a variant, hence the second unwrapping. Only the
    // keyboard's bit matters: 7 & 1 is 1 and passes, 6 & 1 is 0 and ends the setup.
    if (devices.type() != QDBusMessage::ReplyMessage || devices.arguments().isEmpty() ||
        (devices.arguments().constFirst().value<QDBusVariant>().variant().toUInt() & kKeyboard) ==
            0) {
        kLog.error("GNOME's remote desktop offers no keyboard");
        return;
    }
    const QString session = createSession();
    if (session.isEmpty()) {
        return;
    }
    // Connected before the clipboard is enabled, so that an owner announced right afterwards is
    // not missed.
    bus_.connect(kService, session, kSession, QStringLiteral("SelectionOwnerChanged"), this,
                 SLOT(ownerChanged(QVariantMap)));
    bus_.connect(kService, session, kSession, QStringLiteral("SelectionTransfer"), this,
                 SLOT(transfer(QString, uint)));
    bus_.connect(kService, session, kSession, QStringLiteral("Closed"), this,
                 SLOT(clipboardClosed()));
    if (!call(session, "EnableClipboard", {QVariantMap()})) {
        // The session exists on the service's side although no member holds its path yet, so it is
        // disconnected and stopped here; the destructor would not know of it.
        disconnectSession(session);
        bus_.send(QDBusMessage::createMethodCall(kService, session, kSession, "Stop"));
        return;
    }
    clipboardSession_ = session;
    kLog.info("GNOME's remote desktop holds the clipboard and types the paste keystroke");
}

GnomeRemoteDesktop::~GnomeRemoteDesktop() {
    // Both sessions are ended with messages that wait for no answer, so destruction does not hang
    // on a busy service.
    stopKeys();
    if (!clipboardSession_.isEmpty()) {
        bus_.send(QDBusMessage::createMethodCall(kService, clipboardSession_, kSession, "Stop"));
    }
}

// Returns the new session's object path, or an empty string on failure, which callers take as "no
// session".
QString GnomeRemoteDesktop::createSession() {
    const QDBusMessage reply = bus_.call(
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CreateSession")),
        QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        kLog.error("GNOME's remote desktop made no session: %{public}s",
                   reply.errorMessage().toStdString());
        return {};
    }
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

// Blocks for at most 2000 ms. A timeout arrives as an error message too, so it counts as a
// refusal, and false does not prove that the service did nothing.
bool GnomeRemoteDesktop::call(const QString& session, const char* method,
                              const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, session, kSession, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus_.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        kLog.error("GNOME's remote desktop refused %{public}s: %{public}s", method,
                   reply.errorMessage().toStdString());
        return false;
    }
    return true;
}

// --- The clipboard ------------------------------------------------------------------------------

void GnomeRemoteDesktop::ownerChanged(const QVariantMap& options) {
    kLog.debug("clipboard owner changed: ours=%{bool}d, offers unconfirmed=%d",
               options.value(QStringLiteral("session-is-owner")).toBool(), unconfirmedOffers_);
    if (options.value(QStringLiteral("session-is-owner")).toBool()) {
        // Held at zero, so that a confirmation with no offer outstanding does not make the count
        // negative and upset the next offer's.
        unconfirmedOffers_ = std::max(0, unconfirmedOffers_ - 1);
        return;
    }
    // Told before an offer of this process's was: no longer true.
    if (unconfirmedOffers_ > 0) {
        return;
    }
    // The offered bytes go with the ownership: from here data asks the new owner, and transfer
    // refuses what was offered before.
    owned_ = false;
    offered_.clear();
    transientHeld_ = false;
    ownerTypes_ = typesOf(options.value(QStringLiteral("mime-types")));
    kLog.debug("clipboard owner offers %ld types", static_cast<long>(ownerTypes_.size()));
    // The mark belonged to the previous owner; the new one gets its own chance to answer.
    unanswered_ = false;
}

// The clipboard is treated as one item at most, numbered 0. None means that it cannot be reached,
// which is different from an empty one, whose count is 0.
std::optional<std::size_t> GnomeRemoteDesktop::itemCount() {
    if (!available()) {
        return std::nullopt;
    }
    return (owned_ ? offered_.empty() : ownerTypes_.empty()) ? 0 : 1;
}

std::vector<std::string> GnomeRemoteDesktop::types(std::size_t item) {
    std::vector<std::string> types;
    if (item != 0) {
        return types;
    }
    if (owned_) {
        for (const auto& [type, bytes] : offered_) {
            types.push_back(type);
        }
        return types;
    }
    // X11's targets are left out here rather than when stored, so ownerTypes_ stays as the owner
    // sent it.
    std::copy_if(ownerTypes_.begin(), ownerTypes_.end(), std::back_inserter(types),
                 [](const std::string& type) { return !isX11Target(type); });
    return types;
}

std::optional<std::string> GnomeRemoteDesktop::data(std::size_t item, const std::string& type) {
    if (item != 0 || !available()) {
        return std::nullopt;
    }
    // What this process offers is answered from memory, without a call to the service. A type that
    // was not offered gives none at once.
    if (owned_) {
        for (const auto& [each, bytes] : offered_) {
            if (each == type) {
                return bytes;
            }
        }
        return std::nullopt;
    }
    // An owner that did not answer in time is not waited on again for the same clipboard.
    if (unanswered_) {
        return std::nullopt;
    }
    QDBusMessage read =
        QDBusMessage::createMethodCall(kService, clipboardSession_, kSession, "SelectionRead");
    read.setArguments({QString::fromStdString(type)});
    // GNOME ends a read in its own time once its pipe is drained, and refuses the next one until
    // it has ("Tried to read in parallel"), the longer the busier it is: asked again shortly.
    const auto deadline = std::chrono::steady_clock::now() + kParallelReadWait;
    QDBusMessage reply = bus_.call(read, QDBus::Block, kCallTimeoutMs);
    // Only the refusal of a parallel read is tried again, every 5 ms until the deadline. Any other
    // error leaves the loop at once and is logged below. The deadline is tested between calls, so
    // a call already under way can outlast it.
    while (reply.type() == QDBusMessage::ErrorMessage &&
           reply.errorMessage().contains(QStringLiteral("in parallel")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        reply = bus_.call(read, QDBus::Block, kCallTimeoutMs);
    }
    const int fd = descriptorOf(reply);
    if (fd < 0) {
        kLog.error("the clipboard's %{public}s could not be read: %{public}s", type,
                   reply.errorMessage().toStdString());
        return std::nullopt;
    }
    // readAll closes the descriptor on each of its ways out, so it must not be closed again here.
    std::optional<std::string> bytes = readAll(fd, kReadTimeoutMs);
    if (!bytes) {
        kLog.error("the clipboard's owner did not give %{public}s in time", type);
        // One failed read marks the whole clipboard, so an owner that hangs with five formats
        // costs one wait of 1000 ms rather than five.
        unanswered_ = true;
    }
    return bytes;
}

// The members change only after the service has accepted the types, so a refused offer leaves
// ownership and the bytes being served as they were. The service is told the type names alone; the
// bytes stay here until transfer is asked for them.
void GnomeRemoteDesktop::offer(ClipboardItem formats, bool transient) {
    if (!available()) {
        return;
    }
    QStringList types;
    for (const auto& [type, bytes] : formats) {
        types << QString::fromStdString(type);
    }
    if (!call(clipboardSession_, "SetSelection",
              {QVariantMap{{QStringLiteral("mime-types"), types}}})) {
        // Whatever the clipboard held is still there: no paste may follow.
        offerFailed_ = true;
        transientHeld_ = false;
        return;
    }
    offerFailed_ = false;
    // The matching signal is delivered by the event loop, which cannot run before this method
    // returns, so the count is raised in time.
    ++unconfirmedOffers_;
    kLog.debug("clipboard offered: %{public}s, transient=%{bool}d",
               types.join(QStringLiteral(" ")).toStdString(), transient);
    // Must come before the move in the next statement, which takes the formats away.
    ownReadPending_ = hasText(formats);
    offered_ = std::move(formats);
    owned_ = true;
    // Set for each accepted offer, so an ordinary copy also ends the holding of a transient one.
    transientHeld_ = transient;
}

// Takes back only what this process offers; another application's clipboard stays. The written
// formats are forgotten in either case, so the next writeItem starts a new item.
void GnomeRemoteDesktop::clear() {
    kLog.debug("clipboard cleared: ours=%{bool}d", owned_);
    written_.clear();
    if (owned_ && available() && call(clipboardSession_, "SetSelection", {QVariantMap()})) {
        owned_ = false;
        offered_.clear();
        transientHeld_ = false;
        // Offering does not empty this list, so without this line itemCount would report the owner
        // from before the offer.
        ownerTypes_.clear();
    }
}

void GnomeRemoteDesktop::setString(const std::string& text) {
    // Kept in written_, so that a following writeItem adds its formats to this text.
    written_ = textFormats(text);
    offer(written_, false);
}

// With "a" already written as text/plain, an item holding text/plain "b" and text/html "c" leaves
// "a" and "c" on the clipboard.
void GnomeRemoteDesktop::writeItem(const ClipboardItem& item) {
    // Items written after a clear are one: the first writer of a format keeps it.
    for (const auto& format : item) {
        const bool known = std::any_of(written_.begin(), written_.end(), [&](const auto& each) {
            return each.first == format.first;
        });
        if (!known) {
            written_.push_back(format);
        }
    }
    // An offer replaces the one before it, so the whole collection is offered again, not just the
    // new formats.
    offer(written_, false);
}

void GnomeRemoteDesktop::setTransientString(const std::string& text, bool alsoSelection) {
    // GNOME's session has no primary selection to offer it on as well.
    (void)alsoSelection;
    // The transient text stands alone: formats written earlier must not be merged into it, nor
    // into what is written after it.
    written_.clear();
    ClipboardItem formats = textFormats(text);
    // Clipboard managers look for this type beside the text, so it has to be part of the same
    // offer. transfer leaves it out when it decides whether the text was fetched.
    formats.emplace_back(kPasswordManagerHint, "secret");
    offer(std::move(formats), true);
}

// Answers one request, named by its serial: asks the service for a pipe, fills it, then reports
// the end with SelectionWriteDone and the same serial. If no pipe is given, the request ends here.
void GnomeRemoteDesktop::transfer(const QString& type, uint serial) {
    const std::string wanted = type.toStdString();
    const auto found =
        std::find_if(offered_.begin(), offered_.end(),
                     [&wanted](const auto& format) { return format.first == wanted; });
    kLog.debug("clipboard asked for %{public}s: ours=%{bool}d, offered=%{bool}d", wanted, owned_,
               found != offered_.end());
    QDBusMessage write =
        QDBusMessage::createMethodCall(kService, clipboardSession_, kSession, "SelectionWrite");
    write.setArguments({serial});
    const int fd = descriptorOf(bus_.call(write, QDBus::Block, kCallTimeoutMs));
    if (fd < 0) {
        return;
    }
    // A format not offered is refused: closed at once, as an unanswered read waits for long.
    if (!owned_ || found == offered_.end()) {
        ::close(fd);
        bus_.send(QDBusMessage::createMethodCall(kService, clipboardSession_, kSession,
                                                 "SelectionWriteDone")
                  << serial << false);
        return;
    }
    // The first request served after an offer with text uses up the flag and calls no handler.
    // From the second on, a request for a transient format other than the hint calls it, before
    // the bytes are written.
    if (std::exchange(ownReadPending_, false)) {
        // GNOME's own read of the new clipboard's text, not a target's.
    } else if (transientHeld_ && wanted != kPasswordManagerHint && onFetched_) {
        onFetched_();
    }
    // Written on a thread of its own: a reader may take its time over a large format.
    std::thread([bus = bus_, session = clipboardSession_, fd, bytes = found->second, serial] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the
        // process. Blocked on this thread, it leaves write to fail with EPIPE, and writeAll
        // returns false.
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const bool written = writeAll(fd, bytes);
        ::close(fd);
        // Sent after the close, so the reader already has its end of file when the service hears
        // of the outcome.
        QDBusConnection(bus).send(
            QDBusMessage::createMethodCall(kService, session, kSession, "SelectionWriteDone")
            << serial << written);
    }).detach();
}

// Mirrors the three connections made in the constructor; a signal added there has to be removed
// here too. The path is a parameter because a session whose setup failed is not yet stored.
void GnomeRemoteDesktop::disconnectSession(const QString& session) {
    bus_.disconnect(kService, session, kSession, QStringLiteral("SelectionOwnerChanged"), this,
                    SLOT(ownerChanged(QVariantMap)));
    bus_.disconnect(kService, session, kSession, QStringLiteral("SelectionTransfer"), this,
                    SLOT(transfer(QString, uint)));
    bus_.disconnect(kService, session, kSession, QStringLiteral("Closed"), this,
                    SLOT(clipboardClosed()));
}

void GnomeRemoteDesktop::clipboardClosed() {
    kLog.error("GNOME ended Talvo's clipboard session: the clipboard is out of reach");
    // Disconnected while the path is still known. Once it is cleared available() is false and
    // stays so, as only the constructor sets it.
    disconnectSession(clipboardSession_);
    clipboardSession_.clear();
    owned_ = false;
    offered_.clear();
    transientHeld_ = false;
}

// --- The keyboard -------------------------------------------------------------------------------

void GnomeRemoteDesktop::readAhead() {
    if (available()) {
        startKeys();
    }
}

// Returns at once when a session is running, so readAhead and postKeystroke may both call it for
// one paste.
bool GnomeRemoteDesktop::startKeys() {
    // Restarted on each call, so the 10 seconds count from the last use and not from the session's
    // start.
    keysIdle_.start(kKeysIdleMs);
    if (!keysSession_.isEmpty()) {
        return true;
    }
    const QString session = createSession();
    if (session.isEmpty()) {
        return false;
    }
    bus_.connect(kService, session, kSession, QStringLiteral("Closed"), this, SLOT(keysClosed()));
    if (!call(session, "Start")) {
        bus_.disconnect(kService, session, kSession, QStringLiteral("Closed"), this,
                        SLOT(keysClosed()));
        // The session was made but never stored, so stopKeys could not end it later.
        bus_.send(QDBusMessage::createMethodCall(kService, session, kSession, "Stop"));
        return false;
    }
    // Stored before the Shift is sent, because sendKeysym takes its session from this member.
    keysSession_ = session;
    // The seat's new keyboard drops its first keys: a Shift let go at once warms it up.
    sendKeysym(kKeysymShift, true);
    sendKeysym(kKeysymShift, false);
    // The warm-up is measured from the Shift, and postKeystroke waits for what is left of it.
    keysWarm_.start();
    return true;
}

void GnomeRemoteDesktop::stopKeys() {
    keysIdle_.stop();
    if (keysSession_.isEmpty()) {
        return;
    }
    // Disconnected before the stop, so that the end asked for here does not come back as a
    // keysClosed call, perhaps when a newer session is already stored.
    bus_.disconnect(kService, keysSession_, kSession, QStringLiteral("Closed"), this,
                    SLOT(keysClosed()));
    bus_.send(QDBusMessage::createMethodCall(kService, keysSession_, kSession, "Stop"));
    keysSession_.clear();
}

// The service has ended the session itself, so no stop is sent. The next startKeys finds the path
// empty and makes a new one.
void GnomeRemoteDesktop::keysClosed() {
    bus_.disconnect(kService, keysSession_, kSession, QStringLiteral("Closed"), this,
                    SLOT(keysClosed()));
    keysSession_.clear();
}

void GnomeRemoteDesktop::sendKeysym(unsigned keysym, bool pressed) {
    // In order on one connection: no answer is waited for.
    bus_.send(
        QDBusMessage::createMethodCall(kService, keysSession_, kSession, "NotifyKeyboardKeysym")
        << keysym << pressed);
}

// The key and the last offer are checked before a session is started, so a keystroke that cannot
// be sent does not make GNOME show a controlled keyboard. True means that the presses were handed
// to the bus, not that a window received them.
bool GnomeRemoteDesktop::postKeystroke(KeyCode keyCode, std::uint64_t flags) {
    const std::optional<std::vector<KeysymPress>> presses = pasteKeysyms(keyCode, flags);
    if (!presses) {
        kLog.error("no keysym for key code %hu: keystroke not sent", keyCode);
        return false;
    }
    if (offerFailed_) {
        kLog.error("the text did not reach the clipboard: keystroke not sent");
        return false;
    }
    if (!available() || !startKeys()) {
        kLog.error("GNOME's remote desktop has no keyboard for Talvo: keystroke not sent");
        return false;
    }
    // With 20 ms gone since the Shift, the wait is 50 - 20 = 30 ms. With 80 ms gone the result is
    // -30 and nothing is waited for, so a paste announced early enough loses no time.
    const qint64 warming = kKeysWarmUpMs - keysWarm_.elapsed();
    if (warming > 0) {
        QThread::msleep(static_cast<unsigned long>(warming));
    }
    for (const KeysymPress& press : *presses) {
        sendKeysym(press.keysym, press.pressed);
    }
    return true;
}

}  // namespace talvo
