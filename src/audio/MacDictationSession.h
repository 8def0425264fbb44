#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/RecordingSession.h"
#include "audio/SampleConverter.h"
#include "runtime/MainQueue.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// The level meter: a peak of every fourth sample above a noise floor, against a ceiling that
// jumps up at once and decays by 3 % per buffer, smoothed over buffers. Not thread-safe: the
// session guards it with its lock.
class LevelMeter {
  public:
    // One buffer's level: the peak of every fourth sample, less the noise floor.
    static float levelOf(const std::vector<float>& samples);
    // Takes one buffer's level and returns the new smoothed level, 0…1.
    float update(float level);
    void reset();
    float smoothedLevel() const { return smoothedLevel_; }
    float levelCeiling() const { return levelCeiling_; }

  private:
    float smoothedLevel_ = 0;
    float levelCeiling_ = 0.04F;
};

// Records the default microphone for one dictation into mono float samples at 16 000 Hz and
// publishes a smoothed level for the HUD. `start` and `stop` run on the main thread; buffers
// arrive on the engine's capture thread and meet the main thread only under `lock_`.
class MacDictationSession final : public RecordingSession {
  public:
    static constexpr std::uint32_t kTapBufferFrames = 4096;

    MacDictationSession(MainQueue& queue, AudioEngineFactory& engines);
    ~MacDictationSession() override;
    MacDictationSession(const MacDictationSession&) = delete;
    MacDictationSession& operator=(const MacDictationSession&) = delete;

    void start() override;
    std::vector<float> stop() override;
    const Observable<RecordingState>& state() const override { return state_; }
    const Observable<float>& audioLevel() const override { return audioLevel_; }

    // The tap's work for one buffer, on the capture thread: convert, store, meter.
    void handleTapBuffer(const AudioBuffer& buffer, SampleConverter& converter);

  private:
    Expected<Done> startEngine();
    void stopEngine();
    void updateLevel(const std::vector<float>& samples);
    template <class F>
    void postToMain(F action) {
        queue_.post(owner_.bind(std::move(action)));
    }

    MainQueue& queue_;
    AudioEngineFactory& engines_;
    Observable<RecordingState> state_{RecordingState::idle()};
    Observable<float> audioLevel_{0.0F};
    std::unique_ptr<AudioEngine> audioEngine_;
    const double targetSampleRate_ = kSampleRate;

    std::mutex lock_;  // guards the three fields below
    std::vector<float> capturedSamples_;
    bool recording_ = false;
    LevelMeter meter_;

    WeakOwner owner_;
};

}  // namespace talvo
