#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/AudioEngine.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// The level of one microphone while the user looks at it (the settings' meter): nothing is kept
// of what it hears. `start` and `stop` run on the main thread and never wait for the microphone:
// it opens on a thread of its own, which also closes it when it was let go of while opening. The
// level is published on the main queue.
class MicrophoneMeter {
  public:
    MicrophoneMeter(MainQueue& queue, AudioEngineFactory& engines);
    ~MicrophoneMeter();
    MicrophoneMeter(const MicrophoneMeter&) = delete;
    MicrophoneMeter& operator=(const MicrophoneMeter&) = delete;

    // Listens to `source` (empty: the default), in place of any other; nothing changes when it is
    // the one already listened to.
    void start(const std::string& source);
    void stop();

    // Smoothed, 0…1; 0 while stopped or when the microphone would not open.
    const Observable<float>& level() const { return level_; }
    // Whether a microphone is open or opening.
    bool running() const { return listening_ != nullptr; }

  private:
    struct Listening;

    MainQueue& queue_;
    AudioEngineFactory& engines_;
    Observable<float> level_{0.0F};
    std::shared_ptr<Listening> listening_;
    std::string source_;  // the one listened to
    // Counts the microphones listened to, so a level from one let go of is not shown.
    std::uint64_t generation_ = 0;
    WeakOwner owner_;
};

}  // namespace talvo
