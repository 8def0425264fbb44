#include <gtest/gtest.h>

#include "support/MemoryPreferences.h"
#include "ui/SoundCues.h"

namespace talvo::testing {
namespace {

struct RecordingPlayer final : CuePlayer {
    std::vector<std::pair<Cue, double>> played;
    void play(Cue cue, double volume) override { played.emplace_back(cue, volume); }
};

TEST(SoundCuesTest, CuesPlayByDefaultAtTheChosenVolumeUntilTurnedOff) {
    MemoryPreferences preferences;
    RecordingPlayer player;
    {
        SoundCues cues(preferences, &player, {});
        EXPECT_TRUE(cues.enabled());
        EXPECT_TRUE(cues.play(Cue::start));
        cues.setVolume(1.7);
        EXPECT_EQ(cues.volume(), 1.0) << "clamped";
        cues.setVolume(0.25);
        cues.play(Cue::end);
        cues.setEnabled(false);
        EXPECT_FALSE(cues.play(Cue::failure));
    }
    EXPECT_EQ(player.played, (std::vector<std::pair<Cue, double>>{
                                 {Cue::start, SoundCues::kDefaultVolume}, {Cue::end, 0.25}}));
    // Kept for the next start; a volume that reads as no number is the default.
    SoundCues again(preferences, &player, {});
    EXPECT_FALSE(again.enabled());
    EXPECT_EQ(again.volume(), 0.25);
    preferences.setData(SoundCues::kVolumePreference, "loud");
    EXPECT_EQ(SoundCues(preferences, &player, {}).volume(), SoundCues::kDefaultVolume);
    // Without a player, or at no volume, nothing plays.
    preferences.setData(SoundCues::kEnabledPreference, "on");
    EXPECT_FALSE(SoundCues(preferences, nullptr, {}).play(Cue::start));
    SoundCues silent(preferences, &player, {});
    silent.setVolume(0);
    EXPECT_FALSE(silent.play(Cue::start));
}

// Players whose pauses are answered when the test says.
struct FakePlayers final : MediaPlayers {
    std::vector<std::string> playing;
    std::vector<std::function<void(std::vector<std::string>)>> asked;
    std::vector<std::vector<std::string>> resumed;

    void pausePlaying(std::function<void(std::vector<std::string>)> paused) override {
        asked.push_back(std::move(paused));
    }
    void resume(const std::vector<std::string>& players) override { resumed.push_back(players); }
    void answer() {
        auto done = std::move(asked.front());
        asked.erase(asked.begin());
        done(playing);
    }
};

TEST(MediaPauseTest, OnlyWhatItPausedPlaysAgainAndOnlyWhenTurnedOn) {
    MemoryPreferences preferences;
    FakePlayers players;
    players.playing = {"org.mpris.MediaPlayer2.music"};
    MediaPause pause(preferences, &players);
    EXPECT_FALSE(pause.enabled()) << "off by default";
    pause.listeningStarted();
    pause.listeningEnded();
    EXPECT_TRUE(players.asked.empty());

    pause.setEnabled(true);
    EXPECT_TRUE(MediaPause(preferences, &players).enabled()) << "kept";
    pause.listeningStarted();
    players.answer();
    EXPECT_TRUE(players.resumed.empty());
    pause.listeningEnded();
    EXPECT_EQ(players.resumed, (std::vector<std::vector<std::string>>{players.playing}));

    // Nothing was playing: nothing to play again.
    players.resumed.clear();
    players.playing.clear();
    pause.listeningStarted();
    players.answer();
    pause.listeningEnded();
    EXPECT_TRUE(players.resumed.empty());

    // The answer comes after a short dictation ended: what it paused plays on at once.
    players.playing = {"org.mpris.MediaPlayer2.video"};
    pause.listeningStarted();
    pause.listeningEnded();
    players.answer();
    EXPECT_EQ(players.resumed, (std::vector<std::vector<std::string>>{players.playing}));
}

}  // namespace
}  // namespace talvo::testing
