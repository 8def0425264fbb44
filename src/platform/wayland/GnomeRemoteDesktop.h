#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <string>
#include <vector>

#include "shell/Clipboard.h"
#include "shell/KeystrokePoster.h"

namespace talvo {

// The paste and the clipboard on GNOME, through its remote desktop service
// (org.gnome.Mutter.RemoteDesktop), which reaches every window, Wayland's and XWayland's alike.
// The clipboard is a session of its own that is never started: it reads any owner's formats
// without focus, and serves what Talvo writes for as long as Talvo runs (what it restores lives
// only as long as a session of Talvo's serves it). The paste keystroke goes through a second
// session, started when a paste is near, since GNOME shows that something controls the keyboard
// while one runs, and stopped a while after the last paste. Keys are sent as keysyms, so the
// layout never changes which key arrives. Main thread only.
class GnomeRemoteDesktop final : public QObject, public Clipboard, public KeystrokePoster {
    Q_OBJECT

  public:
    // Reads another application's format for at most this long.
    static constexpr int kReadTimeoutMs = 1000;
    // The keyboard's session ends this long after the last paste.
    static constexpr int kKeysIdleMs = 10000;
    // After a keyboard's session starts, GNOME drops the first keys for about this long.
    static constexpr int kKeysWarmUpMs = 50;

    explicit GnomeRemoteDesktop(QDBusConnection bus = QDBusConnection::sessionBus());
    ~GnomeRemoteDesktop() override;

    // Whether GNOME's remote desktop answered with a keyboard and a clipboard.
    bool available() const { return !clipboardSession_.isEmpty(); }

    std::optional<std::size_t> itemCount() override;
    std::vector<std::string> types(std::size_t item) override;
    std::optional<std::string> data(std::size_t item, const std::string& type) override;
    void clear() override;
    void setString(const std::string& text) override;
    void writeItem(const ClipboardItem& item) override;
    // A paste is near: the keyboard's session starts now, so that its first keys are not lost.
    void readAhead() override;
    void setTransientString(const std::string& text, bool alsoSelection) override;
    void setFetchHandler(std::function<void()> handler) override {
        onFetched_ = std::move(handler);
    }
    bool holdsTransient() override { return transientHeld_; }

    // V and Insert with Control, Shift or both; false, with nothing sent, for any other key or
    // when the keyboard's session cannot start.
    bool postKeystroke(KeyCode keyCode, std::uint64_t flags) override;

  private Q_SLOTS:
    void ownerChanged(const QVariantMap& options);
    void transfer(const QString& type, uint serial);
    void clipboardClosed();
    void keysClosed();

  private:
    QString createSession();
    void disconnectSession(const QString& session);
    bool call(const QString& session, const char* method, const QVariantList& arguments = {});
    bool startKeys();
    void stopKeys();
    void sendKeysym(unsigned keysym, bool pressed);
    // Makes `formats` the clipboard's, served by this process.
    void offer(ClipboardItem formats, bool transient);

    QDBusConnection bus_;
    QString clipboardSession_;
    QString keysSession_;
    QElapsedTimer keysWarm_;
    QTimer keysIdle_;
    // The formats of the clipboard's owner, as last told; whether this process is the owner.
    std::vector<std::string> ownerTypes_;
    bool owned_ = false;
    // Offers made whose owner change has not been told yet: owner changes told before them are
    // older than they are.
    int unconfirmedOffers_ = 0;
    ClipboardItem offered_;
    ClipboardItem written_;
    bool transientHeld_ = false;
    // The last offer did not reach the clipboard.
    bool offerFailed_ = false;
    // The owner did not give a format in time: not waited on again until the clipboard changes.
    bool unanswered_ = false;
    // GNOME reads the text of every new clipboard once for itself: that first read of an offer
    // is not a target's.
    bool ownReadPending_ = false;
    std::function<void()> onFetched_;
};

}  // namespace talvo
