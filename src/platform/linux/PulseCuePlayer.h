#pragma once

#include <map>
#include <vector>

#include "audio/CuePlayer.h"
#include "platform/linux/CueThread.h"

namespace talvo {

// Plays Talvo's own cue sounds (16 kHz mono samples) on the sound server's default output, one
// after another on a thread of its own.
class PulseCuePlayer final : public CuePlayer {
  public:
    explicit PulseCuePlayer(std::map<Cue, std::vector<float>> sounds);
    ~PulseCuePlayer() override = default;
    PulseCuePlayer(const PulseCuePlayer&) = delete;
    PulseCuePlayer& operator=(const PulseCuePlayer&) = delete;

    void play(Cue cue, double volume) override;

  private:
    void playNow(Cue cue, double volume);

    const std::map<Cue, std::vector<float>> sounds_;
    // Last: it plays from the sounds until it is gone.
    CueThread thread_;
};

}  // namespace talvo
