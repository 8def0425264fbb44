/*
 * Lists the media players on a D-Bus connection with what each is doing, and pauses or resumes
 * them, without blocking the thread. Requests go through one helper that sends the message and
 * passes on the reply. Listing takes two rounds: the bus names first, then one status query per
 * player, which count down a shared record until the last answer delivers the list.
 */
#include "MprisPlayers.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <memory>

namespace talvo {
namespace {

constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
// Holds for each call, so a listing, which runs two rounds in turn, can take about a second.
constexpr int kTimeoutMs = 500;

// Calls `method` and hands its reply (an error one when it failed) to `done` on the main thread.
void call(QDBusConnection& bus, QDBusMessage message,
          std::function<void(const QDBusMessage&)> done) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         // The watcher has no parent and frees itself; deleteLater, because it is
                         // still emitting its signal here.
                         finished->deleteLater();
                         done(QDBusPendingReply<>(*finished).reply());
                     });
}

// The player's PlaybackStatus ("Playing", "Paused", "Stopped"); empty when it did not answer.
void playbackStatus(QDBusConnection& bus, const QString& player,
                    std::function<void(QString status)> done) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(player, kPath, "org.freedesktop.DBus.Properties", "Get");
    get.setArguments({QString(kPlayer), QString("PlaybackStatus")});
    call(bus, get, [done = std::move(done)](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // Failure must be answered too: `list` counts each player down through this callback.
            done({});
            return;
        }
        done(reply.arguments().first().value<QDBusVariant>().variant().toString());
    });
}

}  // namespace

MprisPlayers::MprisPlayers(QDBusConnection bus) : bus_(std::move(bus)) {}

void MprisPlayers::list(std::function<void(std::vector<Player> players)> answer) {
    if (!bus_.isConnected()) {
        // Here the answer comes before `list` returns; on a connected bus it comes later.
        answer({});
        return;
    }
    QDBusMessage names = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames");
    // The lambda holds its own copy of the connection instead of `this`, so the second round can
    // start after the object is gone.
    call(bus_, names, [bus = bus_, answer = std::move(answer)](const QDBusMessage& reply) mutable {
        QStringList players;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            for (const QString& name : reply.arguments().first().toStringList()) {
                if (name.startsWith(kPrefix)) {
                    players << name;
                }
            }
        }
        // With no players nothing would count down, and the caller would never hear back.
        if (players.isEmpty()) {
            answer({});
            return;
        }
        // Each player's answer counts down; the last one gives the list.
        struct Round {
            std::function<void(std::vector<Player>)> answer;
            qsizetype waiting = 0;
            std::vector<Player> players;
        };
        // With three players that reply Playing, an error and Paused, `waiting` goes 3, 2, 1, 0
        // and the list holds two players, in the order of their replies.
        auto round = std::make_shared<Round>(Round{std::move(answer), players.size(), {}});
        for (const QString& player : players) {
            playbackStatus(bus, player, [round, player](const QString& status) {
                if (status == "Playing" || status == "Paused" || status == "Stopped") {
                    const Status known = status == "Playing"  ? Status::playing
                                         : status == "Paused" ? Status::paused
                                                              : Status::stopped;
                    round->players.push_back({player.toStdString(), known});
                }
                if (--round->waiting == 0) {
                    round->answer(std::move(round->players));
                }
            });
        }
    });
}

void MprisPlayers::pause(const std::string& player, std::function<void(bool paused)> answer) {
    call(bus_,
         QDBusMessage::createMethodCall(QString::fromStdString(player), kPath, kPlayer, "Pause"),
         [answer = std::move(answer)](const QDBusMessage& reply) {
             // True means the player replied without an error; its status is not read again.
             answer(reply.type() == QDBusMessage::ReplyMessage);
         });
}

// Reports no outcome. `call` runs its callback unconditionally, so it gets an empty lambda, not an
// empty std::function, which would throw.
void MprisPlayers::play(const std::string& player) {
    call(bus_,
         QDBusMessage::createMethodCall(QString::fromStdString(player), kPath, kPlayer, "Play"),
         [](const QDBusMessage&) {});
}

}  // namespace talvo
