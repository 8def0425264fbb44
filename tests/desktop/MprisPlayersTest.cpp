/*
 * Checks listing, pausing and playing media players over D-Bus against small Python players
 * started as child processes. Each child announces itself with "ready" and prints the commands it
 * receives, so a test can compare what the class under test reports with what the players were
 * really asked. Answers come back through callbacks, so every step waits in Qt's event loop with a
 * time limit. A session bus must be running.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <optional>

#include "platform/qt/MprisPlayers.h"

namespace talvo {
namespace {

// A stand-in player on the test's own session bus; what it was asked is its standard output.
class StandInPlayer {
  public:
    StandInPlayer(const char* name, const char* status) {
        player_.setProgram("/usr/bin/python3");
        player_.setArguments({TALVO_STAND_IN_PLAYER, name, status});
        // The child's error messages go straight to the test's own error output and stay out of
        // the lines that are read as its answers.
        player_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        player_.start();
        // Without this wait, a listing could run before the player is on the bus and miss it.
        EXPECT_TRUE(waitFor("ready"));
    }
    ~StandInPlayer() {
        // Asks the child to end and waits for it, so the process is gone before its QProcess is
        // destroyed.
        player_.terminate();
        player_.waitForFinished(5000);
    }
    void tell(const char* command) {
        player_.write(QByteArray(command) + "\n");
        player_.waitForBytesWritten(1000);
        EXPECT_TRUE(waitFor(command));
    }
    // Matches whole lines, so "Play" is not found in "Playing". Lines are never dropped, so one
    // that came earlier satisfies the wait at once.
    bool waitFor(const QString& line) {
        return QTest::qWaitFor([&] { return lines().contains(line); }, 10000);
    }
    QStringList lines() {
        // Takes complete lines only; half a line stays in the buffer for the next call.
        while (player_.canReadLine()) {
            lines_ << QString::fromUtf8(player_.readLine()).trimmed();
        }
        return lines_;
    }

  private:
    QProcess player_;
    QStringList lines_;
};

TEST(MprisPlayersTest, ListsEachPlayerAsItStandsAndPausesAndPlaysTheOneAskedFor) {
    StandInPlayer music("music", "Playing");
    StandInPlayer video("video", "Paused");
    StandInPlayer radio("radio", "Stopped");
    MprisPlayers players(QDBusConnection::sessionBus());
    using Player = MediaPlayers::Player;
    using Status = MediaPlayers::Status;

    // Turns the callback into a plain return value. Sorting by name makes the result independent
    // of the order on the bus: the players start as music, video, radio but are compared as music,
    // radio, video. If no answer comes in time, the list is empty.
    const auto listed = [&] {
        std::optional<std::vector<Player>> answer;
        players.list([&](std::vector<Player> now) { answer = std::move(now); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        std::vector<Player> sorted = answer.value_or(std::vector<Player>{});
        std::sort(sorted.begin(), sorted.end(),
                  [](const Player& a, const Player& b) { return a.name < b.name; });
        return sorted;
    };
    EXPECT_EQ(listed(), (std::vector<Player>{{"org.mpris.MediaPlayer2.music", Status::playing},
                                             {"org.mpris.MediaPlayer2.radio", Status::stopped},
                                             {"org.mpris.MediaPlayer2.video", Status::paused}}));

    std::optional<bool> paused;
    players.pause("org.mpris.MediaPlayer2.music", [&](bool done) { paused = done; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return paused.has_value(); }, 5000));
    EXPECT_TRUE(*paused) << "answered once the player has paused";
    EXPECT_TRUE(music.lines().contains("Pause"));
    // After sorting, the front entry is the music player.
    EXPECT_EQ(listed().front().status, Status::paused);

    players.play("org.mpris.MediaPlayer2.music");
    // play() takes no callback, so the player's own output is the sign that the command has
    // arrived.
    EXPECT_TRUE(music.waitFor("Play"));
    EXPECT_FALSE(video.lines().contains("Play"));
    EXPECT_FALSE(radio.lines().contains("Pause"));

    // A player that is gone does not pause.
    std::optional<bool> gone;
    // The callback must be called with false even when nobody owns the name, or a caller waiting
    // for the pause would wait for ever.
    players.pause("org.mpris.MediaPlayer2.nobody", [&](bool done) { gone = done; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone.has_value(); }, 5000));
    EXPECT_FALSE(*gone);
}

}  // namespace
}  // namespace talvo
