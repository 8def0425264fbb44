#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/LevelMeter.h"
#include "audio/RecordingSession.h"
#include "audio/SampleChunks.h"
#include "audio/SampleConverter.h"
#include "runtime/MainQueue.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// Records the chosen microphone (the default unless told) for one dictation into mono float samples
// at 16 000 Hz and publishes a smoothed level for the HUD. `start` and `stop` run on the main
// thread and never wait for the microphone to open; buffers arrive on the engine's capture thread
// and meet the main thread only under `lock_`.
class MacDictationSession final : public RecordingSession {
  public:
    static constexpr std::uint32_t kTapBufferFrames = 4096;

    MacDictationSession(MainQueue& queue, AudioEngineFactory& engines);
    ~MacDictationSession() override;
    MacDictationSession(const MacDictationSession&) = delete;
    MacDictationSession& operator=(const MacDictationSession&) = delete;

    void useSource(std::string source) override { source_ = std::move(source); }
    void prepare() override;
    void abandonPrepared() override;
    void start() override;
    std::vector<float> stop() override;
    std::vector<float> samplesFrom(std::size_t offset) override;
    const Observable<RecordingState>& state() const override { return state_; }
    const Observable<float>& audioLevel() const override { return audioLevel_; }

    // The tap's work for one buffer, on the capture thread: convert, store, meter.
    void handleTapBuffer(const AudioBuffer& buffer, SampleConverter& converter);

  private:
    // Makes and starts an engine, on a thread of its own when the factory says its starts take
    // time; `engineOpened` follows on the main thread.
    void openEngine();
    void engineOpened(std::uint64_t generation, Expected<Done> started);
    void publishRecording();
    void publishStartFailure(const Error& error);
    // The engine's capture stopped on its own (capture thread).
    void captureFailed(const Error& error);
    void stopEngine();
    void updateLevel(const std::vector<float>& samples);
    void store(const std::vector<float>& samples);
    // Main thread: keeps spare chunks ready for the capture thread.
    void replenishSpares();
    template <class F>
    void postToMain(F action) {
        queue_.post(owner_.bind(std::move(action)));
    }

    MainQueue& queue_;
    AudioEngineFactory& engines_;
    Observable<RecordingState> state_{RecordingState::idle()};
    Observable<float> audioLevel_{0.0F};
    std::unique_ptr<AudioEngine> audioEngine_;
    std::string source_;
    // The source the engine under way was made for; the next one is the default when set.
    std::string openedSource_;
    bool defaultNext_ = false;
    // A recording started and waits for the engine to open.
    bool startAwaited_ = false;
    // Counts the engines made: the tap and the failure of one let go of are not heard.
    std::atomic<std::uint64_t> engineGeneration_ = 0;
    // The engine's start on a thread of its own, until its outcome is handled: while joinable the
    // engine is still opening.
    std::thread opening_;
    // Engines let go of while still opening, closed once their start returns.
    std::vector<std::future<void>> retiring_;
    const double targetSampleRate_ = kSampleRate;

    std::mutex lock_;  // guards the four fields below
    SampleChunks capturedSamples_;
    bool recording_ = false;
    LevelMeter meter_;
    bool droppedBufferLogged_ = false;

    // Counts recordings (written on the main thread, read by the capture thread's failure), so a
    // capture that failed is known by number when its news arrives.
    std::atomic<std::uint64_t> recordingNumber_ = 0;
    std::uint64_t captureEndedIn_ = 0;  // main thread
    // The engine's capture ended on its own, whether or not a recording was running.
    std::atomic<bool> engineFailed_ = false;

    // The capture thread's own: each buffer is converted into it, so buffers allocate nothing.
    std::vector<float> converted_;

    WeakOwner owner_;
};

}  // namespace talvo
