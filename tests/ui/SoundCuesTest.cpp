#include <gtest/gtest.h>

#include <map>
#include <memory>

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
        cues.chooseVolume(0.25);
        cues.play(Cue::end);
        cues.setEnabled(false);
        EXPECT_FALSE(cues.play(Cue::failure));
    }
    EXPECT_EQ(player.played,
              (std::vector<std::pair<Cue, double>>{
                  {Cue::start, SoundCues::kDefaultVolume}, {Cue::start, 0.25}, {Cue::end, 0.25}}));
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

// Players as a desktop has them: their lists are answered when the test says, pauses at once
// (but by one that refuses).
struct FakePlayers final : MediaPlayers {
    std::map<std::string, Status> players;
    std::string refuses;
    std::vector<std::function<void(std::vector<Player>)>> asked;
    std::vector<std::string> played;

    void list(std::function<void(std::vector<Player>)> answer) override {
        asked.push_back(std::move(answer));
    }
    void pause(const std::string& player, std::function<void(bool)> answer) override {
        if (player != refuses) {
            players[player] = Status::paused;
        }
        answer(player != refuses);
    }
    void play(const std::string& player) override {
        played.push_back(player);
        players[player] = Status::playing;
    }
    // Answers the oldest list asked for, as the players stand now.
    void answer() {
        auto done = std::move(asked.front());
        asked.erase(asked.begin());
        std::vector<Player> now;
        for (const auto& [name, status] : players) {
            now.push_back({name, status});
        }
        done(now);
    }
};

TEST(MediaPauseTest, OnlyWhatItPausedPlaysAgainOnlyWhileStillPausedAndOnlyWhenTurnedOn) {
    using Status = MediaPlayers::Status;
    MemoryPreferences preferences;
    FakePlayers desktop;
    desktop.players = {{"music", Status::playing},
                       {"radio", Status::playing},
                       {"video", Status::paused},
                       {"stuck", Status::playing}};
    desktop.refuses = "stuck";
    auto pause = std::make_unique<MediaPause>(preferences, &desktop);
    EXPECT_FALSE(pause->enabled()) << "off by default";
    pause->listeningStarted();
    pause->listeningEnded();
    EXPECT_TRUE(desktop.asked.empty());

    pause->setEnabled(true);
    EXPECT_TRUE(MediaPause(preferences, &desktop).enabled()) << "kept";
    pause->listeningStarted();
    desktop.answer();
    EXPECT_EQ(desktop.players["music"], Status::paused);
    EXPECT_EQ(desktop.players["radio"], Status::paused);
    // Meanwhile the user stops the radio.
    desktop.players["radio"] = Status::stopped;
    pause->listeningEnded();
    desktop.answer();
    EXPECT_EQ(desktop.played, std::vector<std::string>{"music"})
        << "not the radio the user stopped, the video it never paused, nor the one that did not "
           "pause";

    // The list comes after a short dictation ended: what it paused plays on at once.
    desktop.played.clear();
    pause->listeningStarted();
    pause->listeningEnded();
    desktop.answer();
    desktop.answer();
    EXPECT_EQ(desktop.played, std::vector<std::string>{"music"});

    // Quitting mid-dictation: played at once, without a list that would never come.
    desktop.played.clear();
    pause->listeningStarted();
    desktop.answer();
    pause.reset();
    EXPECT_TRUE(desktop.asked.empty());
    EXPECT_EQ(desktop.played, std::vector<std::string>{"music"});
}

}  // namespace
}  // namespace talvo::testing
