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
constexpr int kTimeoutMs = 500;

// Calls `method` and hands its reply (an error one when it failed) to `done` on the main thread.
void call(QDBusConnection& bus, QDBusMessage message,
          std::function<void(const QDBusMessage&)> done) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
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
            done({});
            return;
        }
        done(reply.arguments().first().value<QDBusVariant>().variant().toString());
    });
}

void send(QDBusConnection& bus, const QString& player, const char* method) {
    call(bus, QDBusMessage::createMethodCall(player, kPath, kPlayer, method),
         [](const QDBusMessage&) {});
}

}  // namespace

MprisPlayers::MprisPlayers(QDBusConnection bus) : bus_(std::move(bus)) {}

void MprisPlayers::pausePlaying(std::function<void(std::vector<std::string> paused)> paused) {
    if (!bus_.isConnected()) {
        paused({});
        return;
    }
    QDBusMessage list = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames");
    call(bus_, list, [bus = bus_, paused = std::move(paused)](const QDBusMessage& reply) mutable {
        QStringList players;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            for (const QString& name : reply.arguments().first().toStringList()) {
                if (name.startsWith(kPrefix)) {
                    players << name;
                }
            }
        }
        if (players.isEmpty()) {
            paused({});
            return;
        }
        // Each player's answer counts down; the last one tells which were paused.
        struct Round {
            std::function<void(std::vector<std::string>)> done;
            qsizetype waiting = 0;
            std::vector<std::string> paused;
        };
        auto round = std::make_shared<Round>(Round{std::move(paused), players.size(), {}});
        for (const QString& player : players) {
            playbackStatus(bus, player, [bus, round, player](const QString& status) mutable {
                const auto answered = [round] {
                    if (--round->waiting == 0) {
                        round->done(std::move(round->paused));
                    }
                };
                if (status != "Playing") {
                    answered();
                    return;
                }
                // Counted once the player has paused: a resume asked for right after reads it so.
                call(bus, QDBusMessage::createMethodCall(player, kPath, kPlayer, "Pause"),
                     [round, player, answered](const QDBusMessage& reply) {
                         if (reply.type() == QDBusMessage::ReplyMessage) {
                             round->paused.push_back(player.toStdString());
                         }
                         answered();
                     });
            });
        }
    });
}

void MprisPlayers::resume(const std::vector<std::string>& players) {
    for (const std::string& name : players) {
        const QString player = QString::fromStdString(name);
        // Only what is still paused: a player the user stopped or played meanwhile is theirs.
        playbackStatus(bus_, player, [bus = bus_, player](const QString& status) mutable {
            if (status == "Paused") {
                send(bus, player, "Play");
            }
        });
    }
}

}  // namespace talvo
