#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "audio/CuePlayer.h"

namespace talvo {

// The thread a cue player plays on: cues handed to it are played one after another by `play`,
// which may wait on the sound server, so the caller never does. Cues still waiting when it goes
// are dropped.
class CueThread {
  public:
    CueThread(const char* name, std::function<void(Cue cue, double volume)> play);
    ~CueThread();
    CueThread(const CueThread&) = delete;
    CueThread& operator=(const CueThread&) = delete;

    void post(Cue cue, double volume);

  private:
    void run(const char* name);

    const std::function<void(Cue, double)> play_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<Cue, double>> queue_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace talvo
