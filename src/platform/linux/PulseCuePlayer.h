#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "audio/CuePlayer.h"

namespace talvo {

// Plays Talvo's own cue sounds (16 kHz mono samples) on the sound server's default output, one
// after another on a thread of its own.
class PulseCuePlayer final : public CuePlayer {
  public:
    explicit PulseCuePlayer(std::map<Cue, std::vector<float>> sounds);
    ~PulseCuePlayer() override;
    PulseCuePlayer(const PulseCuePlayer&) = delete;
    PulseCuePlayer& operator=(const PulseCuePlayer&) = delete;

    void play(Cue cue, double volume) override;

  private:
    void run();

    const std::map<Cue, std::vector<float>> sounds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<Cue, double>> queue_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace talvo
