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
        player_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        player_.start();
        EXPECT_TRUE(waitFor("ready"));
    }
    ~StandInPlayer() {
        player_.terminate();
        player_.waitForFinished(5000);
    }
    void tell(const char* command) {
        player_.write(QByteArray(command) + "\n");
        player_.waitForBytesWritten(1000);
        EXPECT_TRUE(waitFor(command));
    }
    bool waitFor(const QString& line) {
        return QTest::qWaitFor([&] { return lines().contains(line); }, 10000);
    }
    QStringList lines() {
        while (player_.canReadLine()) {
            lines_ << QString::fromUtf8(player_.readLine()).trimmed();
        }
        return lines_;
    }

  private:
    QProcess player_;
    QStringList lines_;
};

TEST(MprisPlayersTest, PausesWhatPlaysAndPlaysAgainOnlyWhatIsStillPaused) {
    StandInPlayer music("music", "Playing");
    StandInPlayer video("video", "Paused");
    StandInPlayer radio("radio", "Playing");
    MprisPlayers players(QDBusConnection::sessionBus());

    std::optional<std::vector<std::string>> paused;
    players.pausePlaying([&](std::vector<std::string> names) { paused = std::move(names); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return paused.has_value(); }, 5000));
    std::sort(paused->begin(), paused->end());
    EXPECT_EQ(*paused, (std::vector<std::string>{"org.mpris.MediaPlayer2.music",
                                                 "org.mpris.MediaPlayer2.radio"}));
    EXPECT_TRUE(music.waitFor("Pause"));
    EXPECT_TRUE(radio.waitFor("Pause"));

    // Meanwhile the user stopped the radio: it stays stopped; the paused video stays paused.
    radio.tell("status Stopped");
    const auto reads = [](StandInPlayer& player) {
        return player.lines().count("get PlaybackStatus");
    };
    const qsizetype radioReads = reads(radio);
    players.resume(*paused);
    EXPECT_TRUE(music.waitFor("Play"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads(radio) > radioReads; }, 5000));
    EXPECT_FALSE(radio.lines().contains("Play"));
    EXPECT_EQ(video.lines(), (QStringList{"ready", "get PlaybackStatus"}))
        << "only asked whether it plays";
}

}  // namespace
}  // namespace talvo
