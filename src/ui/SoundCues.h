#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/CueKeepOut.h"
#include "audio/CuePlayer.h"
#include "commands/Preferences.h"

namespace talvo {

// Whether cues play and how loud, as the user chose (on by default), and the start cue's samples
// for keeping it out of the recording. Main thread only.
class SoundCues {
  public:
    static constexpr const char* kEnabledPreference = "sounds.cues";
    static constexpr const char* kVolumePreference = "sounds.volume";
    static constexpr double kDefaultVolume = 0.6;

    // `player`: none plays nothing. `startCue`: the start cue at 16 kHz.
    SoundCues(Preferences& preferences, CuePlayer* player, std::vector<float> startCue);

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // 0…1.
    double volume() const { return volume_; }
    void setVolume(double volume);
    // The user chose a volume: kept, and the start cue played at it, to be heard.
    void chooseVolume(double volume);

    // Plays `cue` when cues are on; whether it did.
    bool play(Cue cue);
    const CueKeepOut& keepOut() const { return keepOut_; }

  private:
    Preferences& preferences_;
    CuePlayer* player_;
    CueKeepOut keepOut_;
    bool enabled_ = true;
    double volume_ = kDefaultVolume;
};

// Media players on the desktop (MPRIS), as the pause while dictating needs them. Answers come on
// the main thread.
class MediaPlayers {
  public:
    enum class Status { playing = 1, paused, stopped };
    struct Player {
        std::string name;
        Status status = Status::stopped;

        friend bool operator==(const Player&, const Player&) = default;
    };

    virtual ~MediaPlayers() = default;
    // The players there are, each as it stands now; one that does not answer is left out.
    virtual void list(std::function<void(std::vector<Player> players)> answer) = 0;
    // `answer` tells whether the player has paused.
    virtual void pause(const std::string& player, std::function<void(bool paused)> answer) = 0;
    virtual void play(const std::string& player) = 0;
};
// Pauses what is playing while the user dictates (off by default) and plays again afterwards
// only what it paused. Main thread only.
class MediaPause {
  public:
    static constexpr const char* kPreference = "media.pauseWhileDictating";

    MediaPause(Preferences& preferences, MediaPlayers* players);
    // What it paused plays on, also when Talvo quits mid-dictation.
    ~MediaPause();
    MediaPause(const MediaPause&) = delete;
    MediaPause& operator=(const MediaPause&) = delete;

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    void listeningStarted();
    void listeningEnded();

  private:
    Preferences& preferences_;
    MediaPlayers* players_;
    bool enabled_ = false;
    // Counts listenings, so an answer that comes after its listening ended resumes at once.
    std::uint64_t listening_ = 0;
    bool listeningNow_ = false;
    void paused(std::uint64_t listening, std::vector<std::string> players);
    void resume(std::vector<std::string> players);

    std::vector<std::string> paused_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace talvo
