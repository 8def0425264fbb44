/*
 * Plays the cue sounds at a stored volume, and pauses media players for the length of a listening.
 * Both halves read their preferences once at construction and write each change back. The media
 * half works through answers that may come late: it lists the players, pauses those playing,
 * gathers the answers, then either keeps the names for the end of the listening or plays them
 * again at once if it is already over.
 */
#include "ui/SoundCues.h"

#include <algorithm>
#include <string>
#include <utility>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Sound");

}  // namespace

SoundCues::SoundCues(Preferences& preferences, CuePlayer* player, std::vector<float> startCue)
    : preferences_(preferences), player_(player), keepOut_(std::move(startCue)) {
    // Only a stored "off" disables the cues: a missing or unexpected value leaves them on.
    enabled_ = preferences_.data(kEnabledPreference).value_or("on") != "off";
    if (const std::optional<std::string> stored = preferences_.data(kVolumePreference)) {
        try {
            // A number out of range is pulled in rather than refused: "7" becomes 1.0.
            volume_ = std::clamp(std::stod(*stored), 0.0, 1.0);
        } catch (const std::exception&) {
            volume_ = kDefaultVolume;  // a hand-edited value that reads as no number
        }
    }
}

void SoundCues::setEnabled(bool enabled) {
    enabled_ = enabled;
    preferences_.setData(kEnabledPreference, enabled ? "on" : "off");
}

void SoundCues::setVolume(double volume) {
    volume_ = std::clamp(volume, 0.0, 1.0);
    preferences_.setData(kVolumePreference, std::to_string(volume_));
}

void SoundCues::chooseVolume(double volume) {
    setVolume(volume);
    // Comes after the volume is set, so the sample is heard at the new level; with cues disabled
    // it stays silent.
    play(Cue::start);
}

bool SoundCues::play(Cue cue) {
    if (!enabled_ || player_ == nullptr || volume_ <= 0) {
        return false;
    }
    player_->play(cue, volume_);
    return true;
}

MediaPause::MediaPause(Preferences& preferences, MediaPlayers* players)
    : preferences_(preferences), players_(players), enabled_(preferences.boolean(kPreference)) {}

MediaPause::~MediaPause() {
    // Quitting mid-dictation: no answer would come now, so they are asked to play at once.
    if (players_ != nullptr) {
        for (const std::string& player : paused_) {
            players_->play(player);
        }
    }
}

void MediaPause::setEnabled(bool enabled) {
    enabled_ = enabled;
    preferences_.setBoolean(kPreference, enabled);
}

void MediaPause::listeningStarted() {
    // Counts up even while pausing is disabled, so late answers for an earlier listening never
    // match the current one.
    const std::uint64_t number = ++listening_;
    listeningNow_ = true;
    if (!enabled_ || players_ == nullptr) {
        return;
    }
    players_->list([this, alive = std::weak_ptr<bool>(alive_),
                    number](std::vector<MediaPlayers::Player> players) {
        if (alive.expired()) {
            return;
        }
        // Players already paused are left out here, so the end of the listening does not start
        // them.
        std::erase_if(players, [](const MediaPlayers::Player& player) {
            return player.status != MediaPlayers::Status::playing;
        });
        if (players.empty()) {
            return;
        }
        // Counted once each has answered: only those that did pause are played again.
        struct Round {
            std::size_t waiting = 0;
            std::vector<std::string> paused;
        };
        // The full count is set before the first request, so an early answer cannot close the
        // round: two players go 2, 1, 0.
        auto round = std::make_shared<Round>(Round{players.size(), {}});
        for (const MediaPlayers::Player& player : players) {
            players_->pause(player.name,
                            [this, alive, number, round, name = player.name](bool done) {
                                if (done) {
                                    round->paused.push_back(name);
                                }
                                if (--round->waiting == 0 && !alive.expired()) {
                                    paused(number, std::move(round->paused));
                                }
                            });
        }
    });
}

void MediaPause::paused(std::uint64_t listening, std::vector<std::string> players) {
    if (players.empty()) {
        return;
    }
    kLog.info("paused %ld media player(s) while listening", players.size());
    // The listening they were paused for is over already: they play on at once.
    if (listening != listening_ || !listeningNow_) {
        resume(std::move(players));
        return;
    }
    paused_ = std::move(players);
}

void MediaPause::listeningEnded() {
    listeningNow_ = false;
    if (!paused_.empty() && players_ != nullptr) {
        // Emptying the list as it is handed over keeps a repeated end, or the destructor, from
        // playing them again.
        resume(std::exchange(paused_, {}));
    }
}

void MediaPause::resume(std::vector<std::string> players) {
    // Only those still paused: a player the user stopped or played meanwhile is theirs.
    players_->list([target = players_,
                    players = std::move(players)](const std::vector<MediaPlayers::Player>& now) {
        for (const MediaPlayers::Player& player : now) {
            if (player.status == MediaPlayers::Status::paused &&
                std::find(players.begin(), players.end(), player.name) != players.end()) {
                target->play(player.name);
            }
        }
    });
}

}  // namespace talvo
