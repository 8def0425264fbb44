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
    enabled_ = preferences_.data(kEnabledPreference).value_or("on") != "off";
    if (const std::optional<std::string> stored = preferences_.data(kVolumePreference)) {
        try {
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
    listeningEnded();
}

void MediaPause::setEnabled(bool enabled) {
    enabled_ = enabled;
    preferences_.setBoolean(kPreference, enabled);
}

void MediaPause::listeningStarted() {
    const std::uint64_t number = ++listening_;
    listeningNow_ = true;
    if (!enabled_ || players_ == nullptr) {
        return;
    }
    players_->pausePlaying(
        [this, alive = std::weak_ptr<bool>(alive_), number](std::vector<std::string> paused) {
            if (alive.expired() || paused.empty()) {
                return;
            }
            kLog.info("paused %ld media player(s) while listening", paused.size());
            // The listening it paused them for is over already: they play on at once.
            if (number != listening_ || !listeningNow_) {
                players_->resume(paused);
                return;
            }
            paused_ = std::move(paused);
        });
}

void MediaPause::listeningEnded() {
    listeningNow_ = false;
    if (paused_.empty() || players_ == nullptr) {
        return;
    }
    players_->resume(std::exchange(paused_, {}));
}

}  // namespace talvo
