#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/AudioEngine.h"
#include "audio/LevelMeter.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// The level of one microphone while the user looks at it (the settings' meter): nothing is kept
// of what it hears. `start` and `stop` run on the main thread; the engine opens on a thread of
// its own, and the level is published on the main queue.
class MicrophoneMeter {
  public:
    MicrophoneMeter(MainQueue& queue, AudioEngineFactory& engines);
    ~MicrophoneMeter();
    MicrophoneMeter(const MicrophoneMeter&) = delete;
    MicrophoneMeter& operator=(const MicrophoneMeter&) = delete;

    // Listens to `source` (empty: the default), in place of any other.
    void start(const std::string& source);
    void stop();

    // Smoothed, 0…1; 0 while stopped or when the microphone would not open.
    const Observable<float>& level() const { return level_; }
    // Whether a microphone is open or opening.
    bool running() const { return engine_ != nullptr; }

  private:
    MainQueue& queue_;
    AudioEngineFactory& engines_;
    Observable<float> level_{0.0F};
    std::unique_ptr<AudioEngine> engine_;
    std::thread opening_;
    // Counts the engines opened, so a level from one let go of is not shown.
    std::atomic<std::uint64_t> generation_ = 0;
    // The capture thread's own.
    LevelMeter meter_;
    std::vector<float> converted_;
    WeakOwner owner_;
};

}  // namespace talvo
